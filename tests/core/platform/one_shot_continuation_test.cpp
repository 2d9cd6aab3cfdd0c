#include <atomic>
#include <chrono>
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

} // namespace
} // namespace nerim
