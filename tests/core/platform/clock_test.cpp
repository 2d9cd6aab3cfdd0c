/*
 * Checks sleeping on real and fake clocks. The first two tests measure real time around short
 * sleeps; the others spawn tasks that sleep on a fake clock, wait until the sleeps are registered,
 * and then advance the time or cancel the task. That order matters, because a relative sleep begun
 * after an advance would count from the later time.
 */
#include <atomic>
#include <chrono>
#include <vector>

#include <gtest/gtest.h>

#include <core/platform/core_context.h>
#include <core/platform/fake_clock.h>
#include <core/platform/task.h>

#include "run_sync.h"

namespace nerim {
namespace {

using namespace std::chrono_literals;
using testing::runSync;

TEST(ClockTest, SystemClocksSleepUntilTheirDeadline) {
    CoreContext core;
    const auto continuousStart = core.continuousClock().now();
    const auto suspendingStart = core.suspendingClock().now();
    runSync(core.executor(), [&]() -> asio::awaitable<void> {
        co_await core.continuousClock().sleep(30ms);
        co_await core.suspendingClock().sleep(30ms);
    });
    // The sleeps run one after the other, so both clocks have to show at least 30 + 30 = 60 ms.
    EXPECT_GE(core.continuousClock().now() - continuousStart, 60ms);
    EXPECT_GE(core.suspendingClock().now() - suspendingStart, 60ms);
    // The boot-time clock has counted at least as long as the monotonic one since boot.
    EXPECT_GE(core.continuousClock().now().sinceOrigin(),
              core.suspendingClock().now().sinceOrigin() - 1ms);
}

TEST(ClockTest, ADeadlineInThePastReturnsAtOnce) {
    CoreContext core;
    const auto& clock = core.continuousClock();
    const auto start = std::chrono::steady_clock::now();
    runSync(core.executor(), [&]() -> asio::awaitable<void> {
        co_await clock.sleepUntil(clock.now() - 1s);
        co_await clock.sleep(0s);
    });
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
}

// The deadlines the application uses, tested without sleeping.
TEST(ClockTest, FakeClockWakesEachSleeperAtItsDeadline) {
    CoreContext core;
    FakeContinuousClock clock;
    const auto start = clock.now();
    std::vector<std::chrono::seconds> deadlines{60s, 5s, 30s, 15s};
    std::vector<Task<std::chrono::nanoseconds>> sleepers;
    sleepers.reserve(deadlines.size());
    for (auto deadline : deadlines) {
        sleepers.push_back(Task<std::chrono::nanoseconds>::spawn(
            core.executor(),
            [&clock, start, deadline]() -> asio::awaitable<std::chrono::nanoseconds> {
                co_await clock.sleep(deadline);
                co_return clock.now() - start;
            }));
    }
    ASSERT_TRUE(clock.waitForSleepers(4));
    // At 14 s the 5 s sleeper has gone and three remain; at 15 s the one due exactly then goes
    // too; at 60 s the last two go.
    clock.advance(14s);
    EXPECT_EQ(clock.sleeperCount(), 3u);
    clock.advance(1s);
    EXPECT_EQ(clock.sleeperCount(), 2u);
    clock.advance(45s);
    EXPECT_EQ(clock.sleeperCount(), 0u);
    for (std::size_t i = 0; i < sleepers.size(); ++i) {
        const auto& sleeper = sleepers[i];
        // A sleeper reads the clock once it runs again, when the test may have advanced it
        // further, so the reading can exceed its deadline but not fall short.
        EXPECT_GE(runSync(core.executor(), [sleeper] { return sleeper.value(); }), deadlines[i]);
    }
}

TEST(ClockTest, CancellingAFakeSleepRemovesTheSleeper) {
    CoreContext core;
    FakeSuspendingClock clock;
    auto sleeper = Task<void>::spawn(core.executor(),
                                     [&]() -> asio::awaitable<void> { co_await clock.sleep(60s); });
    ASSERT_TRUE(clock.waitForSleepers(1));
    sleeper.cancel();
    // Awaiting the task first lets the cancelled sleep unwind before the count is read.
    EXPECT_THROW(runSync(core.executor(), [sleeper] { return sleeper.value(); }),
                 CancellationError);
    EXPECT_EQ(clock.sleeperCount(), 0u);
}

} // namespace
} // namespace nerim
