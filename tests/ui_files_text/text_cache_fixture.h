#pragma once

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <ui/files/text/nerim_remote_text_cache.h>

#include "../ui_files_workspace/files_fixture.h"

namespace nerim::testing {

// Holds the first request of a command on the server's thread until released, so that a test
// acts while that request is in flight.
class RequestGate {
public:
    static std::shared_ptr<RequestGate> hold(test::NerimTestServer& server,
                                             v1::Request::CommandCase command) {
        auto gate = std::make_shared<RequestGate>();
        auto original = server.handler(command);
        server.registerHandler(command, [original, gate](RequestContext& context) {
            if (!gate->used_.exchange(true)) {
                gate->entered_.store(true);
                gate->opened_.wait_for(std::chrono::seconds(30));
            }
            original(context);
        });
        return gate;
    }
    bool waitEntered() const {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!entered_.load() && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return entered_.load();
    }
    void release() {
        if (!released_.exchange(true)) {
            open_.set_value();
        }
    }

private:
    std::promise<void> open_;
    std::shared_future<void> opened_ = open_.get_future().share();
    std::atomic<bool> entered_{false};
    std::atomic<bool> used_{false};
    std::atomic<bool> released_{false};
};

// The remote text cache of a real workspace, with private caches and runtime folders; sizes
// are written as "<bytes>" so that messages can be compared.
class TextCacheFixture : public FilesFixture {
protected:
    // A Nerim host on the test server over real QUIC, connected.
    void startNerimHost() {
        workspaceClock = &core.continuousClock();
        startServer();
        makeCache();
        makeWorkspace();
        connectWorkspace();
    }
    std::filesystem::path served(const std::string& path) const {
        return server->fileRoot() / path;
    }

    void makeCache() {
        const auto root = knownHostsFile.parent_path();
        folders.caches = root / "cache" / "nerim-shell";
        folders.runtime = root / "run" / "nerim-shell" / "remote-text";
        NerimRemoteTextCache::Environment environment{
            mainExecutor(), blockingPool, localization,
            [](std::uint64_t bytes) { return "<" + std::to_string(bytes) + ">"; }, folders};
        cache = NerimRemoteTextCache::make(UUID::random(), environment);
        textCache = cache;
    }
    void TearDown() override {
        for (auto& gate : gates_) {
            gate->release();
        }
        if (cache) {
            // The pool must not outlive the main thread with a prune still in flight.
            onMain([this]() -> asio::awaitable<void> {
                const auto prunes = cache->runningPrunes();
                for (const auto& prune : prunes) {
                    co_await prune.join();
                }
            });
        }
        FilesFixture::TearDown();
        // Its tasks' strands belong to the main context: gone before the context is.
        textCache.reset();
        cache.reset();
    }

    std::shared_ptr<RequestGate> gate(v1::Request::CommandCase command) {
        auto gate = RequestGate::hold(*server, command);
        gates_.push_back(gate);
        return gate;
    }

    void load(const std::string& path, bool force = false) {
        onMain([this, path, force] { return cache->load(path, workspace, force); });
    }
    // Starts a load on the main thread; the flag is set when it returns.
    std::shared_ptr<std::atomic<bool>> startLoad(const std::string& path, bool force = false) {
        auto done = std::make_shared<std::atomic<bool>>(false);
        start([texts = cache, host = workspace, path, force, done]() -> asio::awaitable<void> {
            co_await texts->load(path, host, force);
            done->store(true);
        });
        return done;
    }
    bool finished(const std::shared_ptr<std::atomic<bool>>& done) {
        return eventually([&] { return done->load(); }, std::chrono::seconds(30));
    }

    // The lines of the path's document; none without a document.
    std::optional<std::vector<std::string>> lines(const std::string& path) {
        return read([this, path]() -> std::optional<std::vector<std::string>> {
            const auto& document = cache->state(path)->document();
            if (!document) {
                return std::nullopt;
            }
            std::vector<std::string> result;
            for (std::size_t i = 0; i < document->lineCount(); ++i) {
                result.emplace_back(document->line(i));
            }
            return result;
        });
    }
    std::optional<std::string> errorMessage(const std::string& path) {
        return read([this, path] { return cache->state(path)->errorMessage(); });
    }
    std::uint64_t generation(const std::string& path) {
        return read([this, path] { return cache->state(path)->generation(); });
    }
    bool isLoading(const std::string& path) {
        return read([this, path] { return cache->state(path)->isLoading(); });
    }
    // Files left in the private download folder.
    std::size_t downloadLeftovers() {
        std::error_code ignored;
        std::size_t count = 0;
        for (std::filesystem::directory_iterator it(folders.runtime, ignored), end;
             !ignored && it != end; it.increment(ignored)) {
            ++count;
        }
        return count;
    }

    NerimRemoteTextFolders folders;
    std::shared_ptr<NerimRemoteTextCache> cache;

private:
    std::vector<std::shared_ptr<RequestGate>> gates_;
};

} // namespace nerim::testing
