// Search figures over a scrollback of 10,000 lines of 200 columns: every match of a plain term
// and of a regular expression (goal under 50 ms each, read as instant), and one find-next step
// to a match 5,000 lines further down with a warm line cache (goal under 1 ms) and after new
// output dropped the cache (goal under 50 ms).

#include <random>
#include <string>

#include <benchmark/benchmark.h>

#include <terminal/emulator/search_service.h>
#include <terminal/emulator/terminal.h>

namespace brisel {
namespace {

constexpr int cols = 200;
constexpr int rows = 50;
constexpr int lines = 10'000;

class NoDelegate : public TerminalDelegate {
public:
    void sendReply(Terminal&, ByteSpan) override {}
    void currentDirectoryChanged(Terminal&) override {}
    void makeImageFromPixels(Terminal&, Bytes, int, int) override {}
};

/// Words of lower-case letters; "needle7" on every 100th line, "marker" on lines 2,000 and
/// 7,000 only.
struct Scrollback {
    Scrollback() {
        TerminalOptions options;
        options.cols = cols;
        options.rows = rows;
        options.scrollback = lines;
        terminal = std::make_unique<Terminal>(delegate, std::move(options));
        std::mt19937 rng(3);
        std::uniform_int_distribution<int> letter('a', 'z');
        std::uniform_int_distribution<int> wordLength(2, 9);
        std::string output;
        for (int line = 0; line < lines; ++line) {
            std::string text;
            if (line % 100 == 50) {
                text += "needle7 ";
            }
            if (line == 2000 || line == 7000) {
                text += "marker ";
            }
            while (text.size() < cols - 10) {
                for (int n = wordLength(rng); n > 0; --n) {
                    text.push_back(static_cast<char>(letter(rng)));
                }
                text.push_back(' ');
            }
            output += text + "\r\n";
        }
        terminal->feed(output);
        search = std::make_unique<SearchService>(*terminal);
    }
    std::shared_ptr<NoDelegate> delegate = std::make_shared<NoDelegate>();
    std::unique_ptr<Terminal> terminal;
    std::unique_ptr<SearchService> search;
};

Scrollback& scrollback() {
    static Scrollback shared; // built once: the feed takes longer than the figures
    return shared;
}

void findAll(benchmark::State& state, const char* term, SearchOptions options) {
    Scrollback& s = scrollback();
    std::size_t found = 0;
    for (auto _ : state) {
        s.search->invalidateCache(); // as after new output: every line is built again
        found = s.search->findAll(term, options, 100'000).size();
        benchmark::DoNotOptimize(found);
    }
    state.counters["matches"] = static_cast<double>(found);
    state.SetLabel("goal under 50 ms");
}

void BM_FindAllPlain(benchmark::State& state) {
    findAll(state, "needle7", {});
}
BENCHMARK(BM_FindAllPlain)->Unit(benchmark::kMillisecond);

void BM_FindAllRegex(benchmark::State& state) {
    findAll(state, "ne+dle[0-9]", {false, true, false});
}
BENCHMARK(BM_FindAllRegex)->Unit(benchmark::kMillisecond);

/// From the first marker to the second, 5,000 lines on.
void findNextStep(benchmark::State& state, bool warm) {
    Scrollback& s = scrollback();
    s.search->reset();
    const auto first = s.search->findNext("marker", {});
    const SearchSelection from{{first->col, first->row},
                               SearchService::endOf(*first, s.terminal->cols())};
    std::int64_t reached = 0;
    for (auto _ : state) {
        if (!warm) {
            s.search->invalidateCache();
        }
        s.search->setLastSelection(from);
        reached = s.search->findNext("marker", {})->row;
        benchmark::DoNotOptimize(reached);
    }
    state.counters["rows_walked"] = static_cast<double>(reached - first->row);
    state.SetLabel(warm ? "goal under 1 ms" : "goal under 50 ms");
}

void BM_FindNextWarm(benchmark::State& state) {
    findNextStep(state, true);
}
BENCHMARK(BM_FindNextWarm)->Unit(benchmark::kMicrosecond);

void BM_FindNextAfterOutput(benchmark::State& state) {
    findNextStep(state, false);
}
BENCHMARK(BM_FindNextAfterOutput)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace brisel

BENCHMARK_MAIN();
