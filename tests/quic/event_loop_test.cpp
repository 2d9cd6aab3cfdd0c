// A worker's sleep around the results it reports: having reported one, it stays awake for a
// short while and takes the caller's answer without a wake-up; with nothing reported, or once
// the window has passed, it sleeps.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>

#include <event_loop.h>
#include <gtest/gtest.h>

namespace nerim::quic {
namespace {

using namespace std::chrono_literals;

void count_result(void* context, std::int32_t, std::uint64_t, const std::uint8_t*, std::size_t) {
    static_cast<std::atomic<int>*>(context)->fetch_add(1);
}

// Posts `rounds` handlers, each as soon as the previous one has run (the caller spins, so it
// answers within microseconds); with `report`, each handler reports a result. The worker's
// sleeps meanwhile.
std::uint64_t sleeps_over_rounds(EventLoop& loop, int rounds, bool report) {
    std::atomic<int> done{0};
    const std::uint64_t before = loop.blocking_waits();
    for (int round = 0; round < rounds; ++round) {
        loop.post([&loop, &done, report] {
            if (report) {
                loop.deliver(Delivery{CallbackGuard(&done, &count_result), 0, 0, {}});
            } else {
                done.fetch_add(1);
            }
        });
        while (done.load() <= round) {
        }
    }
    return loop.blocking_waits() - before;
}

TEST(EventLoop, AWorkerThatReportedTakesTheNextCallAwake) {
    // A loop of its own, free of the connections of other tests; like the runtime's workers it
    // is never destroyed.
    static EventLoop& loop = *std::make_unique<EventLoop>().release();
    constexpr int rounds = 200;
    // Without a report every post finds the worker asleep, or on its way to sleep.
    EXPECT_GE(sleeps_over_rounds(loop, rounds, false), static_cast<std::uint64_t>(rounds - 1));
    // After a report it is still awake; a caller held up by the scheduler may miss the window
    // now and then.
    EXPECT_LT(sleeps_over_rounds(loop, rounds, true), static_cast<std::uint64_t>(rounds / 4));
    // Once the window has passed it sleeps.
    const std::uint64_t before = loop.blocking_waits();
    std::this_thread::sleep_for(20ms);
    EXPECT_GT(loop.blocking_waits(), before);
}

} // namespace
} // namespace nerim::quic
