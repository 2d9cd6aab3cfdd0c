// `cat` of a 26 MB file of 160-column lines in a 200 x 60 terminal view drawn by the CPU pass
// and, in the same run, in kitty (Debian's, `--config NONE`, the same grid, DejaVu Sans Mono)
// under the same X display. Each terminal runs a shell wrapper that times the `cat` itself, so
// start-up does not count. Goals: the view's time at most kitty's, display passes at 55 per
// second or more throughout (no gap above 18.2 ms), and the final screen equal to the file's
// last lines. The same flood runs a second time with the view's GPU path (counters "gpu_*": its
// presented frames stand for the passes). Run under tools/test-env (Xvfb; kitty and the GPU
// path draw with Mesa's llvmpipe). Counter "gl_widget_floor_frames_per_s": the frames a
// QOpenGLWidget that only clears reaches in a window of the same size, redrawn as fast as it
// presents: the ceiling that Qt's composition of such a window puts on the GPU path here.
#include <QApplication>
#include <QElapsedTimer>
#include <QMetaObject>
#include <QOpenGLFunctions>
#include <QOpenGLWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include <support/temporary_folder.h>
#include <terminal/process/local_process.h>
#include <terminal/view/terminal_view.h>

#include "../common/bench_application.h"
#include "../common/kitty_peer.h"

namespace brisel {
namespace {

constexpr std::size_t totalBytes = 26u * 1024 * 1024;
constexpr int cols = 200;
constexpr int rows = 60;

QApplication& app() {
    return nerim::bench::benchApplication("bench_terminal_flood");
}

/// Writes the flood and returns its lines.
std::vector<std::string> writeFlood(const std::string& path) {
    std::vector<std::string> lines;
    std::ofstream out(path, std::ios::binary);
    std::size_t size = 0;
    for (int n = 0; size < totalBytes; ++n) {
        std::string line = "line " + std::to_string(n) + " ";
        while (line.size() < 160) {
            line += static_cast<char>('a' + (line.size() + n) % 26);
        }
        out << line << '\n';
        size += line.size() + 1;
        lines.push_back(std::move(line));
    }
    return lines;
}

/// The wrapper: the `cat`'s time in nanoseconds into `result`.
void writeWrapper(const std::string& path, const std::string& flood, const std::string& result) {
    std::ofstream out(path);
    out << "#!/bin/sh\nstart=$(date +%s%N)\ncat '" << flood << "'\nend=$(date +%s%N)\n"
        << "echo $((end - start)) > '" << result << "'\n";
    out.close();
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

double readSeconds(const std::string& path) {
    std::ifstream in(path);
    long long ns = 0;
    in >> ns;
    return static_cast<double>(ns) / 1e9;
}

class GuiExecutor final : public Executor {
public:
    void post(std::function<void()> work) override {
        QMetaObject::invokeMethod(qApp, std::move(work), Qt::QueuedConnection);
    }
};

class FloodOwner final : public LocalProcessDelegate, public TerminalViewDelegate {
public:
    TerminalView* view = nullptr;
    bool ended = false;
    QElapsedTimer clock;
    std::vector<qint64> passes;
    std::optional<qint64> firstOutputNs;

    void processTerminated(LocalProcess&, const ProcessExit&) override { ended = true; }
    void dataReceived(std::span<const std::uint8_t> slice) override {
        if (!firstOutputNs) {
            firstOutputNs = clock.nsecsElapsed();
        }
        if (view != nullptr) {
            view->receiveBytes(slice);
        }
    }
    WindowSize getWindowSize() override {
        return {static_cast<std::uint16_t>(rows), static_cast<std::uint16_t>(cols), 0, 0};
    }
    void send(TerminalView&, ByteSpan) override {}
    void drawPass(TerminalView&, bool completed) override {
        if (completed) {
            passes.push_back(clock.nsecsElapsed());
        }
    }
};

std::string lineText(const ScreenReader& screen, std::int64_t bufferRow) {
    const BufferLine& line = screen.line(BufferRow(bufferRow)).line;
    std::string text;
    for (int col = 0; col < screen.cols(); ++col) {
        const std::int32_t code = line.cell(col).code;
        text += code == 0 ? ' ' : static_cast<char>(code);
    }
    while (!text.empty() && text.back() == ' ') {
        text.pop_back();
    }
    return text;
}

struct ViewResult {
    double seconds = 0;
    double meanPassesPerSecond = 0;
    double longestGapMs = 0;
    bool finalScreenMatches = false;
};

ViewResult runView(const std::string& wrapper, const std::string& result,
                   const std::vector<std::string>& lines, bool gpu, QSize* windowSize = nullptr) {
    QWidget window;
    // NOLINTNEXTLINE(cppcoreguidelines-owning-memory): owned by the window
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    QFont font(QStringLiteral("DejaVu Sans Mono"));
    font.setPixelSize(13);
    TerminalOptions options = TerminalOptions::defaultOptions();
    options.cols = cols;
    options.rows = rows;
    auto owned = std::make_unique<TerminalView>(nullptr, font, options);
    TerminalView* view = owned.get();
    layout->addWidget(owned.release());
    const CellSize cell = *view->cellDimension();
    window.resize(static_cast<int>(std::ceil(cols * cell.width)) + view->scrollerExtent(),
                  static_cast<int>(std::ceil(rows * cell.height)));
    window.show();
    QApplication::processEvents();
    view->resizeToFitBounds();
    if (windowSize != nullptr) {
        *windowSize = window.size();
    }
    auto owner = std::make_shared<FloodOwner>();
    owner->view = view;
    view->setTerminalDelegate(owner);
    if (gpu) {
        // Frames of the GPU path are its presented frames.
        view->setUseGlRenderer(true);
        QObject::connect(view, &TerminalView::glRendererStatusChanged, view,
                         [view, owner, presented = std::uint64_t{0}]() mutable {
                             const std::uint64_t now = view->glRendererStatus().presentedFrameCount;
                             if (now > presented) {
                                 presented = now;
                                 owner->passes.push_back(owner->clock.nsecsElapsed());
                             }
                         });
        // Switching the path on is start-up: its first frame is where llvmpipe compiles the
        // code for the view's programs and Qt's composition, before the shell starts.
        QElapsedTimer firstFrame;
        firstFrame.start();
        while (view->glRendererStatus().presentedFrameCount == 0 && firstFrame.elapsed() < 10'000) {
            QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        }
    }
    LocalProcess process(owner, std::make_shared<GuiExecutor>());
    owner->clock.start();
    process.startProcess(wrapper, {});
    QElapsedTimer deadline;
    deadline.start();
    while (!owner->ended && deadline.elapsed() < 300'000) {
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    }
    const qint64 endNs = owner->clock.nsecsElapsed();
    for (int i = 0; i < 20; ++i) {
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    ViewResult out;
    out.seconds = readSeconds(result);
    // The cadence from the first pass that shows output to the end: the mean rate and the
    // longest gap (55 per second throughout means no gap above 18.2 ms). The window's own
    // passes before the first output do not count: the time the shell takes to start `cat` is
    // not the view's.
    const auto shown = std::lower_bound(owner->passes.begin(), owner->passes.end(),
                                        owner->firstOutputNs.value_or(endNs));
    if (shown != owner->passes.end()) {
        const qint64 start = *shown;
        const double span = static_cast<double>(endNs - start) / 1e9;
        const auto counted = static_cast<double>(owner->passes.end() - shown);
        out.meanPassesPerSecond = span > 0 ? counted / span : 0;
        qint64 previous = start;
        for (auto t = shown; t != owner->passes.end(); ++t) {
            out.longestGapMs = std::max(out.longestGapMs, static_cast<double>(*t - previous) / 1e6);
            previous = *t;
        }
        out.longestGapMs = std::max(out.longestGapMs, static_cast<double>(endNs - previous) / 1e6);
    }
    // The rows above the cursor's empty line are the file's last lines.
    const ScreenReader screen = view->emulator().screen();
    const Buffer& buffer = view->emulator().buffer();
    const std::int64_t cursorLine = buffer.yBase() + buffer.y();
    bool matches = cursorLine >= rows - 1;
    for (int k = 1; k < rows && matches; ++k) {
        matches =
            lineText(screen, cursorLine - k) == lines[lines.size() - static_cast<std::size_t>(k)];
    }
    out.finalScreenMatches = matches;
    return out;
}

/// A widget whose every frame is one clear.
class ClearingGlWidget final : public QOpenGLWidget, private QOpenGLFunctions {
public:
    int frames = 0;

private:
    void initializeGL() override { initializeOpenGLFunctions(); }
    void paintGL() override {
        const float shade = (++frames % 2) != 0 ? 0.1F : 0.2F;
        glClearColor(shade, shade, shade, 1);
        glClear(GL_COLOR_BUFFER_BIT);
    }
};

/// Presented frames per second of a clear-only widget filling a window of `size`.
double glWidgetFloorFramesPerSecond(QSize size) {
    QWidget window;
    // NOLINTNEXTLINE(cppcoreguidelines-owning-memory): owned by the window
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto owned = std::make_unique<ClearingGlWidget>();
    ClearingGlWidget* widget = owned.get();
    layout->addWidget(owned.release());
    int presented = 0;
    QObject::connect(widget, &QOpenGLWidget::frameSwapped, widget, [&presented] { ++presented; });
    window.resize(size);
    window.show();
    QElapsedTimer wait;
    wait.start();
    while (presented == 0 && wait.elapsed() < 10'000) {
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    }
    constexpr int frames = 60;
    const int start = presented;
    QElapsedTimer clock;
    clock.start();
    while (presented - start < frames && clock.elapsed() < 30'000) {
        widget->repaint();
        QApplication::processEvents();
    }
    const double seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    return seconds > 0 ? (presented - start) / seconds : 0;
}

/// kitty's time, or a negative value when it cannot run here.
double runKitty(const std::string& wrapper, const std::string& result) {
    const bool ran = nerim::bench::runInKitty(
        {"-o", "initial_window_width=200c", "-o", "initial_window_height=60c", "-o",
         "font_family=DejaVu Sans Mono", "-o", "font_size=9.75", "-o", "remember_window_size=no"},
        {QString::fromStdString(wrapper)});
    if (!ran) {
        return -1;
    }
    return std::filesystem::exists(result) ? readSeconds(result) : -1;
}

void BM_FloodAgainstKitty(benchmark::State& state) {
    app();
    nerim::test::TemporaryFolder folder;
    const std::string flood = (folder.path() / "flood.txt").string();
    const std::vector<std::string> lines = writeFlood(flood);
    const std::string viewResult = (folder.path() / "view.ns").string();
    const std::string kittyResult = (folder.path() / "kitty.ns").string();
    const std::string viewWrapper = (folder.path() / "view.sh").string();
    const std::string kittyWrapper = (folder.path() / "kitty.sh").string();
    writeWrapper(viewWrapper, flood, viewResult);
    writeWrapper(kittyWrapper, flood, kittyResult);
    for (auto _ : state) {
        QSize windowSize;
        const ViewResult view = runView(viewWrapper, viewResult, lines, false, &windowSize);
        const ViewResult gpu = runView(viewWrapper, viewResult, lines, true);
        const double floor = glWidgetFloorFramesPerSecond(windowSize);
        const double kitty = runKitty(kittyWrapper, kittyResult);
        state.counters["gl_widget_floor_frames_per_s"] = floor;
        state.counters["gpu_s"] = gpu.seconds;
        state.counters["gpu_ratio_to_kitty"] = kitty > 0 ? gpu.seconds / kitty : -1;
        state.counters["gpu_ratio_to_cpu"] = view.seconds > 0 ? gpu.seconds / view.seconds : -1;
        state.counters["gpu_frames_per_s"] = gpu.meanPassesPerSecond;
        state.counters["gpu_longest_frame_gap_ms"] = gpu.longestGapMs;
        state.counters["gpu_final_screen_ok"] = gpu.finalScreenMatches ? 1 : 0;
        state.counters["view_s"] = view.seconds;
        state.counters["kitty_s"] = kitty;
        state.counters["ratio_to_kitty"] = kitty > 0 ? view.seconds / kitty : -1;
        state.counters["passes_per_s"] = view.meanPassesPerSecond;
        state.counters["longest_pass_gap_ms"] = view.longestGapMs;
        state.counters["final_screen_ok"] = view.finalScreenMatches ? 1 : 0;
    }
}
BENCHMARK(BM_FloodAgainstKitty)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace
} // namespace brisel
