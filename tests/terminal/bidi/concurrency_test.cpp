// Callers on distinct terminals, each on its own thread, share the process-wide caches. Run
// under ThreadSanitizer with the tsan label.
#include <thread>

#include <gtest/gtest.h>

#include "bidi_screen.h"

namespace brisel::testing {
namespace {

TEST(ConcurrentCallers, DistinctBuffersShareTheCachesSafely) {
    constexpr int threads = 4;
    std::vector<std::thread> workers;
    workers.reserve(threads);
    std::vector<int> laidOut(threads, 0);
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([t, &laidOut] {
            BidiScreen s({.cols = 20, .rows = 4});
            for (int i = 0; i < 300; ++i) {
                // Shared text hits the other threads' content entries; the counter makes new
                // ones, so the caches also fill and empty while the others read.
                s.feed(CSI "1;1H" CSI "2K"
                           "שלום עולם 42");
                s.feed(CSI "2;1H" CSI "2K"
                           "مرحبا " +
                       std::to_string(t * 1000 + i));
                for (int row = 0; row < 2; ++row) {
                    if (s.layout(s.bufferRow(row)).has_value()) {
                        ++laidOut[static_cast<std::size_t>(t)];
                    }
                }
                (void)TerminalBidi::cacheCounts();
            }
        });
    }
    for (std::thread& worker : workers) {
        worker.join();
    }
    for (int t = 0; t < threads; ++t) {
        EXPECT_EQ(laidOut[static_cast<std::size_t>(t)], 600) << "thread " << t;
    }
}

} // namespace
} // namespace brisel::testing
