#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include <core/platform/core_context.h>
#include <core/platform/one_shot_continuation.h>
#include <core/platform/task.h>
#include <support/case_names.h>

#include "run_sync.h"

namespace nerim {
namespace {

using namespace std::chrono_literals;
using testing::runSync;

// Yields the task's strand until the task's cancellation has arrived.
asio::awaitable<void> untilCancelled() {
    for (;;) {
        const bool cancelled = co_await isTaskCancelled();
        if (cancelled) {
            co_return;
        }
        auto executor = co_await asio::this_coro::executor;
        co_await asio::post(executor, asio::use_awaitable);
    }
}

class OneShotContinuationTest : public ::testing::Test {
protected:
    CoreContext core{ThreadCount{4}};
};

TEST_F(OneShotContinuationTest, AResultDeliveredBeforeTheWaitIsReturned) {
    auto continuation = OneShotContinuation<std::string>::make();
    EXPECT_TRUE(continuation->resume("early"));
    EXPECT_FALSE(continuation->cancel());
    EXPECT_EQ(runSync(core.executor(), [continuation] { return continuation->wait(); }), "early");
}

TEST_F(OneShotContinuationTest, DeliversExactlyOnceFromForeignThreads) {
    for (int round = 0; round < 50; ++round) {
        auto continuation = OneShotContinuation<int>::make();
        auto waiter =
            Task<int>::spawn(core.executor(), [continuation] { return continuation->wait(); });
        std::atomic<int> firsts{0};
        std::atomic<int> winner{-1};
        std::vector<std::thread> callbacks;
        callbacks.reserve(4);
        for (int i = 0; i < 4; ++i) {
            callbacks.emplace_back([&, i] {
                if (continuation->resume(i)) {
                    ++firsts;
                    winner = i;
                }
            });
        }
        for (auto& thread : callbacks) {
            thread.join();
        }
        EXPECT_EQ(firsts, 1);
        EXPECT_EQ(runSync(core.executor(), [waiter] { return waiter.value(); }), winner.load());
    }
}

TEST_F(OneShotContinuationTest, ResumesThePosterOnTheWaitersExecutorNeverInline) {
    auto continuation = OneShotContinuation<std::thread::id>::make();
    auto waiter = Task<bool>::spawn(core.executor(), [continuation]() -> asio::awaitable<bool> {
        const auto resumer = co_await continuation->wait();
        co_return resumer != std::this_thread::get_id();
    });
    std::this_thread::sleep_for(10ms);
    // The test thread is not one of the core threads, so an inline resume would run here.
    EXPECT_TRUE(continuation->resume(std::this_thread::get_id()));
    EXPECT_TRUE(runSync(core.executor(), [waiter] { return waiter.value(); }));
}

TEST_F(OneShotContinuationTest, CancellingTheWaiterResumesItAtOnceAndDropsTheLateResult) {
    auto continuation = OneShotContinuation<int>::make();
    std::atomic<int> actions{0};
    auto waiter = Task<int>::spawn(core.executor(), [continuation, &actions] {
        return continuation->wait([&actions] { ++actions; });
    });
    std::this_thread::sleep_for(10ms);
    waiter.cancel();
    EXPECT_THROW(runSync(core.executor(), [waiter] { return waiter.value(); }), CancellationError);
    EXPECT_FALSE(continuation->resume(5));
    EXPECT_EQ(actions, 1);
}

TEST_F(OneShotContinuationTest, WaitOnAnAlreadyCancelledTaskRunsTheActionOnceAndThrows) {
    auto continuation = OneShotContinuation<int>::make();
    continuation->resume(1); // even a stored result is not returned to a cancelled task
    std::atomic<int> actions{0};
    auto waiter = Task<int>::spawn(core.executor(), [&]() -> asio::awaitable<int> {
        co_await untilCancelled();
        co_return co_await continuation->wait([&actions] { ++actions; });
    });
    waiter.cancel();
    EXPECT_THROW(runSync(core.executor(), [waiter] { return waiter.value(); }), CancellationError);
    EXPECT_EQ(actions, 1);
}

TEST_F(OneShotContinuationTest, TheActionDoesNotRunOnceTheWaitIsOver) {
    auto continuation = OneShotContinuation<int>::make();
    std::atomic<int> actions{0};
    std::atomic<bool> waited{false};
    auto waiter = Task<int>::spawn(core.executor(), [&]() -> asio::awaitable<int> {
        const int value = co_await continuation->wait([&actions] { ++actions; });
        waited = true;
        // Cancelled after the wait: the handler was removed with the wait.
        co_await untilCancelled();
        co_return value;
    });
    std::this_thread::sleep_for(10ms);
    continuation->resume(9);
    while (!waited) {
        std::this_thread::sleep_for(1ms);
    }
    waiter.cancel();
    EXPECT_EQ(runSync(core.executor(), [waiter] { return waiter.value(); }), 9);
    EXPECT_EQ(actions, 0);
}

TEST_F(OneShotContinuationTest, AnErrorIsThrownAsDelivered) {
    struct LibraryError : std::runtime_error {
        using std::runtime_error::runtime_error;
    };
    auto continuation = OneShotContinuation<void>::make();
    EXPECT_TRUE(continuation->fail(std::make_exception_ptr(LibraryError("stream cancelled"))));
    EXPECT_FALSE(continuation->resume());
    // The error is examined where it is thrown, as its own type.
    auto caught = runSync(core.executor(), [continuation]() -> asio::awaitable<std::string> {
        try {
            co_await continuation->wait();
        } catch (const LibraryError& error) {
            co_return std::string(error.what());
        }
        co_return std::string("no LibraryError");
    });
    EXPECT_EQ(caught, "stream cancelled");
}

// Says it is about to wait, then waits; the second argument lives in the coroutine's frame (as
// every argument of a coroutine does) until the frame is destroyed.
asio::awaitable<int> waitHolding(std::shared_ptr<OneShotContinuation<int>> continuation,
                                 std::shared_ptr<int> /*held*/,
                                 std::shared_ptr<std::atomic<bool>> waiting) {
    waiting->store(true);
    // Nothing suspends between the flag and the installed wait.
    co_return co_await continuation->wait();
}

struct LateResult {
    const char* name;
    bool (*deliver)(OneShotContinuation<int>&);
};

class ALateResult : public ::testing::TestWithParam<LateResult> {};

// A library's callback can come after the context of the task that waited for it is gone (an
// operation still out when the owner shut down). The wait goes with its context, and the result
// that comes later is dropped without touching that context.
TEST_P(ALateResult, IsDroppedWhenTheWaitingContextIsGone) {
    auto continuation = OneShotContinuation<int>::make();
    auto held = std::make_shared<int>(0);
    const std::weak_ptr<int> frame = held;
    auto waiting = std::make_shared<std::atomic<bool>>(false);
    // One thread: once it has set the flag, it installs the wait before it can stop.
    auto core = std::make_unique<CoreContext>(ThreadCount{1});
    Task<int>::spawn(core->executor(), [continuation, held, waiting] {
        return waitHolding(continuation, held, waiting);
    });
    held.reset();
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!waiting->load() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_TRUE(waiting->load());
    core.reset();
    EXPECT_TRUE(frame.expired()) << "the waiting coroutine outlived its context";
    EXPECT_TRUE(GetParam().deliver(*continuation));
    EXPECT_FALSE(continuation->resume(2));
}

using test::PrintTo; // NOLINT(misc-unused-using-decls): GoogleTest finds it by ADL

INSTANTIATE_TEST_SUITE_P(
    Cases, ALateResult,
    ::testing::Values(LateResult{"Value", [](OneShotContinuation<int>& c) { return c.resume(1); }},
                      LateResult{"Error",
                                 [](OneShotContinuation<int>& c) {
                                     return c.fail(
                                         std::make_exception_ptr(std::runtime_error("closed")));
                                 }},
                      LateResult{"Cancellation",
                                 [](OneShotContinuation<int>& c) { return c.cancel(); }}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace nerim
