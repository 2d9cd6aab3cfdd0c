// Throughput of `cat` of a 100 MiB text file through the headless terminal (pseudo-terminal,
// local process, emulator), and in the same run through a bare pseudo-terminal reader that
// throws the bytes away: the physical limit of the pseudo-terminal. Goal: at least half of it.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>

#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <support/scratch_folder.h>
#include <terminal/process/headless_terminal.h>
#include <terminal/process/pseudo_terminal_helpers.h>
#include <terminal/process/run_loop_executor.h>

namespace brisel {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t corpusBytes = 100 * 1024 * 1024;

// Lines of words of 1 to 80 columns and more, so that some wrap; in a private folder.
class Corpus {
public:
    Corpus() {
        std::ofstream out(path_, std::ios::binary);
        std::mt19937 random(7);
        std::uniform_int_distribution<int> wordLength(1, 12);
        std::uniform_int_distribution<int> wordsPerLine(1, 16);
        std::uniform_int_distribution<int> letter('a', 'z');
        std::string line;
        for (std::size_t written = 0; written < corpusBytes;) {
            line.clear();
            for (int w = wordsPerLine(random); w > 0; --w) {
                for (int c = wordLength(random); c > 0; --c) {
                    line += static_cast<char>(letter(random));
                }
                line += ' ';
            }
            line.back() = '\n';
            line.resize(std::min(line.size(), corpusBytes - written));
            out << line;
            written += line.size();
        }
    }

    const std::filesystem::path& path() const { return path_; }

private:
    nerim::test::ScratchFolder folder_{"brisel-bench"};
    std::filesystem::path path_ = folder_ / "corpus.txt";
};

const Corpus& corpus() {
    static const Corpus instance;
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
    double bare = 0;
    double headless = 0;
    for (auto _ : state) {
        const double bareSeconds = barePseudoTerminalSeconds(path);
        const double headlessSeconds = headlessTerminalSeconds(path);
        state.SetIterationTime(headlessSeconds);
        bare += bareSeconds;
        headless += headlessSeconds;
    }
    const double megabytes =
        static_cast<double>(corpusBytes) / 1e6 * static_cast<double>(state.iterations());
    state.counters["headless_MB/s"] = megabytes / headless;
    state.counters["bare_pty_MB/s"] = megabytes / bare;
    state.counters["ratio"] = bare / headless;
    state.SetBytesProcessed(static_cast<std::int64_t>(corpusBytes) * state.iterations());
}

BENCHMARK(BM_CatOf100MiB)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace brisel
