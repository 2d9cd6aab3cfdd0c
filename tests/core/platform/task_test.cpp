/*
 * Checks how tasks pass on results, errors and cancellation, how they hold their owner, and how an
 * actor guards its state. The tests bring a task to a known point with a fake clock's
 * waitForSleepers, a flag or a blocked strand, and then cancel it, advance the time or drop its
 * owner. The outcome is read with runSync, which awaits value() in a further task and throws the
 * error on the test thread. Many coroutines capture the test's locals by reference, so they have
 * to end before the test returns.
 */
#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>

#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include <core/platform/actor.h>
#include <core/platform/core_context.h>
#include <core/platform/fake_clock.h>
#include <core/platform/task.h>

#include "run_sync.h"

namespace nerim {
namespace {

using namespace std::chrono_literals;
using testing::runSync;

class TaskTest : public ::testing::Test {
protected:
    CoreContext core{ThreadCount{4}};
};

TEST_F(TaskTest, CancellingASleepOfThirtySecondsOnTheContinuousClockEndsItAtOnce) {
    const auto& clock = core.continuousClock();
    std::atomic<bool> sleeping{false};
    auto task = Task<void>::spawn(core.executor(), [&]() -> asio::awaitable<void> {
        sleeping = true;
        co_await clock.sleep(30s);
    });
    while (!sleeping) {
        std::this_thread::sleep_for(1ms);
    }
    // The flag is set just before the sleep begins, so this pause gives the task time to be inside
    // it when the cancel arrives.
    std::this_thread::sleep_for(20ms);
    const auto start = std::chrono::steady_clock::now();
    task.cancel();
    EXPECT_THROW(runSync(core.executor(), [task]() { return task.value(); }), CancellationError);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_TRUE(task.isCancelled());
    EXPECT_TRUE(task.isFinished());
}

TEST_F(TaskTest, CancellationIsStickyForEveryLaterWait) {
    const auto& clock = core.suspendingClock();
    std::atomic<int> reached{0};
    // Nothing advances this clock, so the first wait can end by cancellation alone.
    FakeContinuousClock never;
    auto task = Task<int>::spawn(core.executor(), [&]() -> asio::awaitable<int> {
        try {
            co_await never.sleep(60s);
        } catch (const CancellationError&) {
            ++reached;
        }
        // Swallowing the error does not clear the cancellation.
        const bool stillCancelled = co_await isTaskCancelled();
        EXPECT_TRUE(stillCancelled);
        bool threw = false;
        try {
            // Reports by throwing the same state that isTaskCancelled returned as a value.
            co_await checkCancellation();
        } catch (const CancellationError&) {
            threw = true;
        }
        EXPECT_TRUE(threw);
        try {
            // A sleep on a real clock, begun after the cancellation. It has to throw instead of
            // waiting 30 s, which brings reached to 2.
            co_await clock.sleep(30s);
        } catch (const CancellationError&) {
            ++reached;
        }
        co_return 7;
    });
    ASSERT_TRUE(never.waitForSleepers(1));
    task.cancel();
    // The task caught all three cancellation errors and returned normally, so its awaiter gets 7
    // even though the task was cancelled.
    EXPECT_EQ(runSync(core.executor(), [task] { return task.value(); }), 7);
    EXPECT_EQ(reached, 2);
}

TEST_F(TaskTest, ACancelBeforeTheTaskStartsIsNotLost) {
    FakeContinuousClock clock;
    auto task = Task<void>::spawn(core.executor(),
                                  [&]() -> asio::awaitable<void> { co_await clock.sleep(60s); });
    // There is no wait for a sleeper here: the cancel may come before the coroutine has run or
    // during its sleep, and both have to end the same way.
    task.cancel();
    EXPECT_THROW(runSync(core.executor(), [task] { return task.value(); }), CancellationError);
}

TEST_F(TaskTest, TwoAwaitersBothGetTheResult) {
    FakeSuspendingClock clock;
    auto task = Task<std::string>::spawn(core.executor(), [&]() -> asio::awaitable<std::string> {
        co_await clock.sleep(5s);
        co_return "done";
    });
    auto first = Task<std::string>::spawn(core.executor(), [task] { return task.value(); });
    auto second = Task<std::string>::spawn(core.executor(), [task] { return task.value(); });
    // The one sleeper is the task itself. The awaiters wait on value() and do not register with
    // the clock; they may or may not have begun to wait by now.
    ASSERT_TRUE(clock.waitForSleepers(1));
    clock.advance(5s);
    EXPECT_EQ(runSync(core.executor(), [first] { return first.value(); }), "done");
    EXPECT_EQ(runSync(core.executor(), [second] { return second.value(); }), "done");
    // An awaiter that comes after the end gets the result too.
    EXPECT_EQ(runSync(core.executor(), [task] { return task.value(); }), "done");
}

TEST_F(TaskTest, TwoAwaitersBothGetTheError) {
    FakeSuspendingClock clock;
    auto task = Task<int>::spawn(core.executor(), [&]() -> asio::awaitable<int> {
        co_await clock.sleep(1s);
        throw std::runtime_error("refused");
    });
    auto first = Task<int>::spawn(core.executor(), [task] { return task.value(); });
    auto second = Task<int>::spawn(core.executor(), [task] { return task.value(); });
    ASSERT_TRUE(clock.waitForSleepers(1));
    clock.advance(1s);
    // Both awaiters fail with the task's error. runSync throws a new runtime_error made from the
    // captured message, so the text is what can be compared.
    for (const auto& awaiter : {first, second}) {
        try {
            runSync(core.executor(), [awaiter] { return awaiter.value(); });
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "refused");
        }
    }
}

TEST_F(TaskTest, AnAwaiterThatIsCancelledStopsWaitingAndTheTaskRunsOn) {
    FakeSuspendingClock clock;
    auto task = Task<int>::spawn(core.executor(), [&]() -> asio::awaitable<int> {
        co_await clock.sleep(1s);
        co_return 3;
    });
    auto awaiter = Task<int>::spawn(core.executor(), [task] { return task.value(); });
    ASSERT_TRUE(clock.waitForSleepers(1));
    awaiter.cancel();
    EXPECT_THROW(runSync(core.executor(), [awaiter] { return awaiter.value(); }),
                 CancellationError);
    // The cancellation stayed with the awaiter: the task keeps its sleep and still delivers 3
    // after the advance.
    EXPECT_FALSE(task.isCancelled());
    clock.advance(1s);
    EXPECT_EQ(runSync(core.executor(), [task] { return task.value(); }), 3);
}

struct Owner {
    std::atomic<int> runs{0};
};

TEST_F(TaskTest, ATaskWhoseOwnerIsGoneDoesNothing) {
    auto owner = std::make_shared<Owner>();
    // Held apart from the owner, so that it can still be read when the owner is gone.
    auto counter = std::make_shared<std::atomic<int>>(0);
    std::weak_ptr<Owner> weak = owner;
    // Keep the strand busy so that the task cannot start before the owner is gone.
    std::promise<void> release;
    auto gate = release.get_future().share();
    auto strandExecutor = asio::make_strand(core.executor());
    // The handler blocks the strand and one of the four core threads; the task spawned next queues
    // behind it.
    asio::post(strandExecutor, [gate] { gate.wait(); });
    auto task = Task<void>::spawn(strandExecutor, weak,
                                  [counter](std::weak_ptr<Owner> self) -> asio::awaitable<void> {
                                      ++lockOwner(self)->runs;
                                      ++*counter;
                                      co_return;
                                  });
    // The owner has to go while the task is still queued. Releasing the strand first would let the
    // body run with a live owner.
    owner.reset();
    release.set_value();
    EXPECT_THROW(runSync(core.executor(), [task] { return task.value(); }), CancellationError);
    EXPECT_EQ(*counter, 0);
}

TEST_F(TaskTest, ATaskHoldsItsOwnerOnlyWeaklyAndStopsWhenItIsGone) {
    auto owner = std::make_shared<Owner>();
    FakeSuspendingClock clock;
    std::weak_ptr<Owner> weak = owner;
    auto task = Task<void>::spawn(core.executor(), weak,
                                  [&](std::weak_ptr<Owner> self) -> asio::awaitable<void> {
                                      // What lockOwner returns is a temporary that ends with the
                                      // statement, so the coroutine does not hold the owner during
                                      // the sleep. A named strong pointer kept across the co_await
                                      // would keep the owner alive.
                                      ++lockOwner(self)->runs;
                                      co_await clock.sleep(1s);
                                      ++lockOwner(self)->runs;
                                  });
    ASSERT_TRUE(clock.waitForSleepers(1));
    EXPECT_EQ(owner->runs, 1);
    owner.reset();
    EXPECT_TRUE(weak.expired()) << "the sleeping task keeps its owner alive";
    // The sleep ends normally, then the second lockOwner finds no owner and the task ends as
    // cancelled, although cancel was not called.
    clock.advance(1s);
    EXPECT_THROW(runSync(core.executor(), [task] { return task.value(); }), CancellationError);
}

TEST_F(TaskTest, AsioOperationAbortedBecomesCancellationError) {
    auto raw = Task<void>::spawn(core.executor(), []() -> asio::awaitable<void> {
        auto executor = co_await asio::this_coro::executor;
        asio::steady_timer timer(executor, 30s);
        // Awaited bare, the timer reports a cancel as Asio's own error, and the task's awaiter has
        // to see it as CancellationError.
        co_await timer.async_wait(asio::use_awaitable);
    });
    auto wrapped = Task<void>::spawn(core.executor(), []() -> asio::awaitable<void> {
        auto executor = co_await asio::this_coro::executor;
        asio::steady_timer timer(executor, 30s);
        try {
            // cancellable translates the error inside the coroutine, so a handler there can catch
            // it as CancellationError. The handler throws a logic_error because a plain
            // CancellationError from the task would not show that it was reached.
            co_await cancellable(timer.async_wait(asio::use_awaitable));
        } catch (const CancellationError&) {
            throw std::logic_error("caught as CancellationError");
        }
    });
    std::this_thread::sleep_for(20ms);
    raw.cancel();
    wrapped.cancel();
    EXPECT_THROW(runSync(core.executor(), [raw] { return raw.value(); }), CancellationError);
    EXPECT_THROW(runSync(core.executor(), [wrapped] { return wrapped.value(); }), std::logic_error);
    EXPECT_TRUE(isCancellation(std::make_exception_ptr(
        std::system_error(make_error_code(asio::error::operation_aborted)))));
    EXPECT_FALSE(isCancellation(std::make_exception_ptr(std::runtime_error("other"))));
}

// An actor whose counter is touched only on its strand.
class CountingActor : public Actor, public std::enable_shared_from_this<CountingActor> {
public:
    using Actor::Actor;

    asio::awaitable<int> increment() {
        // The lambda holds a shared_ptr to the actor, so the counter stays valid while the
        // operation is suspended, even if the caller drops its own reference.
        return isolated([self = shared_from_this()]() -> asio::awaitable<int> {
            self->assertIsolated();
            const int before = self->count_;
            // Posting to its own executor gives up the strand for a turn. The strand keeps two
            // increments from running at the same moment, but they can interleave at this
            // co_await.
            auto executor = co_await asio::this_coro::executor;
            co_await asio::post(executor, asio::use_awaitable);
            // Reentrancy: other increments may have run during the suspension.
            self->count_ += 1;
            // The count at entry, not necessarily one less than the count now: two interleaved
            // increments can both return 0 while count_ ends at 2.
            co_return before;
        });
    }

    // Even a plain read goes through the strand, so it cannot overlap an increment on another
    // thread.
    asio::awaitable<int> count() {
        return isolated(
            [self = shared_from_this()]() -> asio::awaitable<int> { co_return self->count_; });
    }

private:
    int count_ = 0;
};

TEST_F(TaskTest, ActorStateIsTouchedOnlyOnItsStrand) {
    auto actor = std::make_shared<CountingActor>(core.executor());
    std::vector<Task<int>> callers;
    callers.reserve(64);
    for (int i = 0; i < 64; ++i) {
        callers.push_back(
            Task<int>::spawn(core.executor(), [actor] { return actor->increment(); }));
    }
    // All callers have to end before the count is read. None of the 64 is lost, because the
    // addition reads count_ after the suspension; storing before + 1 would overwrite increments
    // made meanwhile.
    for (auto& caller : callers) {
        runSync(core.executor(), [caller] { return caller.value(); });
    }
    EXPECT_EQ(runSync(core.executor(), [actor] { return actor->count(); }), 64);
}

TEST_F(TaskTest, CancellingTheCallerOfAnActorOperationCancelsItAndWaitsForItsEnd) {
    FakeSuspendingClock clock;
    auto actor = std::make_shared<CountingActor>(core.executor());
    std::atomic<bool> operationEnded{false};
    auto caller = Task<void>::spawn(core.executor(), [&]() -> asio::awaitable<void> {
        co_await runOn(actor->executor(), [&]() -> asio::awaitable<void> {
            // The flag is set when the operation's locals are destroyed, that is, once its body
            // has unwound.
            struct Ended {
                std::atomic<bool>& flag;
                ~Ended() { flag = true; }
            } ended{operationEnded};
            EXPECT_TRUE(actor->isIsolated());
            co_await clock.sleep(60s);
        });
        EXPECT_TRUE(operationEnded);
    });
    ASSERT_TRUE(clock.waitForSleepers(1));
    caller.cancel();
    EXPECT_THROW(runSync(core.executor(), [caller] { return caller.value(); }), CancellationError);
    // The caller has ended by now, so a set flag means that runOn waited for the operation to
    // unwind before it passed the cancellation on.
    EXPECT_TRUE(operationEnded);
}

} // namespace
} // namespace nerim
