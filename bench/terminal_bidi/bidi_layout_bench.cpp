// The bidirectional layout of a whole 200x60 screen, row by row as the drawing side asks for
// it: all-Latin rows (one scan and a cache hit each; goal under 0.1 ms), Arabic and Hebrew
// paragraphs cold (goal under 8 ms, half a 60 Hz frame) and warm (goal under 0.3 ms), and the
// same paragraphs after a one-line scroll (content-cache hits). Each figure is one screen; the
// goal is printed beside it as goal_ms.
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include <terminal/bidi/terminal_bidi.h>
#include <terminal/emulator/terminal.h>

namespace {

using brisel::FontSetSerial;
using brisel::Terminal;
using brisel::TerminalBidi;

constexpr int cols = 200;
constexpr int rows = 60;

// No scrollback: a scroll renumbers every row, as a full scroll-back ring does.
std::unique_ptr<Terminal> makeTerminal(const std::string& output) {
    brisel::TerminalOptions options;
    options.cols = cols;
    options.rows = rows;
    options.scrollback = 0;
    auto terminal = std::make_unique<Terminal>(std::weak_ptr<brisel::TerminalDelegate>(), options);
    terminal->feed(output);
    return terminal;
}

std::string latinScreen() {
    std::string out;
    for (int r = 0; r < rows; ++r) {
        out += "drwxr-xr-x  2 user user 4096 Dec 19 06:10 build-" + std::to_string(r) +
               " and some more ordinary left-to-right words to fill the row\r\n";
    }
    return out;
}

// Paragraphs of two to three wrapped rows: Hebrew and Arabic words, digits, brackets and Latin.
std::string rightToLeftScreen() {
    const std::string words[] = {"שלום",  "עולם", "مرحبا", "بالعالم", "(123)", "test",
                                 "כתובת", "ريال", "42.5%", "[אבג]",   "نص",    "mixed"};
    std::string out;
    for (int p = 0; p < 26; ++p) {
        std::string paragraph;
        for (int w = 0; static_cast<int>(paragraph.size()) < 700; ++w) {
            paragraph += words[(p * 5 + w) % 12] + " ";
        }
        out += paragraph + std::to_string(p) + "\r\n";
    }
    return out;
}

void layOutScreen(const Terminal& terminal, FontSetSerial font) {
    const brisel::ScreenReader screen = terminal.screen();
    for (int r = 0; r < rows; ++r) {
        const std::int64_t row = screen.row(r).bufferRow.value();
        benchmark::DoNotOptimize(TerminalBidi::paragraphLayout(row, screen, cols, font));
    }
}

void BM_AllLatinRows(benchmark::State& state) {
    const auto terminal = makeTerminal(latinScreen());
    layOutScreen(*terminal, FontSetSerial{1});
    for (auto _ : state) {
        layOutScreen(*terminal, FontSetSerial{1});
    }
    state.counters["goal_ms"] = 0.1;
}

void BM_RightToLeftParagraphsCold(benchmark::State& state) {
    const auto terminal = makeTerminal(rightToLeftScreen());
    // A font set never seen before misses both caches: extraction, shaping and reordering.
    std::uint64_t font = 1000;
    for (auto _ : state) {
        layOutScreen(*terminal, FontSetSerial{++font});
    }
    state.counters["goal_ms"] = 8;
}

void BM_RightToLeftParagraphsWarm(benchmark::State& state) {
    const auto terminal = makeTerminal(rightToLeftScreen());
    layOutScreen(*terminal, FontSetSerial{2});
    for (auto _ : state) {
        layOutScreen(*terminal, FontSetSerial{2});
    }
    state.counters["goal_ms"] = 0.3;
}

void BM_RightToLeftParagraphsAfterScroll(benchmark::State& state) {
    const std::string output = rightToLeftScreen();
    const auto terminal = makeTerminal(output);
    std::uint64_t hits = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // The screen drawn once, then one line up: every row is renumbered, the paragraphs'
        // text stays (the top one loses a row, a blank row comes in).
        terminal->feed("\x1b"
                       "c" +
                       output);
        layOutScreen(*terminal, FontSetSerial{3});
        terminal->feed("\n");
        const std::uint64_t before = TerminalBidi::cacheCounts().contentHits;
        state.ResumeTiming();
        layOutScreen(*terminal, FontSetSerial{3});
        state.PauseTiming();
        hits += TerminalBidi::cacheCounts().contentHits - before;
        state.ResumeTiming();
    }
    state.counters["content_hits_per_screen"] =
        static_cast<double>(hits) / static_cast<double>(state.iterations());
}

BENCHMARK(BM_AllLatinRows)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RightToLeftParagraphsCold)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RightToLeftParagraphsWarm)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RightToLeftParagraphsAfterScroll)->Unit(benchmark::kMillisecond);

} // namespace
