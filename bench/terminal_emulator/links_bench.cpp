// Cost of a link lookup under the pointer (the view asks on every move) and of a prompt click:
// on an ordinary row, and on the hostile inputs whose cost the lookups bound (a line wrapped
// over thousands of rows, thousands of program-broken rows that all join, a prompt kept armed
// over the whole history). Prints the time per lookup.
#include <string>

#include <benchmark/benchmark.h>

#include <terminal/emulator/terminal.h>

namespace {

using brisel::Terminal;

// Without a delegate: the click's bytes are built and then dropped.
std::unique_ptr<Terminal> makeTerminal() {
    brisel::TerminalOptions options;
    options.cols = 80;
    options.rows = 24;
    options.scrollback = 20000;
    return std::make_unique<Terminal>(std::weak_ptr<brisel::TerminalDelegate>(), options);
}

// Rows that end before the last fifth of the screen: each is a logical line of its own.
std::string shortRows() {
    std::string out;
    for (int i = 0; i < 40; ++i) {
        out += "-rw-r--r-- 1 user 06:10 https://example.com/page.html\r\n";
    }
    return out;
}

// Full-width rows ending in a URL: the soft-wrap test joins each to the next.
std::string fullWidthRows() {
    std::string out;
    for (int i = 0; i < 40; ++i) {
        out +=
            "drwxr-xr-x  2 user user 4096 Dec 19 06:10 see https://example.com/docs/page.html\r\n";
    }
    return out;
}

std::string wrappedHostile() {
    std::string out;
    for (int i = 0; i < 300000; ++i) {
        out += "a-";
    }
    return out;
}

std::string joinedHostile() {
    std::string out;
    for (int i = 0; i < 4000; ++i) {
        out += "https://" + std::string(72, 'a') + "\r\n";
    }
    return out;
}

void lookup(benchmark::State& state, const std::string& output) {
    auto terminal = makeTerminal();
    terminal->feed(output);
    const std::int64_t row = terminal->buffer().yBase() + terminal->buffer().y() - 1;
    for (auto _ : state) {
        auto link = terminal->linkAt(brisel::LinkLookupLocation::buffer({40, row}),
                                     brisel::LinkLookupMode::explicitAndImplicit);
        benchmark::DoNotOptimize(link);
    }
}

void BM_LinkLookupShortRows(benchmark::State& state) {
    lookup(state, shortRows());
}
void BM_LinkLookupFullWidthRowsThatJoin(benchmark::State& state) {
    lookup(state, fullWidthRows());
}
void BM_LinkLookupLineWrappedOver7500Rows(benchmark::State& state) {
    lookup(state, wrappedHostile());
}
void BM_LinkLookup4000JoinedRows(benchmark::State& state) {
    lookup(state, joinedHostile());
}

void BM_PromptClickOnAPromptArmedOver10000Rows(benchmark::State& state) {
    auto terminal = makeTerminal();
    terminal->feed("\x1b]133;A;cl=m\x1b\\$ \x1b]133;B\x1b\\");
    for (int i = 0; i < 10000; ++i) {
        terminal->feed("line\r\n");
    }
    terminal->feed("last");
    const std::int64_t row = terminal->buffer().yBase() + terminal->buffer().y();
    const brisel::SemanticPromptPointerSnapshot click{false, false, 1, true};
    for (auto _ : state) {
        benchmark::DoNotOptimize(terminal->handleSemanticClick(1, row, {}, click));
    }
}

BENCHMARK(BM_LinkLookupShortRows);
BENCHMARK(BM_LinkLookupFullWidthRowsThatJoin);
BENCHMARK(BM_LinkLookupLineWrappedOver7500Rows);
BENCHMARK(BM_LinkLookup4000JoinedRows);
BENCHMARK(BM_PromptClickOnAPromptArmedOver10000Rows);

} // namespace
