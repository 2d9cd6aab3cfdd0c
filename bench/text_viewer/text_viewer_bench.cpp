// The code view of the remote text viewer on a display (run under tools/test-env): the first
// paint of a 100 MiB document of 80-column lines, the frames of page-down and of a drag of the
// scroll bar from top to bottom over it, the frames of horizontal scrolling across a 10 MiB
// single line, and select-all with copy of 5 MiB. Goals: first paint under 100 ms, every frame
// under 16.7 ms, no step over 50 ms. Each case reports its slowest step as `slowest_ms`.
// The document goes to the view directly: the cache itself holds at most 5 MiB per file.
#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QScrollBar>
#include <algorithm>
#include <memory>

#include <benchmark/benchmark.h>

#include <core/platform/blocking_pool.h>
#include <core/platform/user_defaults.h>
#include <core/text/nerim_localization.h>
#include <support/temporary_folder.h>
#include <ui/files/text/nerim_remote_text_cache.h>
#include <ui/files/views/nerim_remote_code_view.h>
#include <ui/gui_executor.h>
#include <ui/nerim_palette.h>

namespace nerim {
namespace {

constexpr std::size_t mebibyte = 1'048'576;

NerimRemoteTextDocument documentOf(std::string text) {
    const auto size = static_cast<std::int64_t>(text.size());
    return NerimRemoteTextDocument(std::make_shared<const NerimRemoteTextLines>(std::move(text)),
                                   "v1", size, "UTF-8");
}

// Code-like lines of 80 columns.
std::string eightyColumnLines(std::size_t bytes) {
    std::string text;
    text.reserve(bytes + 128);
    for (std::size_t i = 0; text.size() < bytes; ++i) {
        std::string line = "    let value" + std::to_string(i) + " = compute(\"item\", " +
                           std::to_string(i * 7) + ") // note";
        line.resize(80, ' ');
        text += line;
        text += '\n';
    }
    return text;
}

std::string oneLongLine(std::size_t bytes) {
    std::string line;
    line.reserve(bytes + 32);
    for (std::size_t i = 0; line.size() < bytes; ++i) {
        line += "f(" + std::to_string(i) + ",\"s\");";
    }
    line.resize(bytes);
    return line;
}

// One window with a code view, a text cache for its states, and the GUI executor.
class Bench {
public:
    NerimRemoteCodeView& freshView() {
        view_ = std::make_unique<NerimRemoteCodeView>(gui_.executor(), pool_);
        view_->resize(1000, 700);
        view_->show();
        QApplication::processEvents();
        return *view_;
    }
    std::shared_ptr<NerimRemoteTextState> state(const std::string& path) {
        return cache_->state(path);
    }
    const NerimRemoteTextDocument& hundredMebibytes() {
        if (!large_) {
            large_ = documentOf(eightyColumnLines(100 * mebibyte));
        }
        return *large_;
    }
    const NerimRemoteTextDocument& longLine() {
        if (!longLine_) {
            longLine_ = documentOf(oneLongLine(10 * mebibyte))
                            .withLongLineRuns(NerimSyntaxLanguage::javascript);
        }
        return *longLine_;
    }

    // A fresh view with the document, after its first frame.
    NerimRemoteCodeView& shownView(const std::string& path, const NerimRemoteTextDocument& document,
                                   NerimSyntaxLanguage language) {
        auto& view = freshView();
        view.setDocument(state(path), document, language);
        frame(view);
        return view;
    }

    // A frame: the view repainted now. Milliseconds.
    static double frame(NerimRemoteCodeView& view) {
        QElapsedTimer clock;
        clock.start();
        QApplication::processEvents();
        view.viewport()->repaint();
        return static_cast<double>(clock.nsecsElapsed()) / 1e6;
    }

    // Column passes still on the pool end first: their results resume on the GUI executor.
    ~Bench() {
        view_.reset();
        cache_.reset();
        QElapsedTimer clock;
        clock.start();
        while (pool_.use_count() > 1 && clock.elapsed() < 60'000) {
            QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        }
    }
    Bench(const Bench&) = delete;
    Bench& operator=(const Bench&) = delete;

    Bench()
        : application_(argc_, argv_), defaults_(folder_.path() / "defaults.json"),
          localization_(std::make_shared<NerimLocalization>(defaults_)),
          pool_(std::make_shared<BlockingPool>(ThreadCount{2})) {
        applyNerimLook();
        NerimRemoteTextFolders folders{folder_.path() / "cache", folder_.path() / "run"};
        cache_ = NerimRemoteTextCache::make(
            UUID::random(), {gui_.executor(), pool_, localization_,
                             [](std::uint64_t bytes) { return std::to_string(bytes); }, folders});
    }

private:
    int argc_ = 1;
    char name_[20] = "bench_text_viewer";
    char* argv_[2] = {name_, nullptr};
    QApplication application_;
    test::TemporaryFolder folder_;
    UserDefaults defaults_;
    std::shared_ptr<NerimLocalization> localization_;
    GuiContext gui_;
    std::shared_ptr<BlockingPool> pool_;
    std::shared_ptr<NerimRemoteTextCache> cache_;
    std::unique_ptr<NerimRemoteCodeView> view_;
    std::optional<NerimRemoteTextDocument> large_;
    std::optional<NerimRemoteTextDocument> longLine_;
};

// Runs the case's iterations: `viewFor` (untimed) gives the view, then `step` and the repaint
// it causes are timed; the slowest goes to `slowest_ms`.
template <class ViewFor, class Step>
void timeRepaintedSteps(benchmark::State& state, ViewFor viewFor, Step step) {
    double slowest = 0;
    for (auto _ : state) {
        NerimRemoteCodeView& view = viewFor();
        QElapsedTimer clock;
        clock.start();
        step(view);
        view.viewport()->repaint();
        const double ms = static_cast<double>(clock.nsecsElapsed()) / 1e6;
        slowest = std::max(slowest, ms);
        state.SetIterationTime(ms / 1e3);
    }
    state.counters["slowest_ms"] = slowest;
}

// The bar moved by `move` from its start to its end in 400 steps, one a frame.
void sweepFrames(benchmark::State& state, NerimRemoteCodeView& view, QScrollBar& bar,
                 void (QAbstractSlider::*move)(int)) {
    int step = 0;
    timeRepaintedSteps(
        state, [&]() -> NerimRemoteCodeView& { return view; },
        [&](NerimRemoteCodeView&) {
            (bar.*move)(static_cast<int>(static_cast<long long>(bar.maximum()) * step / 399));
            step = (step + 1) % 400;
        });
}

// From handing the view the document to the end of its first paint.
void firstPaintOfAHundredMebibytes(benchmark::State& state, Bench& bench) {
    const auto& document = bench.hundredMebibytes();
    timeRepaintedSteps(
        state, [&]() -> NerimRemoteCodeView& { return bench.freshView(); },
        [&](NerimRemoteCodeView& view) {
            view.setDocument(bench.state("/large.swift"), document, NerimSyntaxLanguage::swift);
        });
}

void pageDownFrames(benchmark::State& state, Bench& bench) {
    auto& view =
        bench.shownView("/large.swift", bench.hundredMebibytes(), NerimSyntaxLanguage::swift);
    timeRepaintedSteps(
        state, [&]() -> NerimRemoteCodeView& { return view; },
        [](NerimRemoteCodeView& shown) {
            QKeyEvent press(QEvent::KeyPress, Qt::Key_PageDown, Qt::NoModifier);
            QApplication::sendEvent(&shown, &press);
        });
}

// The scroll bar's thumb dragged from the top to the bottom in 400 moves.
void dragScrollFrames(benchmark::State& state, Bench& bench) {
    auto& view =
        bench.shownView("/large.swift", bench.hundredMebibytes(), NerimSyntaxLanguage::swift);
    sweepFrames(state, view, *view.verticalScrollBar(), &QAbstractSlider::setSliderPosition);
}

// Across a 10 MiB single line from its start to its end in 400 steps, once its columns are
// measured.
void horizontalFramesOfALongLine(benchmark::State& state, Bench& bench) {
    auto& view = bench.freshView();
    view.setDocument(bench.state("/one.min.js"), bench.longLine(), NerimSyntaxLanguage::javascript);
    QElapsedTimer wait;
    wait.start();
    while (!view.isMeasured() && wait.elapsed() < 30'000) {
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    Bench::frame(view);
    sweepFrames(state, view, *view.horizontalScrollBar(), &QAbstractSlider::setValue);
}

void selectAllAndCopyFiveMebibytes(benchmark::State& state, Bench& bench) {
    auto& view = bench.shownView("/five.swift", documentOf(eightyColumnLines(5 * mebibyte)),
                                 NerimSyntaxLanguage::swift);
    timeRepaintedSteps(
        state,
        [&]() -> NerimRemoteCodeView& {
            view.clearSelection();
            return view;
        },
        [](NerimRemoteCodeView& shown) {
            QKeyEvent selectAll(QEvent::KeyPress, Qt::Key_A, Qt::ControlModifier);
            QKeyEvent copy(QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier);
            QApplication::sendEvent(&shown, &selectAll);
            QApplication::sendEvent(&shown, &copy);
        });
}

} // namespace
} // namespace nerim

// The cases share one window and its documents; they are registered here so that the window
// goes before the application does, within main.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    nerim::Bench bench;
    auto add = [&bench](const char* name, void (*run)(benchmark::State&, nerim::Bench&),
                        int iterations) {
        benchmark::RegisterBenchmark(name,
                                     [run, &bench](benchmark::State& state) { run(state, bench); })
            ->UseManualTime()
            ->Iterations(iterations)
            ->Unit(benchmark::kMillisecond);
    };
    add("firstPaintOfAHundredMebibytes", nerim::firstPaintOfAHundredMebibytes, 5);
    add("pageDownFrames", nerim::pageDownFrames, 300);
    add("dragScrollFrames", nerim::dragScrollFrames, 400);
    add("horizontalFramesOfALongLine", nerim::horizontalFramesOfALongLine, 400);
    add("selectAllAndCopyFiveMebibytes", nerim::selectAllAndCopyFiveMebibytes, 10);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
