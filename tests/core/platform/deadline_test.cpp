/*
 * Races an operation against a deadline on a fake clock, so that the test decides which side wins.
 * A race is spawned as a task, the test waits until the sleeps it needs are registered, advances
 * the clock or cancels the task, and then reads the outcome through runSync. The flags in
 * PendingRequest and the number of sleepers left show whether the losing side had ended by the
 * time the race returned.
 */
#include <atomic>
#include <chrono>
#include <stdexcept>

#include <gtest/gtest.h>

#include <core/platform/core_context.h>
#include <core/platform/deadline.h>
#include <core/platform/fake_clock.h>
#include <core/platform/task.h>

#include "run_sync.h"

namespace nerim {
namespace {

using namespace std::chrono_literals;
using testing::runSync;

// A stand-in for a request that waits on its connection until it answers or is cancelled.
struct PendingRequest {
    FakeContinuousClock& clock;
    std::chrono::seconds answersAfter;
    std::atomic<bool> ended{false};
    std::atomic<bool> cancelled{false};

    asio::awaitable<int> operator()() {
        // The destructor sets the flag however the body is left, by the return or by an exception,
        // so it says that the operation is over, not that it succeeded.
        struct End {
            std::atomic<bool>& flag;
            ~End() { flag = true; }
        } end{ended};
        try {
            co_await clock.sleep(answersAfter);
        } catch (const CancellationError&) {
            cancelled = true;
            // Rethrown so that the race sees a cancelled operation instead of an answer.
            throw;
        }
        co_return 42;
    }
};

class DeadlineTest : public ::testing::Test {
protected:
    CoreContext core{ThreadCount{4}};
    FakeContinuousClock clock;
};

TEST_F(DeadlineTest, TheOperationWinsAndTheSleepingDeadlineIsCancelledAndAwaited) {
    PendingRequest request{clock, 3s};
    std::atomic<int> expiries{0};
    auto race = Task<int>::spawn(core.executor(), [&]() -> asio::awaitable<int> {
        co_return co_await withDeadline(
            clock, clock.now() + 15s, [&] { return request(); },
            [&]() -> asio::awaitable<void> {
                ++expiries;
                co_return;
            });
    });
    // The request is due at 3 s and the deadline at 15 s. With both registered, advancing by 3 s
    // wakes the request alone.
    ASSERT_TRUE(clock.waitForSleepers(2));
    clock.advance(3s);
    EXPECT_EQ(runSync(core.executor(), [race] { return race.value(); }), 42);
    EXPECT_EQ(clock.sleeperCount(), 0u) << "the deadline's sleep outlived the race";
    EXPECT_EQ(expiries, 0);
}

TEST_F(DeadlineTest, TheDeadlineWinsAndTheOperationIsCancelledAndAwaited) {
    PendingRequest request{clock, 60s};
    std::atomic<int> expiries{0};
    auto race = Task<int>::spawn(core.executor(), [&]() -> asio::awaitable<int> {
        co_return co_await withDeadline(
            clock, clock.now() + 15s, [&] { return request(); },
            [&]() -> asio::awaitable<void> {
                EXPECT_FALSE(request.ended) << "the deadline action runs before the loser ends";
                ++expiries;
                co_return;
            });
    });
    ASSERT_TRUE(clock.waitForSleepers(2));
    // The deadline at 15 s is due and the request at 60 s is not, so the request can end by
    // cancellation alone.
    clock.advance(15s);
    EXPECT_THROW(runSync(core.executor(), [race] { return race.value(); }), DeadlineExceededError);
    // The race returned only after the loser had ended.
    EXPECT_TRUE(request.ended);
    EXPECT_TRUE(request.cancelled);
    EXPECT_EQ(expiries, 1);
}

TEST_F(DeadlineTest, AnErrorOfTheOperationBeforeTheDeadlinePassesUnchanged) {
    auto race = Task<int>::spawn(core.executor(), [&]() -> asio::awaitable<int> {
        co_return co_await withDeadline(clock, clock.now() + 15s, [&]() -> asio::awaitable<int> {
            co_await clock.sleep(3s);
            throw std::runtime_error("server error");
        });
    });
    ASSERT_TRUE(clock.waitForSleepers(2));
    clock.advance(3s);
    EXPECT_THROW(runSync(core.executor(), [race] { return race.value(); }), std::runtime_error);
    EXPECT_EQ(clock.sleeperCount(), 0u);
}

TEST_F(DeadlineTest, CancellingTheCallerCancelsAndAwaitsBoth) {
    PendingRequest request{clock, 60s};
    auto race = Task<int>::spawn(core.executor(), [&]() -> asio::awaitable<int> {
        co_return co_await withDeadline(clock, clock.now() + 15s, [&] { return request(); });
    });
    ASSERT_TRUE(clock.waitForSleepers(2));
    // The clock stands still here, so the cancellation has to end both sleeps.
    race.cancel();
    EXPECT_THROW(runSync(core.executor(), [race] { return race.value(); }), CancellationError);
    EXPECT_TRUE(request.ended);
    EXPECT_EQ(clock.sleeperCount(), 0u);
}

TEST_F(DeadlineTest, ACallerCancelledBeforeTheRaceEndsItAtOnce) {
    PendingRequest request{clock, 60s};
    // The gate has a clock of its own, so its sleeper shows that the task has started but not yet
    // entered the race.
    FakeContinuousClock gate;
    auto race = Task<int>::spawn(core.executor(), [&]() -> asio::awaitable<int> {
        // Swallowing the error leaves the task cancelled, so withDeadline is called by a task
        // whose cancellation has already arrived.
        try {
            co_await gate.sleep(1s);
        } catch (const CancellationError&) {
        }
        co_return co_await withDeadline(clock, clock.now() + 15s, [&] { return request(); });
    });
    ASSERT_TRUE(gate.waitForSleepers(1));
    race.cancel();
    EXPECT_THROW(runSync(core.executor(), [race] { return race.value(); }), CancellationError);
    EXPECT_EQ(clock.sleeperCount(), 0u);
}

} // namespace
} // namespace nerim
