// Screen model figures for a 200-column buffer with 10,000 lines of scrollback: printing an
// ASCII run into the buffer, recycling the oldest line of a full ring, and reflowing the full
// scrollback from 200 to 120 columns and back (goal: each under one 60 Hz frame, 16.7 ms).

#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

// The stand-in terminal of the model's tests: it scrolls the buffer the way the terminal does.
#include "../../tests/terminal/model/stub_buffer_owner.h"

namespace brisel {
namespace {

constexpr int cols = 200;
constexpr int rows = 50;
constexpr std::int64_t scrollback = 10'000;

struct Screen {
    Screen() : buffer(std::make_unique<Buffer>(cols, rows, 8, scrollback)), owner(*buffer) {
        buffer->fillViewportRows();
        owner.modes().wraparound = true;
    }
    std::unique_ptr<Buffer> buffer;
    test::StubBufferOwner owner;

    void newline() {
        buffer->setX(0);
        if (buffer->y() == buffer->scrollBottom()) {
            owner.scroll(IsWrapped::no);
        } else {
            buffer->setY(buffer->y() + 1);
        }
    }

    void print(const std::vector<std::uint8_t>& bytes) {
        int done = 0;
        const int n = static_cast<int>(bytes.size());
        while (done < n) {
            const int k = buffer->printAsciiRun(bytes, done, n, Attribute{}, owner);
            if (k == 0) {
                break;
            }
            done += k;
        }
    }
};

std::vector<std::uint8_t> asciiText(std::size_t length, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> printable(0x20, 0x7e);
    std::vector<std::uint8_t> bytes(length);
    for (auto& b : bytes) {
        b = static_cast<std::uint8_t>(printable(rng));
    }
    return bytes;
}

// A full scrollback of logical lines from empty to 400 characters, so that about half wrap
// at 200 columns and more at 120.
void fillScrollback(Screen& screen) {
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> length(0, 400);
    const auto text = asciiText(400, 11);
    while (screen.buffer->lines().count() < screen.buffer->lines().maxLength() ||
           screen.buffer->y() < rows - 1) {
        const int n = length(rng);
        screen.print(std::vector<std::uint8_t>(text.begin(), text.begin() + n));
        screen.newline();
    }
}

void BM_PrintAsciiRun(benchmark::State& state) {
    Screen screen;
    fillScrollback(screen);
    // One megabyte of output in lines of 80 characters, as a build log prints.
    std::vector<std::vector<std::uint8_t>> lines;
    lines.reserve(64);
    for (int i = 0; i < 64; ++i) {
        lines.push_back(asciiText(80, static_cast<std::uint32_t>(i)));
    }
    std::size_t bytes = 0;
    std::size_t next = 0;
    for (auto _ : state) {
        for (int i = 0; i < 1024; ++i) {
            const auto& line = lines[next++ % lines.size()];
            screen.print(line);
            screen.newline();
            bytes += line.size() + 1;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    state.SetLabel("200 cols, full 10,000-line scrollback, 80-byte lines");
}
BENCHMARK(BM_PrintAsciiRun)->Unit(benchmark::kMicrosecond);

void BM_PrintAsciiRunFullRows(benchmark::State& state) {
    Screen screen;
    fillScrollback(screen);
    const auto text = asciiText(64 * 1024, 3);
    for (auto _ : state) {
        screen.print(text);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(text.size()));
    state.SetLabel("200 cols, full scrollback, one 64 KiB run wrapping every row");
}
BENCHMARK(BM_PrintAsciiRunFullRows)->Unit(benchmark::kMicrosecond);

void BM_RecycleOldest(benchmark::State& state) {
    Screen screen;
    fillScrollback(screen);
    auto& ring = screen.buffer->lines();
    for (auto _ : state) {
        ring.recycleOldest(Attribute{});
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel("one 200-cell line of a full 10,050-line ring");
}
BENCHMARK(BM_RecycleOldest);

void BM_ReflowNarrowAndWiden(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    double narrowMs = 0;
    double widenMs = 0;
    double lines = 0;
    for (auto _ : state) {
        // Each round starts from a full scrollback: narrowing a full ring drops its oldest
        // lines, so a second round on the same buffer would have less to do.
        state.PauseTiming();
        auto screen = std::make_unique<Screen>();
        fillScrollback(*screen);
        lines = static_cast<double>(screen->buffer->lines().count());
        state.ResumeTiming();
        const auto t0 = Clock::now();
        screen->buffer->resize(120, rows);
        const auto t1 = Clock::now();
        screen->buffer->resize(cols, rows);
        const auto t2 = Clock::now();
        narrowMs += std::chrono::duration<double, std::milli>(t1 - t0).count();
        widenMs += std::chrono::duration<double, std::milli>(t2 - t1).count();
        state.PauseTiming();
        screen.reset();
        state.ResumeTiming();
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["narrow_to_120_ms"] = narrowMs / n;
    state.counters["widen_to_200_ms"] = widenMs / n;
    state.counters["goal_ms"] = 16.7;
    state.counters["lines"] = lines;
    state.SetLabel("200 -> 120 -> 200 columns, full ring of 10,050 lines");
}
BENCHMARK(BM_ReflowNarrowAndWiden)->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace
} // namespace brisel

BENCHMARK_MAIN();
