// One batch of 10,000 changes (a `git checkout` of a large tree) as the GUI thread applies it,
// against a browser with 256 listed directories (the budget's limit) and a text cache with 64 open
// files: the text cache's marks the project watch makes, the affected directories, the queueing for
// the refresh; then the one reload of their union after the window, with a page loader that answers
// at once. Goal: the batch under 5 ms, so that the window never stalls. The main thread is an
// io_context run by the benchmark's thread; the refresh window passes on a fake clock.

#include <asio/io_context.hpp>
#include <benchmark/benchmark.h>

#include <core/platform/fake_clock.h>
#include <ui/files/browser/nerim_remote_file_browser_model.h>
#include <ui/files/text/nerim_remote_text_cache.h>

#include "../../tests/core/platform/run_on_this_thread.h"

namespace {

using namespace nerim;
using Model = NerimRemoteFileBrowserModel;

constexpr int directories = 256; // the budget's limit of counted directories: /r and 255 below
constexpr int folders = directories - 1;
constexpr int filesPerDirectory = 40;
constexpr int changesPerBatch = 10'000;
constexpr int openFiles = 64;

std::string directoryPath(int index) {
    return "/r/d" + std::to_string(index);
}

NerimRemoteFile entryOf(std::string path, NerimRemoteFileKind kind) {
    NerimRemoteFile entry;
    entry.nameBytes = path.substr(path.rfind('/') + 1);
    entry.path = std::move(path);
    entry.kind = kind;
    return entry;
}

// /r holds the folders d0..d254, each of them 40 files.
NerimClient::FileListPage listing(const std::string& path) {
    NerimClient::FileListPage page;
    if (path == "/r") {
        for (int i = 0; i < folders; ++i) {
            page.entries.push_back(entryOf(directoryPath(i), NerimRemoteFileKind::directory));
        }
    } else {
        for (int i = 0; i < filesPerDirectory; ++i) {
            page.entries.push_back(
                entryOf(path + "/f" + std::to_string(i) + ".cpp", NerimRemoteFileKind::regular));
        }
    }
    return page;
}

struct Bench {
    asio::io_context main{1};
    FakeContinuousClock clock;
    std::shared_ptr<NerimRemoteTextCache> cache;
    std::shared_ptr<NerimHostWorkspace> workspace;
    std::shared_ptr<Model> browser;
    std::vector<NerimRemoteFileChange> batch;

    Bench() {
        NerimRemoteTextCache::Environment environment{
            main.get_executor(), nullptr, nullptr, {}, {}};
        cache = NerimRemoteTextCache::make(UUID::random(), environment);
        NerimHostProfile host;
        host.id = UUID::random();
        host.host = "127.0.0.1";
        host.port = 1;
        NerimHostWorkspaceServices services;
        services.mainExecutor = main.get_executor();
        services.clientEnvironment.clock = &clock;
        services.remoteTextCache = cache;
        workspace = NerimHostWorkspace::make(host, std::move(services));
        auto project = NerimRemoteProjectState::make(UUID::random(), "/r", "r");
        Model::PageLoader loader = [](std::string path, std::string,
                                      std::uint32_t) -> asio::awaitable<NerimClient::FileListPage> {
            co_return listing(path);
        };
        browser = Model::make(project, std::make_shared<NerimRemoteDirectoryBudget>(), {}, {},
                              std::move(loader), {main.get_executor(), nullptr, nullptr, {}});
        run([this]() -> asio::awaitable<void> {
            co_await browser->loadDirectory("/r", workspace, false);
            for (int i = 0; i < folders; ++i) {
                co_await browser->loadDirectory(directoryPath(i), workspace, false);
            }
        });
        for (int i = 0; i < openFiles; ++i) {
            cache->state(directoryPath(i * 4) + "/f0.cpp");
        }
        // Every file of every leaf changes, most of them modified, some made and removed.
        for (int i = 0; i < changesPerBatch; ++i) {
            const auto directory = directoryPath(i % folders);
            const int file = i / folders;
            batch.push_back(
                {directory + "/f" + std::to_string(file) + ".cpp", file % 10 == 9   ? "removed"
                                                                   : file % 10 == 8 ? "created"
                                                                                    : "modified"});
        }
    }

    ~Bench() { browser->retire(); }

    // Runs one coroutine of the model to its end on this thread.
    template <class F>
    void run(F body) {
        nerim::testing::runOnThisThread(main, std::move(body));
    }
    void runReady() {
        main.restart();
        main.poll();
    }
};

void BM_ApplyBatchOf10000Changes(benchmark::State& state) {
    Bench bench;
    std::size_t queued = 0;
    for (auto _ : state) {
        // The project watch's marks, then the pane's queueing.
        std::vector<std::string> paths;
        paths.reserve(bench.batch.size());
        for (const auto& change : bench.batch) {
            paths.push_back(change.path);
        }
        bench.cache->invalidateDescendantsOfEach(paths);
        bench.browser->queueDirectoryRefreshes(bench.batch, false, bench.workspace);
        state.PauseTiming();
        queued = bench.browser->queuedDirectoryRefreshes().size();
        bench.browser->cancelDirectoryRefresh();
        bench.runReady();
        state.ResumeTiming();
    }
    if (queued != folders) {
        state.SkipWithError("the batch did not queue every folder");
    }
    state.counters["queued"] = static_cast<double>(queued);
}
BENCHMARK(BM_ApplyBatchOf10000Changes)->Unit(benchmark::kMillisecond);

void BM_ReloadUnionAfterTheWindow(benchmark::State& state) {
    Bench bench;
    for (auto _ : state) {
        state.PauseTiming();
        bench.browser->queueDirectoryRefreshes(bench.batch, false, bench.workspace);
        bench.runReady(); // the task sleeps
        state.ResumeTiming();
        bench.clock.advance(Model::directoryRefreshDelay);
        bench.main.restart();
        while (bench.browser->hasDirectoryRefreshTask()) {
            bench.main.run_one();
        }
    }
    state.counters["directories"] = directories;
}
BENCHMARK(BM_ReloadUnionAfterTheWindow)->Unit(benchmark::kMillisecond);

} // namespace
