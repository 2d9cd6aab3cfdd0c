// 26 MB of 160-column lines through a real view's receiveBytes (drawing stubbed) and, in the
// same run, through Terminal::feed alone. Goal: at least 0.9 of the bare emulator's
// throughput, about 60 display passes per second, none during synchronized output. The view
// runs on the real timers, turning the event loop between 64 KiB reads as a pty reader would.
// Each side's figure is its best of nine rounds: a round lasts under 0.1 s.
// Run under tools/test-env (pinned fonts).
#include <QApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <chrono>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include <terminal/view/terminal_view.h>

#include "../common/bench_application.h"

namespace brisel {
namespace {

constexpr std::size_t totalBytes = 26u * 1024 * 1024;
constexpr std::size_t chunk = 65536;

QApplication& app() {
    return nerim::bench::benchApplication("bench_terminal_view",
                                          nerim::bench::WithoutDisplay::offscreen);
}

std::string flood() {
    std::string text;
    text.reserve(totalBytes + 200);
    int n = 0;
    while (text.size() < totalBytes) {
        std::string line = "line " + std::to_string(n++) + " ";
        while (line.size() < 160) {
            line += static_cast<char>('a' + (line.size() % 26));
        }
        text += line;
        text += "\r\n";
    }
    return text;
}

class NoDrawing : public TerminalView {
public:
    using TerminalView::TerminalView;

protected:
    void drawRows(QPainter&, const QRect&) override {}
};

// Counts the passes and times the first and the last: a run of 0.1 s holds only a handful, so
// the cadence between them says more than passes per second of the run.
class CountingOwner : public TerminalViewDelegate {
public:
    CountingOwner() { clock.start(); }
    int passes = 0;
    QElapsedTimer clock;
    qint64 firstPassNs = 0;
    qint64 lastPassNs = 0;
    void send(TerminalView&, ByteSpan) override {}
    void rangeChanged(TerminalView&, std::int64_t, std::int64_t) override {
        lastPassNs = clock.nsecsElapsed();
        if (passes++ == 0) {
            firstPassNs = lastPassNs;
        }
    }
    double meanIntervalMs() const {
        return passes < 2 ? 0 : static_cast<double>(lastPassNs - firstPassNs) / 1e6 / (passes - 1);
    }
};

class Quiet : public TerminalDelegate {
public:
    void sendReply(Terminal&, ByteSpan) override {}
    void currentDirectoryChanged(Terminal&) override {}
    void makeImageFromPixels(Terminal&, Bytes, int, int) override {}
};

ByteSpan bytesOf(const std::string& text, std::size_t at, std::size_t length) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()) + at,
            std::min(length, text.size() - at)};
}

TerminalOptions floodOptions() {
    TerminalOptions options = TerminalOptions::defaultOptions();
    options.cols = 160;
    options.rows = 50;
    return options;
}

double bareSeconds(const std::string& text, bool synchronized) {
    auto quiet = std::make_shared<Quiet>();
    Terminal bare(quiet, floodOptions());
    if (synchronized) {
        bare.feed(std::string_view("\x1b[?2026h"));
    }
    QElapsedTimer clock;
    clock.start();
    for (std::size_t at = 0; at < text.size(); at += chunk) {
        bare.feed(bytesOf(text, at, chunk));
    }
    return static_cast<double>(clock.nsecsElapsed()) / 1e9;
}

struct ViewRun {
    double seconds = 0;
    int passes = 0;
    double passIntervalMs = 0;
};

ViewRun viewRun(const std::string& text, bool synchronized) {
    auto owner = std::make_shared<CountingOwner>();
    NoDrawing view(nullptr, std::nullopt, floodOptions());
    view.resize(1400, 900);
    view.notifyUpdateChanges = true;
    view.setTerminalDelegate(owner);
    if (synchronized) {
        view.receiveText("\x1b[?2026h");
    }
    QElapsedTimer clock;
    clock.start();
    for (std::size_t at = 0; at < text.size(); at += chunk) {
        view.receiveBytes(bytesOf(text, at, chunk));
        QCoreApplication::processEvents();
    }
    return {static_cast<double>(clock.nsecsElapsed()) / 1e9, owner->passes,
            owner->meanIntervalMs()};
}

// Best of nine of each, alternating, so both sides meet the same load; three left the ratio to
// the scheduler's noise.
constexpr int rounds = 9;

void viewAgainstBareEmulator(benchmark::State& state) {
    app();
    const std::string text = flood();
    const bool synchronized = state.range(0) != 0;
    for (auto _ : state) {
        double bare = 0;
        ViewRun view;
        for (int round = 0; round < rounds; ++round) {
            const double b = bareSeconds(text, synchronized);
            bare = round == 0 ? b : std::min(bare, b);
            const ViewRun v = viewRun(text, synchronized);
            if (round == 0 || v.seconds < view.seconds) {
                view = v;
            }
        }
        const double megabytes = static_cast<double>(text.size()) / 1e6;
        state.counters["view_MBps"] = megabytes / view.seconds;
        state.counters["bare_MBps"] = megabytes / bare;
        state.counters["ratio"] = bare / view.seconds;
        state.counters["passes"] = view.passes;
        state.counters["passes_per_s"] = view.passes / view.seconds;
        state.counters["pass_interval_ms"] = view.passIntervalMs;
    }
}
BENCHMARK(viewAgainstBareEmulator)
    ->ArgName("synchronized")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace
} // namespace brisel
