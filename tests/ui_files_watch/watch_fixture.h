#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <ui/files/browser/nerim_remote_file_browser_model.h>
#include <ui/files/text/nerim_remote_text_cache.h>

#include "../ui_files_browser/browser_fixture.h"

namespace nerim::testing {

using C = v1::Request;

inline v1::FileChangesResponse changesBatch(std::vector<std::pair<std::string, std::string>> list,
                                            bool rescan = false) {
    v1::FileChangesResponse batch;
    for (const auto& [path, kind] : list) {
        auto& change = *batch.add_changes();
        change.set_path(path);
        change.set_kind(kind);
    }
    batch.set_rescan_required(rescan);
    return batch;
}

// What the files pane is told by a project watch, and the generations of the watched text
// states at each moment. Main thread only.
struct PaneRecord {
    int started = 0;
    std::vector<std::string> messages;
    std::vector<NerimRemoteFileChanges> batches;
    // Per batch, the generation of every tracked path when the pane saw it.
    std::vector<std::map<std::string, std::uint64_t>> generationsAtBatch;
    std::vector<std::map<std::string, std::uint64_t>> generationsAtStart;
};

// A connected Nerim host on the test server over real QUIC, whose reconnection and watch
// waits run on the fake continuous clock, with a real remote text cache and, when made, a
// browser that lists through scripted pages or through the workspace.
class WatchFixture : public BrowserFixture {
protected:
    // Not NerimFilesFixture's: that one connects at once, on the real clock.
    void SetUp() override { FilesFixture::SetUp(); } // NOLINT(bugprone-parent-virtual-call)

    void startHost(test::NerimTestServerConfig config = {}) {
        startServer(std::move(config));
        const auto root = knownHostsFile.parent_path();
        NerimRemoteTextFolders folders;
        folders.caches = root / "cache" / "nerim-shell";
        folders.runtime = root / "run" / "nerim-shell" / "remote-text";
        NerimRemoteTextCache::Environment environment{
            mainExecutor(), blockingPool, localization,
            [](std::uint64_t bytes) { return std::to_string(bytes); }, folders};
        cache = NerimRemoteTextCache::make(UUID::random(), environment);
        textCache = cache;
        makeWorkspace();
        connectWorkspace();
    }

    void TearDown() override {
        for (const auto& task : tasks_) {
            task.cancel();
        }
        for (const auto& task : tasks_) {
            runSync(mainExecutor(), [task] { return task.join(); });
        }
        BrowserFixture::TearDown();
        browser.reset();
        textCache.reset();
        cache.reset();
    }

    // Text states the cache holds, so that marks show in their generations.
    void track(std::vector<std::string> paths) {
        read([&] {
            for (const auto& path : paths) {
                cache->state(path);
                tracked_.push_back(path);
            }
        });
    }
    std::map<std::string, std::uint64_t> generations() {
        return read([this] { return generationsNow(); });
    }

    // The project watch as the files pane runs it; `pane` tells what it was told. With a
    // browser the pane reloads on start and queues each batch for the coalesced refresh.
    Task<void> watchProject(std::string root, std::shared_ptr<PaneRecord> pane) {
        auto body = [this, root, pane]() -> asio::awaitable<void> {
            auto started = [this, pane]() -> asio::awaitable<void> {
                ++pane->started;
                pane->generationsAtStart.push_back(generationsNow());
                if (browser) {
                    co_await browser->refreshLoadedDirectories(workspace);
                }
            };
            auto message = [pane](const std::string& text) { pane->messages.push_back(text); };
            auto changes = [this, pane](const std::vector<NerimRemoteFileChange>& list,
                                        bool rescan) -> asio::awaitable<void> {
                pane->batches.push_back({list, rescan});
                pane->generationsAtBatch.push_back(generationsNow());
                if (browser) {
                    browser->queueDirectoryRefreshes(list, rescan, workspace);
                }
                co_return;
            };
            co_await workspace->watchRemoteProject(root, started, message, changes);
        };
        return keep(Task<void>::spawn(mainExecutor(), std::move(body)));
    }
    Task<void> watchFiles(std::vector<std::string> paths) {
        auto body = [this, paths]() -> asio::awaitable<void> {
            co_await workspace->watchRemoteFiles(paths);
        };
        return keep(Task<void>::spawn(mainExecutor(), std::move(body)));
    }
    bool finished(const Task<void>& task) {
        return eventually([&] { return task.isFinished(); }, std::chrono::seconds(20));
    }
    // A watch never throws: its task ends with success.
    bool endedQuietly(const Task<void>& task) {
        if (!finished(task)) {
            return false;
        }
        return runSync(mainExecutor(), [task]() -> asio::awaitable<bool> {
            try {
                co_await task.value();
            } catch (...) {
                co_return false;
            }
            co_return true;
        });
    }

    std::vector<v1::WatchFilesRequest> watchRequests() const {
        std::vector<v1::WatchFilesRequest> requests;
        for (const auto& frame : server->receivedFrames()) {
            if (frame.message.has_request() && frame.message.request().has_watch_files()) {
                requests.push_back(frame.message.request().watch_files());
            }
        }
        return requests;
    }
    // The connections (0-based) that carried requests of the command, in order of arrival.
    std::vector<std::size_t> connectionsOf(C::CommandCase command) const {
        std::vector<std::size_t> connections;
        for (const auto& frame : server->receivedFrames()) {
            if (frame.message.has_request() && frame.message.request().command_case() == command) {
                connections.push_back(frame.connection);
            }
        }
        return connections;
    }
    bool waitForRequests(C::CommandCase command, std::size_t count) {
        return eventually([&] { return requestsOf(command) >= count; }, std::chrono::seconds(20));
    }
    // Waits until the only sleeper on the fake clock is the one the test expects.
    bool waitForSleeper() { return clock.waitForSleepers(1, std::chrono::seconds(20)); }

    void loadDirectory(const std::string& path) {
        ASSERT_EQ(outcome([this, path] { return browser->loadDirectory(path, workspace, false); }),
                  "ok");
    }

    std::shared_ptr<NerimRemoteTextCache> cache;

private:
    Task<void> keep(Task<void> task) {
        tasks_.push_back(task);
        return task;
    }
    std::map<std::string, std::uint64_t> generationsNow() const {
        std::map<std::string, std::uint64_t> now;
        for (const auto& path : tracked_) {
            now[path] = cache->state(path)->generation();
        }
        return now;
    }

    std::vector<Task<void>> tasks_;
    std::vector<std::string> tracked_; // main thread
};

} // namespace nerim::testing
