// Importing an unchanged remote state: every row's storage object is the same as last time, so
// the import should copy templates rather than rebuild lines. Figures: two imports in a row
// (the first of each pair after a cold start, then warm), and one warm import.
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
                cell.hyperlink = ";https://example.com/" + std::to_string(r % 16);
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

void BM_StateImportUnchangedTwice(benchmark::State& run) {
    const auto state = largeState(4096, run.range(0));
    auto delegate = std::make_shared<SilentDelegate>();
    for (auto _ : run) {
        run.PauseTiming();
        Terminal terminal(delegate, TerminalOptions{});
        run.ResumeTiming();
        terminal.applyImportedState(state); // cold: every row built
        terminal.applyImportedState(state); // warm: every row from its template
        run.PauseTiming();
        benchmark::DoNotOptimize(terminal.buffer);
        {
            auto discard = std::move(terminal.normalBuffer); // keep destruction out of the time
        }
        run.ResumeTiming();
    }
}
BENCHMARK(BM_StateImportUnchangedTwice)->Arg(200)->Unit(benchmark::kMillisecond);

void BM_StateImportUnchangedWarm(benchmark::State& run) {
    const auto state = largeState(4096, run.range(0));
    auto delegate = std::make_shared<SilentDelegate>();
    Terminal terminal(delegate, TerminalOptions{});
    terminal.applyImportedState(state);
    for (auto _ : run) {
        terminal.applyImportedState(state);
        benchmark::DoNotOptimize(terminal.buffer);
    }
}
BENCHMARK(BM_StateImportUnchangedWarm)->Arg(200)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace brisel
