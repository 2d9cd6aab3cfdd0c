// Throughput of `cat` of a 100 MiB text file in a local shell view that is hidden (a tab in the
// background), against the headless terminal on the same file in the same run: a hidden tab
// must cost no drawing. Goal: at least 90% of the headless throughput (ratio >= 0.9).
// Run it under tools/test-env (a display and the pinned fonts).
#include <QApplication>
#include <fstream>
#include <random>

#include <benchmark/benchmark.h>

#include <support/scratch_folder.h>

#include "cat_runs.h"

namespace nerim::bench {
namespace {

constexpr std::size_t corpusBytes = 100 * 1024 * 1024;

QApplication& app() {
    static int argc = 1;
    static char name[] = "bench_local_shell";
    static char* argv[] = {name, nullptr};
    static QApplication application(argc, argv);
    return application;
}

// Lines of words of 1 to 12 letters, in a private folder.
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
    std::string path() const { return path_.string(); }

private:
    test::ScratchFolder folder_{"nerim-local-shell-bench"};
    std::filesystem::path path_ = folder_ / "corpus.txt";
};

void BM_HiddenLocalShellCat(benchmark::State& state) {
    app();
    const Corpus corpus;
    double headless = 0;
    double hidden = 0;
    for (auto _ : state) {
        const double headlessSeconds = headlessCatSeconds(corpus.path());
        const double hiddenSeconds = hiddenViewCatSeconds(corpus.path());
        state.SetIterationTime(hiddenSeconds);
        headless += headlessSeconds;
        hidden += hiddenSeconds;
    }
    const double megabytes =
        static_cast<double>(corpusBytes) / 1e6 * static_cast<double>(state.iterations());
    state.counters["hidden_view_MB/s"] = megabytes / hidden;
    state.counters["headless_MB/s"] = megabytes / headless;
    state.counters["ratio"] = headless / hidden;
    state.SetBytesProcessed(static_cast<std::int64_t>(corpusBytes) * state.iterations());
}

BENCHMARK(BM_HiddenLocalShellCat)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace nerim::bench
