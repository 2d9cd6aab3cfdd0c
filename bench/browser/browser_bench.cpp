// The remote file browser model on its main thread (the GUI thread's stand-in: an io_context
// run by the benchmark's thread): publishing one page of 500 into a directory that holds
// 19,500 entries (the load-more row: request from a page loader that answers at once, merge,
// sort of the new entries, budget reservation, publication), and appendTreeItems over 20,000
// rows with 100 expanded folders. Goals: under 8 ms and under 4 ms, so that a load-more never
// drops a frame.

#include <asio/io_context.hpp>
#include <benchmark/benchmark.h>

#include <ui/files/browser/nerim_remote_file_browser_model.h>

#include "../../tests/core/platform/run_on_this_thread.h"

namespace {

using namespace nerim;
using Model = NerimRemoteFileBrowserModel;

NerimRemoteFile file(const std::string& directory, const std::string& name,
                     NerimRemoteFileKind kind = NerimRemoteFileKind::regular) {
    NerimRemoteFile entry;
    entry.path = directory + "/" + name;
    entry.nameBytes = name;
    entry.kind = kind;
    return entry;
}

// Pages of a directory of numbered files, 500 to a page in a shuffled order of names, the
// cursor being the page's number.
NerimClient::FileListPage numberedPage(const std::string& directory, int page, int pages) {
    NerimClient::FileListPage result;
    for (int i = 0; i < 500; ++i) {
        const int number = (i * pages + page) * 7'919 % 1'000'003;
        result.entries.push_back(file(directory, "report-" + std::to_string(number) + ".txt"));
    }
    if (page + 1 < pages) {
        result.nextCursor = std::to_string(page + 1);
    }
    return result;
}

struct Bench {
    asio::io_context main{1};
    std::shared_ptr<NerimHostWorkspace> workspace;

    Bench() {
        NerimHostProfile host;
        host.id = UUID::random();
        host.host = "127.0.0.1";
        host.port = 1;
        NerimHostWorkspaceServices services;
        services.mainExecutor = main.get_executor();
        workspace = NerimHostWorkspace::make(host, std::move(services));
    }

    std::shared_ptr<Model> browser(std::set<std::string> expanded, Model::PageLoader loader) {
        auto project = NerimRemoteProjectState::make(UUID::random(), "/r", "r", std::nullopt,
                                                     std::move(expanded));
        return Model::make(project, std::make_shared<NerimRemoteDirectoryBudget>(), {}, {},
                           std::move(loader), {main.get_executor(), nullptr, nullptr, {}});
    }

    // Runs one coroutine of the model to its end on this thread.
    template <class F>
    void run(F body) {
        nerim::testing::runOnThisThread(main, std::move(body));
    }
};

void BM_PublishPageIntoDirectoryOf19500(benchmark::State& state) {
    Bench bench;
    constexpr int pages = 40;
    Model::PageLoader loader = [](std::string path, std::string cursor,
                                  std::uint32_t) -> asio::awaitable<NerimClient::FileListPage> {
        co_return numberedPage(path, cursor.empty() ? 0 : std::stoi(cursor), pages);
    };
    std::shared_ptr<Model> browser;
    for (auto _ : state) {
        state.PauseTiming();
        // The previous browser goes while the clock stands: freeing 20,000 entries is not
        // part of a publication.
        browser.reset();
        browser = bench.browser({}, loader);
        for (int page = 0; page + 1 < pages; ++page) {
            bench.run([&]() -> asio::awaitable<void> {
                co_await browser->loadDirectory("/r", bench.workspace, false);
            });
        }
        state.ResumeTiming();
        bench.run([&]() -> asio::awaitable<void> {
            co_await browser->loadDirectory("/r", bench.workspace, false);
        });
        state.PauseTiming();
        if (browser->childrenByDirectory().at("/r").size() != 20'000) {
            state.SkipWithError("the last page was not merged");
        }
        browser->retire();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_PublishPageIntoDirectoryOf19500)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_TreeRowsOf20000With100ExpandedFolders(benchmark::State& state) {
    Bench bench;
    std::set<std::string> expanded;
    for (int i = 0; i < 100; ++i) {
        expanded.insert("/r/folder-" + std::to_string(i));
    }
    Model::PageLoader loader = [](std::string path, std::string,
                                  std::uint32_t) -> asio::awaitable<NerimClient::FileListPage> {
        NerimClient::FileListPage page;
        if (path == "/r") {
            for (int i = 0; i < 100; ++i) {
                page.entries.push_back(
                    file(path, "folder-" + std::to_string(i), NerimRemoteFileKind::directory));
            }
        } else {
            for (int i = 0; i < 199; ++i) {
                page.entries.push_back(file(path, "source-" + std::to_string(i) + ".cpp"));
            }
        }
        co_return page;
    };
    auto browser = bench.browser(expanded, loader);
    bench.run([&]() -> asio::awaitable<void> { co_await browser->loadTree(bench.workspace); });
    std::size_t rows = 0;
    for (auto _ : state) {
        std::vector<Model::TreeItem> items;
        browser->appendTreeItems(browser->rootPath(), 0, items);
        rows = items.size();
        benchmark::DoNotOptimize(items.data());
    }
    if (rows != 20'000) {
        state.SkipWithError("the tree does not have 20,000 rows");
    }
    state.counters["rows"] = static_cast<double>(rows);
    browser->retire();
}
BENCHMARK(BM_TreeRowsOf20000With100ExpandedFolders)->Unit(benchmark::kMillisecond);

} // namespace
