#pragma once
// Two throughputs over the same bytes in one run: the measured one, whose seconds are each
// iteration's time, and the yardstick it is judged against, each summed over the iterations.
// Header-only.
#include <cstddef>
#include <cstdint>
#include <string>

#include <benchmark/benchmark.h>

namespace nerim::bench {

class ThroughputPair {
public:
    ThroughputPair(benchmark::State& state, std::size_t bytes) : state_(state), bytes_(bytes) {}

    void add(double measuredSeconds, double yardstickSeconds) {
        state_.SetIterationTime(measuredSeconds);
        measured_ += measuredSeconds;
        yardstick_ += yardstickSeconds;
    }

    // "<measured>_MB/s", "<yardstick>_MB/s", "ratio" (the yardstick's seconds over the measured
    // ones: above 1 where the measured side is faster) and the bytes processed.
    void report(const std::string& measured, const std::string& yardstick) {
        const double megabytes =
            static_cast<double>(bytes_) / 1e6 * static_cast<double>(state_.iterations());
        state_.counters[measured + "_MB/s"] = megabytes / measured_;
        state_.counters[yardstick + "_MB/s"] = megabytes / yardstick_;
        state_.counters["ratio"] = yardstick_ / measured_;
        state_.SetBytesProcessed(static_cast<std::int64_t>(bytes_) * state_.iterations());
    }

private:
    benchmark::State& state_;
    std::size_t bytes_;
    double measured_ = 0;
    double yardstick_ = 0;
};

} // namespace nerim::bench
