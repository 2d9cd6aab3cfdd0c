/*
 * Sets up a remote file browser for tests, with listings that come either from a script or from a
 * real connected workspace. The test scripts pages, failures and holds, makes the browser, and
 * starts operations on it; the browser then calls the scripted loader, which records each request
 * before answering. What the browser reports through its callbacks is collected in lists, and its
 * state is copied out for the test to compare. Scripts for a path should be in place before its
 * request is answered, since a path and cursor with no script give an empty page.
 */
#pragma once

#include <deque>
#include <map>

#include <ui/files/browser/nerim_remote_file_browser_model.h>

#include "../ui_files_workspace/files_fixture.h"

namespace nerim::testing {

// The name is the part after the last slash: "src/main.cpp" gives "main.cpp", and a path without a
// slash is its own name.
inline NerimRemoteFile entry(std::string path,
                             NerimRemoteFileKind kind = NerimRemoteFileKind::regular) {
    NerimRemoteFile file;
    const auto slash = path.rfind('/');
    file.nameBytes = slash == std::string::npos ? path : path.substr(slash + 1);
    // Moved only now, because the name above is cut from the path.
    file.path = std::move(path);
    file.kind = kind;
    return file;
}
inline NerimRemoteFile folder(std::string path) {
    return entry(std::move(path), NerimRemoteFileKind::directory);
}

// Stands in for the server through the browser's own page loader: every (path, cursor) has a
// scripted page or error, requests are recorded, and a held path waits until released.
// Main thread only.
class ScriptedPages : public std::enable_shared_from_this<ScriptedPages> {
public:
    struct Request {
        std::string path;
        std::string cursor;
        friend bool operator==(const Request&, const Request&) = default;
    };

    // To script a listing of two pages, give the first a `next` such as "c1" and script the second
    // under that cursor. Scripting the same path and cursor again replaces the page.
    void page(const std::string& path, const std::string& cursor,
              std::vector<NerimRemoteFile> entries, std::string next = {}) {
        pages_[{path, cursor}] = NerimClient::FileListPage{std::move(entries), std::move(next)};
    }
    // Applies to the path under every cursor and takes precedence over its pages.
    void fail(const std::string& path, std::string code) { failures_[path] = std::move(code); }
    // Affects requests that arrive from now on; one already being answered is not stopped.
    void hold(const std::string& path) { held_.insert(path); }
    // Lets the held requests of the path go on (and later ones through).
    void release(const std::string& path) {
        // Removed first, so that requests arriving after this are no longer held.
        held_.erase(path);
        for (auto it = waiting_.begin(); it != waiting_.end();) {
            if (it->first == path) {
                it->second->resume();
                // Erasing from a deque invalidates its iterators, so the loop goes on from the one
                // returned.
                it = waiting_.erase(it);
            } else {
                ++it;
            }
        }
    }
    std::size_t waitingCount() const { return waiting_.size(); }
    const std::vector<Request>& requests() const { return requests_; }
    // Counts requests under all cursors, so a listing read in two pages counts twice.
    std::size_t requestsFor(const std::string& path) const {
        return static_cast<std::size_t>(std::count_if(
            requests_.begin(), requests_.end(), [&](const Request& r) { return r.path == path; }));
    }

    // The loader holds only a weak reference, so a browser that keeps it does not keep the script
    // alive. The object must therefore be owned by a shared_ptr and still exist when the loader is
    // called; from then on `self` keeps it alive, also while a request is held.
    NerimRemoteFileBrowserModel::PageLoader loader() {
        return [weak =
                    weak_from_this()](std::string path, std::string cursor,
                                      std::uint32_t) -> asio::awaitable<NerimClient::FileListPage> {
            auto self = weak.lock();
            // Recorded before any wait, so a test can see a held request before releasing it.
            self->requests_.push_back({path, cursor});
            if (self->held_.contains(path)) {
                auto gate = OneShotContinuation<void>::make();
                self->waiting_.emplace_back(path, gate);
                co_await gate->wait();
            }
            // Looked up after the wait, so a page or failure scripted while the request was held
            // decides its result.
            if (const auto failure = self->failures_.find(path); failure != self->failures_.end()) {
                throw NerimProtocolError::server(failure->second, "scripted failure");
            }
            const auto page = self->pages_.find({path, cursor});
            co_return page == self->pages_.end() ? NerimClient::FileListPage{} : page->second;
        };
    }

private:
    std::map<std::pair<std::string, std::string>, NerimClient::FileListPage> pages_;
    std::map<std::string, std::string> failures_;
    std::set<std::string> held_;
    std::deque<std::pair<std::string, std::shared_ptr<OneShotContinuation<void>>>> waiting_;
    std::vector<Request> requests_;
};

// A browser of a project on a connected workspace of a Nerim host (real QUIC), with its own
// budget, recording what it tells its two callbacks. With scripted pages the browser lists
// through them; without, through the workspace.
class BrowserFixture : public NerimFilesFixture {
protected:
    void TearDown() override {
        // A test that made no browser has nothing to retire. Otherwise this comes before the base
        // teardown, because the browser was given the fixture's executor and blocking pool.
        if (browser) {
            read([this] { browser->retire(); });
        }
        NerimFilesFixture::TearDown();
    }

    // The new browser is also stored in `browser`, which the helpers below and TearDown use. A
    // second call replaces it there.
    std::shared_ptr<NerimRemoteFileBrowserModel>
    makeBrowser(const std::string& root, std::set<std::string> expanded = {},
                std::optional<std::string> current = {}, bool scripted = true) {
        return read([&] {
            auto project = NerimRemoteProjectState::make(UUID::random(), root, "Project", current,
                                                         std::move(expanded));
            NerimRemoteFileBrowserEnvironment environment{mainExecutor(), localization,
                                                          blockingPool, caches()};
            browser = NerimRemoteFileBrowserModel::make(
                project, budget,
                [this](const std::string& path) { directoryChanges.push_back(path); },
                [this](const std::set<std::string>& set) { expansionReports.push_back(set); },
                scripted ? pages->loader() : NerimRemoteFileBrowserModel::PageLoader{},
                environment);
            return browser;
        });
    }

    std::filesystem::path caches() const { return local.parent_path() / "caches"; }

    // Runs a browser operation on the main thread and tells how it ended.
    template <class F>
    std::string run(F operation) {
        // Returns only when the operation has ended. An operation on a held path needs begin
        // instead, so that the test can go on to call release.
        return outcome(std::move(operation));
    }
    // Starts one; `done` tells when it ended, `result` how.
    struct Started {
        // Shared with the running operation, so copies of Started see the same outcome. Read
        // `result` only after `done` is true.
        std::shared_ptr<std::string> result = std::make_shared<std::string>();
        std::shared_ptr<std::atomic<bool>> done = std::make_shared<std::atomic<bool>>(false);
    };
    template <class F>
    Started begin(F operation) {
        Started started;
        startOutcome(std::move(operation), started.result, started.done);
        return started;
    }
    // Waits up to 20 seconds for the end; it does not just look once.
    bool ended(const Started& started) {
        return eventually([&] { return started.done->load(); }, std::chrono::seconds(20));
    }

    asio::awaitable<void> load(std::string path, bool refresh = false) {
        return browser->loadDirectory(std::move(path), workspace, refresh);
    }
    // Copies the paths out inside read, so the test never holds references into the browser's map.
    // A directory that is not listed gives an empty list, just like one without children.
    std::vector<std::string> childPaths(const std::string& directory) {
        return read([&] {
            std::vector<std::string> paths;
            const auto& children = browser->childrenByDirectory();
            if (const auto found = children.find(directory); found != children.end()) {
                for (const auto& child : found->second) {
                    paths.push_back(child.path);
                }
            }
            return paths;
        });
    }
    // nullopt means that the browser has no cursor entry for the directory, which is different
    // from an entry holding an empty string.
    std::optional<std::string> cursorOf(const std::string& directory) {
        return read([&]() -> std::optional<std::string> {
            const auto& cursors = browser->nextCursorByDirectory();
            const auto found = cursors.find(directory);
            if (found == cursors.end()) {
                return std::nullopt;
            }
            return found->second;
        });
    }
    // Looks up this browser by its cache ID first, then the directory. nullopt means one of them
    // has no entry, as opposed to a count of 0.
    std::optional<std::int64_t> budgetCount(const std::string& directory) {
        return read([&]() -> std::optional<std::int64_t> {
            const auto browserCounts = budget->counts().find(browser->cacheID());
            if (browserCounts == budget->counts().end()) {
                return std::nullopt;
            }
            const auto found = browserCounts->second.find(directory);
            if (found == browserCounts->second.end()) {
                return std::nullopt;
            }
            return found->second;
        });
    }
    std::optional<std::string> errorMessage() {
        return read([&] { return browser->errorMessage(); });
    }

    // Shared ownership is what loader() relies on. Declared before `browser`, so it is destroyed
    // after it.
    std::shared_ptr<ScriptedPages> pages = std::make_shared<ScriptedPages>();
    std::shared_ptr<NerimRemoteDirectoryBudget> budget =
        std::make_shared<NerimRemoteDirectoryBudget>();
    std::shared_ptr<NerimRemoteFileBrowserModel> browser;
    // One entry per callback, in order, so a test can check how often the browser reported as well
    // as what.
    std::vector<std::string> directoryChanges;           // main thread
    std::vector<std::set<std::string>> expansionReports; // main thread
};

} // namespace nerim::testing
