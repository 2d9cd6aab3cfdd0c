// The pointer's costs on a real view: the link lookup of one pointer move over a 200x60 screen
// dense with URLs (goal under 0.2 ms a move, so motion never lags), the text of select-all
// over 10,000 lines of 200 columns (goal under 30 ms), and one selection-drag step from the
// pointer event to the finished display pass of the CPU drawing path (goal under one 60 Hz
// frame, 16.7 ms). No peer exposes these steps, so the goals are absolute.
// Run under tools/test-env (a display and the pinned fonts).
#include <QApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <cmath>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include <terminal/view/terminal_view.h>

#include "../common/bench_application.h"

namespace brisel {
namespace {

QApplication& app() {
    return nerim::bench::benchApplication("bench_terminal_pointer",
                                          nerim::bench::WithoutDisplay::offscreen);
}

class CountingOwner : public TerminalViewDelegate {
public:
    int passes = 0;
    void send(TerminalView&, ByteSpan) override {}
    void drawPass(TerminalView&, bool completed) override { passes += completed ? 1 : 0; }
};

TerminalOptions options(int cols, int rows, std::int64_t scrollback) {
    TerminalOptions o = TerminalOptions::defaultOptions();
    o.cols = cols;
    o.rows = rows;
    o.scrollback = scrollback;
    return o;
}

/// A view of cols x rows cells, shown, with its owner.
struct Subject {
    Subject(int cols, int rows, std::int64_t scrollback)
        : view(nullptr, std::nullopt, options(cols, rows, scrollback)) {
        view.setTerminalDelegate(owner);
        const CellSize& size = *view.cellDimension();
        view.resize(static_cast<int>(std::ceil(cols * size.width)) + view.scrollerExtent() + 1,
                    static_cast<int>(std::ceil(rows * size.height)) + 1);
        view.show();
        QCoreApplication::processEvents();
    }
    void mouse(QEvent::Type type, QPointF at, Qt::MouseButtons buttons,
               Qt::KeyboardModifiers modifiers = {}) {
        const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent event(type, at, view.mapToGlobal(at), button, buttons, modifiers,
                          QPointingDevice::primaryPointingDevice());
        event.setTimestamp(++clockMs);
        QApplication::sendEvent(&view, &event);
    }
    QPointF cell(double col, double row) const {
        const CellSize& size = *view.cellDimension();
        return {(col + 0.5) * size.width, (row + 0.5) * size.height};
    }
    std::shared_ptr<CountingOwner> owner = std::make_shared<CountingOwner>();
    TerminalView view;
    std::uint64_t clockMs = 1'000;
};

// Each row: URLs and paths with a few words between them, some explicit (OSC 8).
std::string denseLinks(int cols, int rows) {
    std::string text;
    for (int r = 0; r < rows; ++r) {
        std::string line;
        int n = 0;
        while (static_cast<int>(line.size()) < cols - 40) {
            if (n % 3 == 2) {
                line += "\x1b]8;;https://example.com/e/" + std::to_string(r) + "\x1b\\link" +
                        "\x1b]8;;\x1b\\ ";
                n++;
                continue;
            }
            line += (n % 3 == 0 ? "https://example.org/p/" : "src/dir/file_") +
                    std::to_string(r * 100 + n) + (n % 3 == 0 ? " " : ".c:12 ");
            n++;
        }
        text += line + "\r\n";
    }
    return text;
}

void linkLookupPerMove(benchmark::State& state) {
    app();
    Subject s(200, 60, 0);
    s.view.receiveText(denseLinks(200, 59));
    // Hover highlighting: every move looks the link under the pointer up and highlights it.
    s.view.setLinkHighlightMode(LinkHighlightMode::hover);
    int col = 0;
    int row = 0;
    std::int64_t moves = 0;
    QElapsedTimer clock;
    clock.start();
    for (auto _ : state) {
        s.mouse(QEvent::MouseMove, s.cell(col, row), Qt::NoButton);
        col = (col + 7) % 200;
        row = (row + (col < 7 ? 1 : 0)) % 59;
        ++moves;
    }
    state.counters["ms_per_move"] = static_cast<double>(clock.nsecsElapsed()) / 1e6 /
                                    static_cast<double>(std::max<std::int64_t>(moves, 1));
    state.counters["goal_ms"] = 0.2;
    state.counters["cols"] = static_cast<double>(s.view.emulator().cols());
}
BENCHMARK(linkLookupPerMove)->Unit(benchmark::kMicrosecond);

void selectAllText(benchmark::State& state) {
    app();
    Subject s(200, 50, 10'000);
    std::string text;
    for (int i = 0; i < 10'000; ++i) {
        std::string line = std::to_string(i) + " ";
        while (line.size() < 200) {
            line += static_cast<char>('a' + line.size() % 26);
        }
        text += line + "\r\n";
    }
    s.view.receiveText(text);
    SelectionService& selection = s.view.selection();
    std::size_t bytes = 0;
    for (auto _ : state) {
        selection.selectAll();
        const std::string copied = selection.selectedText();
        bytes = copied.size();
        benchmark::DoNotOptimize(copied.data());
    }
    state.counters["copied_MB"] = static_cast<double>(bytes) / 1e6;
    state.counters["cols"] = static_cast<double>(s.view.emulator().cols());
    state.counters["lines"] = static_cast<double>(s.view.emulator().screen().lineCount());
    state.counters["goal_ms"] = 30;
}
BENCHMARK(selectAllText)->Unit(benchmark::kMillisecond);

void selectionDragStep(benchmark::State& state) {
    app();
    Subject s(200, 60, 1'000);
    std::string text;
    for (int i = 0; i < 60; ++i) {
        text += "row " + std::to_string(i) + " \x1b[1;3" + std::to_string(i % 8) +
                "mcoloured\x1b[m plain text with https://example.com/" + std::to_string(i) +
                " and more words to fill it\r\n";
    }
    s.view.receiveText(text);
    s.mouse(QEvent::MouseButtonPress, s.cell(1, 1), Qt::LeftButton);
    int row = 1;
    const int before = s.owner->passes;
    for (auto _ : state) {
        row = row % 55 + 1;
        s.mouse(QEvent::MouseMove, s.cell(150, row), Qt::LeftButton);
        s.view.repaint(); // the display pass the drag asked for, now
    }
    s.mouse(QEvent::MouseButtonRelease, s.cell(150, row), Qt::NoButton);
    state.counters["passes_per_step"] =
        static_cast<double>(s.owner->passes - before) / static_cast<double>(state.iterations());
    state.counters["goal_ms"] = 16.7;
    state.counters["cols"] = static_cast<double>(s.view.emulator().cols());
}
BENCHMARK(selectionDragStep)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace brisel
