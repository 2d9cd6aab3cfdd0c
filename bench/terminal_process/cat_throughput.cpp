// Throughput of `cat` of a 100 MiB text file through the headless terminal (pseudo-terminal,
// local process, emulator), and in the same run through a bare pseudo-terminal reader that
// throws the bytes away: the physical limit of the pseudo-terminal. Goal: at least half of it.

#include <chrono>

#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <terminal/process/headless_terminal.h>
#include <terminal/process/pseudo_terminal_helpers.h>
#include <terminal/process/run_loop_executor.h>

#include "../common/throughput_pair.h"
#include "../common/word_corpus.h"

namespace brisel {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t corpusBytes = 100 * 1024 * 1024;

const nerim::bench::WordCorpus& corpus() {
    static const nerim::bench::WordCorpus instance("brisel-bench", corpusBytes);
    return instance;
}

double barePseudoTerminalSeconds(const std::string& path) {
    const auto start = Clock::now();
    ForkedChild child = PseudoTerminalHelpers::fork("/bin/cat", {"cat", path}, {}, std::nullopt,
                                                    WindowSize{25, 80, 640, 400});
    std::vector<char> buffer(LocalProcess::readSize);
    while (::read(child.masterFd.get(), buffer.data(), buffer.size()) > 0) {
    }
    ::waitpid(child.pid, nullptr, 0);
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double headlessTerminalSeconds(const std::string& path) {
    auto executor = std::make_shared<RunLoopExecutor>();
    bool ended = false;
    TerminalOptions options = TerminalOptions::defaultOptions();
    options.cols = 80;
    options.rows = 25;
    const auto start = Clock::now();
    auto headless =
        HeadlessTerminal::create(executor, options, [&](const ProcessExit&) { ended = true; });
    headless->process().startProcess("/bin/cat", {path});
    executor->runUntil([&] { return ended; }, std::chrono::minutes(10));
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void BM_CatOf100MiB(benchmark::State& state) {
    const std::string path = corpus().path();
    nerim::bench::ThroughputPair pair(state, corpusBytes);
    for (auto _ : state) {
        const double bareSeconds = barePseudoTerminalSeconds(path);
        const double headlessSeconds = headlessTerminalSeconds(path);
        pair.add(headlessSeconds, bareSeconds);
    }
    pair.report("headless", "bare_pty");
}

BENCHMARK(BM_CatOf100MiB)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace brisel
