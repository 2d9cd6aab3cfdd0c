// The files pane's tree list on a display (run under tools/test-env): the GUI-thread time of
// one publication after a load-more into a folder of 19,500 rows (flattening, the row update
// by identity, the list's update and a paint), and the time of each frame while scrolling
// through 20,000 rows. Goals: a publication under 8 ms, every scroll frame under 16.7 ms.
// `worst_cpu_ms` is the worst one in this thread's processor time.
// The browser model runs on an io_context of this thread, its pages answered at once.

#include <QApplication>
#include <QScrollBar>
#include <algorithm>
#include <chrono>
#include <ctime>

#include <asio/io_context.hpp>
#include <benchmark/benchmark.h>

#include <core/platform/user_defaults.h>
#include <core/text/nerim_localization.h>
#include <support/temporary_folder.h>
#include <ui/files/browser/nerim_remote_file_browser_model.h>
#include <ui/nerim_palette.h>
#include <ui/nerim_symbol.h>

#include "../../tests/core/platform/run_on_this_thread.h"
#include "nerim_file_tree_delegate.h"
#include "nerim_file_tree_rows.h"
#include "nerim_file_tree_view.h"

namespace {

using namespace nerim;
using Model = NerimRemoteFileBrowserModel;
using Clock = std::chrono::steady_clock;

constexpr int pages = 40;

double threadProcessorMilliseconds() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

NerimClient::FileListPage numberedPage(const std::string& directory, int page) {
    NerimClient::FileListPage result;
    for (int i = 0; i < 500; ++i) {
        const auto name = "report-" + std::to_string(100'000 + page * 500 + i) + ".txt";
        NerimRemoteFile entry;
        entry.path = directory;
        entry.path += "/";
        entry.path += name;
        entry.nameBytes = name;
        entry.kind = NerimRemoteFileKind::regular;
        result.entries.push_back(std::move(entry));
    }
    if (page + 1 < pages) {
        result.nextCursor = std::to_string(page + 1);
    }
    return result;
}

class Bench {
public:
    Bench()
        : application_(argc_, argv_), defaults_(folder_.path() / "defaults.json"),
          localization_(defaults_), symbols_(NerimSymbolSource::bundledOnly) {
        applyNerimLook();
        NerimHostProfile host;
        host.id = UUID::random();
        host.host = "127.0.0.1";
        host.port = 1;
        NerimHostWorkspaceServices services;
        services.mainExecutor = main_.get_executor();
        workspace_ = NerimHostWorkspace::make(host, std::move(services));
    }
    Bench(const Bench&) = delete;
    Bench& operator=(const Bench&) = delete;

    // A browser of one folder holding `loaded` pages of 500.
    std::shared_ptr<Model> folderOf(int loaded) {
        Model::PageLoader loader = [](std::string path, std::string cursor,
                                      std::uint32_t) -> asio::awaitable<NerimClient::FileListPage> {
            co_return numberedPage(path, cursor.empty() ? 0 : std::stoi(cursor));
        };
        auto project = NerimRemoteProjectState::make(UUID::random(), "/r", "r");
        auto browser = Model::make(project, std::make_shared<NerimRemoteDirectoryBudget>(), {}, {},
                                   std::move(loader), {main_.get_executor(), nullptr, nullptr, {}});
        for (int page = 0; page < loaded; ++page) {
            run([&]() -> asio::awaitable<void> {
                co_await browser->loadDirectory("/r", workspace_, false);
            });
        }
        return browser;
    }

    // The tree's list and its delegate over `browser`, shown.
    void show(const Model& browser) {
        list_ = makeFileTreeView(rows_);
        delegate_ =
            std::make_unique<NerimFileTreeDelegate>(browser, localization_, symbols_, nullptr);
        list_->setItemDelegate(delegate_.get());
        list_->resize(280, 720);
        list_->show();
        QApplication::processEvents();
    }

    // The tree list's work on one publication of `browser`.
    void publish(const Model& browser) {
        items_.clear();
        browser.appendTreeItems(browser.rootPath(), 0, items_);
        rows_.publish(items_);
        list_->doItemsLayout();
        list_->viewport()->repaint();
    }

    NerimUniformListView& list() { return *list_; }
    NerimFileTreeRows& rows() { return rows_; }

private:
    // Runs one coroutine of the model to its end on this thread.
    template <class F>
    void run(F body) {
        nerim::testing::runOnThisThread(main_, std::move(body));
    }

    int argc_ = 1;
    char name_[16] = "bench_file_tree";
    char* argv_[2] = {name_, nullptr};
    QApplication application_;
    test::TemporaryFolder folder_;
    UserDefaults defaults_;
    NerimLocalization localization_;
    NerimSymbols symbols_;
    asio::io_context main_{1};
    std::shared_ptr<NerimHostWorkspace> workspace_;
    NerimFileTreeRows rows_;
    std::vector<Model::TreeItem> items_;
    std::unique_ptr<NerimFileTreeDelegate> delegate_;
    std::unique_ptr<NerimUniformListView> list_;
};

void BM_PublicationAfterLoadMoreInto19500Rows(benchmark::State& state) {
    Bench bench;
    // Two browsers: before the last page (19,500 rows and the load-more row) and after it.
    const auto before = bench.folderOf(pages - 1);
    const auto after = bench.folderOf(pages);
    bench.show(*before);
    bench.list().verticalScrollBar()->setValue(12'000 * NerimFileTreeDelegate::rowHeight);
    // The worst wall time waits on the display server and the machine's load as well; the
    // worst processor time of this thread is the list's own work.
    double worst = 0;
    double worstProcessor = 0;
    for (auto _ : state) {
        state.PauseTiming();
        bench.publish(*before);
        state.ResumeTiming();
        const auto start = Clock::now();
        const auto processorStart = threadProcessorMilliseconds();
        bench.publish(*after);
        worstProcessor = std::max(worstProcessor, threadProcessorMilliseconds() - processorStart);
        worst = std::max(worst,
                         std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    if (bench.rows().rowCount() != 20'000) {
        state.SkipWithError("the last page did not arrive in the rows");
    }
    state.counters["rows"] = bench.rows().rowCount();
    state.counters["worst_ms"] = worst;
    state.counters["worst_cpu_ms"] = worstProcessor;
}
BENCHMARK(BM_PublicationAfterLoadMoreInto19500Rows)->Unit(benchmark::kMillisecond)->Iterations(30);

void BM_ScrollFrameThrough20000Rows(benchmark::State& state) {
    Bench bench;
    const auto browser = bench.folderOf(pages);
    bench.show(*browser);
    bench.publish(*browser);
    auto& bar = *bench.list().verticalScrollBar();
    // A wheel notch's worth per frame: three rows.
    const int step = 3 * NerimFileTreeDelegate::rowHeight;
    double worst = 0;
    double worstProcessor = 0;
    int frames = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        const auto processorStart = threadProcessorMilliseconds();
        bar.setValue(bar.value() >= bar.maximum() ? 0 : bar.value() + step);
        bench.list().viewport()->repaint();
        worstProcessor = std::max(worstProcessor, threadProcessorMilliseconds() - processorStart);
        const auto elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(elapsed);
        worst = std::max(worst, elapsed * 1000);
        ++frames;
    }
    state.counters["frames"] = frames;
    state.counters["worst_ms"] = worst;
    state.counters["worst_cpu_ms"] = worstProcessor;
}
BENCHMARK(BM_ScrollFrameThrough20000Rows)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(20'000 / 3);

} // namespace
