// 50 MB of a remote terminal's output fed into a parked terminal (its host waiting unmounted in
// the window's parking place) through the bridge, against the same bytes fed straight into an
// emulator of the same size in the same run. Goal: at least 0.9 of the emulator's throughput
// (no display work while hidden). Run it under tools/test-env.
#include <QElapsedTimer>
#include <algorithm>
#include <random>
#include <string>

#include <benchmark/benchmark.h>

#include <terminal/emulator/terminal.h>

#include "../bridge_peers.h"

namespace nerim::bench {
namespace {

constexpr std::size_t corpusBytes = 50 * 1000 * 1000;
constexpr std::size_t chunkBytes = 64 * 1024; // what one output event carries at most

// Lines of coloured words, as a build log would print them.
std::string corpus() {
    std::string text;
    text.reserve(corpusBytes);
    std::mt19937 random(11);
    std::uniform_int_distribution<int> letter('a', 'z');
    std::uniform_int_distribution<int> colour(31, 37);
    while (text.size() < corpusBytes) {
        text += "\x1b[" + std::to_string(colour(random)) + "m";
        for (int i = 0; i < 60; ++i) {
            text += static_cast<char>(letter(random));
        }
        text += "\x1b[0m\r\n";
    }
    text.resize(corpusBytes);
    return text;
}

template <class Feed>
double secondsToFeed(const std::string& bytes, Feed feed) {
    QElapsedTimer clock;
    clock.start();
    for (std::size_t at = 0; at < bytes.size(); at += chunkBytes) {
        feed(std::string_view(bytes).substr(at, chunkBytes));
    }
    return static_cast<double>(clock.nsecsElapsed()) / 1e9;
}

void BM_ParkedTerminalOutput(benchmark::State& state) {
    BridgePeers peers;
    auto bridge = peers.addTerminal();
    peers.surface().showBridge(bridge);
    peers.showWindow();
    peers.surface().parkAll();
    QCoreApplication::processEvents();
    const std::string bytes = corpus();
    brisel::Terminal& shown = bridge->terminalView().emulator();
    // Each round feeds both in turn; the best round of each counts, so that a loaded machine
    // slows neither side alone.
    double direct = 1e9;
    double parked = 1e9;
    for (auto _ : state) {
        brisel::TerminalOptions options = brisel::TerminalOptions::defaultOptions();
        options.cols = shown.cols();
        options.rows = shown.rows();
        brisel::Terminal plain(std::weak_ptr<brisel::TerminalDelegate>(), options);
        // The order alternates between rounds: neither side always runs on a warm cache.
        const auto feedPlain = [&] {
            direct = std::min(
                direct, secondsToFeed(bytes, [&](std::string_view chunk) { plain.feed(chunk); }));
        };
        if (state.iterations() % 2 == 0) {
            feedPlain();
        }
        const double seconds =
            secondsToFeed(bytes, [&](std::string_view chunk) { bridge->writeOutput(chunk); });
        QCoreApplication::processEvents();
        parked = std::min(parked, seconds);
        if (state.iterations() % 2 == 1) {
            feedPlain();
        }
        state.SetIterationTime(seconds);
    }
    const double megabytes = static_cast<double>(corpusBytes) / 1e6;
    state.counters["parked_MB/s"] = megabytes / parked;
    state.counters["emulator_MB/s"] = megabytes / direct;
    state.counters["ratio"] = direct / parked;
    state.counters["goal_ratio"] = 0.9;
}

BENCHMARK(BM_ParkedTerminalOutput)->UseManualTime()->Iterations(12)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace nerim::bench
