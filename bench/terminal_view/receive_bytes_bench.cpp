// 26 MB of 160-column lines through a real view's receiveBytes (drawing stubbed) and, in the
// same run, through Terminal::feed alone. Goal: at least 0.9 of the bare emulator's
// throughput, about 60 display passes per second, none during synchronized output. The view
// runs on the real timers, turning the event loop between 64 KiB reads as a pty reader would.
// Run under tools/test-env (pinned fonts).
#include <QApplication>
#include <QElapsedTimer>
#include <chrono>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include <terminal/view/terminal_view.h>

namespace brisel {
namespace {

constexpr std::size_t totalBytes = 26u * 1024 * 1024;
constexpr std::size_t chunk = 65536;

QApplication& app() {
    static int argc = 1;
    static char name[] = "bench_terminal_view";
    static char* argv[] = {name, nullptr};
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    static QApplication application(argc, argv);
    return application;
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

class CountingOwner : public TerminalViewDelegate {
public:
    int passes = 0;
    void send(TerminalView&, ByteSpan) override {}
    void rangeChanged(TerminalView&, std::int64_t, std::int64_t) override { ++passes; }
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

void viewAgainstBareEmulator(benchmark::State& state) {
    app();
    const std::string text = flood();
    const bool synchronized = state.range(0) != 0;
    for (auto _ : state) {
        TerminalOptions options = TerminalOptions::defaultOptions();
        options.cols = 160;
        options.rows = 50;
        auto quiet = std::make_shared<Quiet>();
        Terminal bare(quiet, options);
        if (synchronized) {
            bare.feed(std::string_view("\x1b[?2026h"));
        }
        QElapsedTimer clock;
        clock.start();
        for (std::size_t at = 0; at < text.size(); at += chunk) {
            bare.feed(bytesOf(text, at, chunk));
        }
        const double bareSeconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;

        auto owner = std::make_shared<CountingOwner>();
        NoDrawing view(nullptr, std::nullopt, options);
        view.resize(1400, 900);
        view.notifyUpdateChanges = true;
        view.setTerminalDelegate(owner);
        if (synchronized) {
            view.receiveText("\x1b[?2026h");
        }
        clock.restart();
        for (std::size_t at = 0; at < text.size(); at += chunk) {
            view.receiveBytes(bytesOf(text, at, chunk));
            QCoreApplication::processEvents();
        }
        const double viewSeconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
        const int passes = owner->passes;

        const double megabytes = static_cast<double>(text.size()) / 1e6;
        state.counters["view_MBps"] = megabytes / viewSeconds;
        state.counters["bare_MBps"] = megabytes / bareSeconds;
        state.counters["ratio"] = bareSeconds / viewSeconds;
        state.counters["passes"] = passes;
        state.counters["passes_per_s"] = passes / viewSeconds;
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
