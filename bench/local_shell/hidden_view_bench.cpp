// Throughput of `cat` of a 100 MiB text file in a local shell view that is hidden (a tab in the
// background), against the headless terminal on the same file in the same run: a hidden tab
// must cost no drawing. Goal: at least 90% of the headless throughput (ratio >= 0.9).
// Run it under tools/test-env (a display and the pinned fonts).
#include <QApplication>

#include <benchmark/benchmark.h>

#include "../common/bench_application.h"
#include "../common/throughput_pair.h"
#include "../common/word_corpus.h"
#include "cat_runs.h"

namespace nerim::bench {
namespace {

constexpr std::size_t corpusBytes = 100 * 1024 * 1024;

QApplication& app() {
    return nerim::bench::benchApplication("bench_local_shell");
}

void BM_HiddenLocalShellCat(benchmark::State& state) {
    app();
    const WordCorpus corpus("nerim-local-shell-bench", corpusBytes);
    ThroughputPair pair(state, corpusBytes);
    for (auto _ : state) {
        const double headlessSeconds = headlessCatSeconds(corpus.path().string());
        const double hiddenSeconds = hiddenViewCatSeconds(corpus.path().string());
        pair.add(hiddenSeconds, headlessSeconds);
    }
    pair.report("hidden_view", "headless");
}

BENCHMARK(BM_HiddenLocalShellCat)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace nerim::bench
