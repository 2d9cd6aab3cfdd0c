// Importing a remote state of 4,096 rows: unchanged, every row's storage object is the same as
// last time, so the import hands the lines it installed last time over to the new screens.
// Figures: a cold and a warm import in a row (their times split in the counters), one warm
// import, and a frame in which the screen scrolled by one row.
#include <chrono>
#include <memory>

#include <benchmark/benchmark.h>

#include <terminal/emulator/terminal.h>

namespace brisel {
namespace {

class SilentDelegate : public TerminalDelegate {
public:
    void sendReply(Terminal&, ByteSpan) override {}
    void currentDirectoryChanged(Terminal&) override {}
    void makeImageFromPixels(Terminal&, Bytes, int, int) override {}
};

TerminalStateImport largeState(std::int64_t rowCount, std::int64_t columns) {
    TerminalStateImport state;
    state.columns = columns;
    state.rows = 50;
    for (std::int64_t r = 0; r < rowCount; ++r) {
        std::vector<TerminalStateImport::Cell> cells;
        cells.reserve(static_cast<std::size_t>(columns));
        for (std::int64_t c = 0; c < columns; ++c) {
            TerminalStateImport::Cell cell;
            cell.column = c;
            cell.grapheme = std::string(1, static_cast<char>('a' + (r + c) % 26));
            if (c % 40 == 0) {
                cell.hyperlink =
                    TerminalStateImport::Link(";https://example.com/" + std::to_string(r % 16));
            }
            cells.push_back(std::move(cell));
        }
        state.primary.rows.emplace_back(std::move(cells), r % 3 == 0);
    }
    state.primary.viewportStart = rowCount - state.rows;
    state.primary.displayViewportStart = state.primary.viewportStart;
    for (std::int64_t r = 0; r < state.rows; ++r) {
        state.alternate.rows.emplace_back(std::vector<TerminalStateImport::Cell>{}, false);
    }
    return state;
}

double millisecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

// The pair in one run: the first import into a fresh terminal builds every row, the second
// finds every row in its caches. The time is that of the pair; the counters split it.
void BM_StateImportUnchangedTwice(benchmark::State& run) {
    const auto state = largeState(4096, run.range(0));
    auto delegate = std::make_shared<SilentDelegate>();
    double first = 0;
    double second = 0;
    for (auto _ : run) {
        run.PauseTiming();
        auto terminal = std::make_unique<Terminal>(delegate, TerminalOptions{});
        run.ResumeTiming();
        auto start = std::chrono::steady_clock::now();
        terminal->applyImportedState(state); // cold: every row built
        first += millisecondsSince(start);
        start = std::chrono::steady_clock::now();
        terminal->applyImportedState(state); // warm: every row from its template
        second += millisecondsSince(start);
        run.PauseTiming();
        benchmark::DoNotOptimize(terminal->buffer());
        terminal.reset(); // keep destruction out of the time
        run.ResumeTiming();
    }
    const auto iterations = static_cast<double>(run.iterations());
    run.counters["first_ms"] = first / iterations;
    run.counters["second_ms"] = second / iterations;
}
BENCHMARK(BM_StateImportUnchangedTwice)->Arg(200)->Unit(benchmark::kMillisecond);

void BM_StateImportUnchangedWarm(benchmark::State& run) {
    const auto state = largeState(4096, run.range(0));
    auto delegate = std::make_shared<SilentDelegate>();
    Terminal terminal(delegate, TerminalOptions{});
    terminal.applyImportedState(state);
    for (auto _ : run) {
        terminal.applyImportedState(state);
        benchmark::DoNotOptimize(terminal.buffer());
    }
}
BENCHMARK(BM_StateImportUnchangedWarm)->Arg(200)->Unit(benchmark::kMillisecond);

// A frame of ordinary output: one row new at one end and one gone at the other, every other row
// found one place away from last time. Two such states take turns, so each import builds one
// row.
void BM_StateImportScrolledByOneRow(benchmark::State& run) {
    const auto state = largeState(4097, run.range(0));
    TerminalStateImport before = state;
    before.primary.rows.pop_back();
    before.primary.viewportStart -= 1;
    before.primary.displayViewportStart -= 1;
    TerminalStateImport after = state;
    after.primary.rows.erase(after.primary.rows.begin());
    after.primary.viewportStart -= 1;
    after.primary.displayViewportStart -= 1;
    auto delegate = std::make_shared<SilentDelegate>();
    Terminal terminal(delegate, TerminalOptions{});
    terminal.applyImportedState(before);
    bool scrolled = false;
    for (auto _ : run) {
        scrolled = !scrolled;
        terminal.applyImportedState(scrolled ? after : before);
        benchmark::DoNotOptimize(terminal.buffer());
    }
}
BENCHMARK(BM_StateImportScrolledByOneRow)->Arg(200)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace brisel
