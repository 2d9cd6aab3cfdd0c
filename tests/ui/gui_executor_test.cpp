#include <QCoreApplication>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include <asio/strand.hpp>
#include <gtest/gtest.h>

#include <core/platform/core_context.h>
#include <core/platform/one_shot_continuation.h>
#include <core/platform/task.h>
#include <ui/byte_batch_delivery.h>
#include <ui/gui_executor.h>

namespace nerim {
namespace {

// A real Qt event loop on the test thread, which is the GUI thread here; no window is needed.
class GuiExecutorTest : public ::testing::Test {
protected:
    // Runs the event loop until done() or a time limit; returns false on the time limit.
    bool runLoopUntil(const std::function<bool()>& done) {
        QTimer poll;
        poll.setInterval(1);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (done()) {
                QCoreApplication::quit();
            }
        });
        bool timedOut = false;
        QTimer::singleShot(10000, [&] {
            timedOut = true;
            QCoreApplication::quit();
        });
        poll.start();
        QCoreApplication::exec();
        return !timedOut;
    }

    int argc_ = 1;
    char name_[9] = "ui_tests";
    char* argv_[2] = {name_, nullptr};
    QCoreApplication app_{argc_, argv_};
    GuiContext gui_;
    CoreContext core_{ThreadCount{2}};
};

TEST_F(GuiExecutorTest, ACoroutineResumesOnTheGuiThreadAfterAwaitingWorkOnAStrand) {
    auto strand = asio::make_strand(core_.executor());
    std::atomic<int> checks{0};
    auto task = Task<int>::spawn(gui_.executor(), [&]() -> asio::awaitable<int> {
        EXPECT_TRUE(gui_.isGuiThread());
        const int answer = co_await runOn(strand, [&]() -> asio::awaitable<int> {
            EXPECT_FALSE(gui_.isGuiThread());
            EXPECT_TRUE(strand.running_in_this_thread());
            ++checks;
            co_return 42;
        });
        EXPECT_TRUE(gui_.isGuiThread());
        ++checks;
        co_return answer;
    });
    ASSERT_TRUE(runLoopUntil([&] { return task.isFinished(); }));
    EXPECT_EQ(checks, 2);
    std::atomic<int> result{0};
    auto reader = Task<void>::spawn(
        gui_.executor(), [&]() -> asio::awaitable<void> { result = co_await task.value(); });
    ASSERT_TRUE(runLoopUntil([&] { return reader.isFinished(); }));
    EXPECT_EQ(result, 42);
}

TEST_F(GuiExecutorTest, WorkPostedFromOtherThreadsRunsOnTheGuiThreadInOrder) {
    std::vector<int> order;
    std::atomic<int> ran{0};
    std::thread poster([&] {
        for (int i = 0; i < 500; ++i) {
            gui_.executor().execute([&, i] {
                EXPECT_TRUE(gui_.isGuiThread());
                order.push_back(i);
                ++ran;
            });
        }
    });
    ASSERT_TRUE(runLoopUntil([&] { return ran == 500; }));
    poster.join();
    ASSERT_EQ(order.size(), 500u);
    for (int i = 0; i < 500; ++i) {
        EXPECT_EQ(order[i], i);
    }
}

TEST_F(GuiExecutorTest, BytesFromAnIoThreadArriveInBatchesAndInOrder) {
    std::vector<std::uint8_t> received;
    int calls = 0;
    auto delivery =
        std::make_unique<ByteBatchDelivery>(gui_, [&](std::span<const std::uint8_t> batch) {
            EXPECT_TRUE(gui_.isGuiThread());
            ++calls;
            received.insert(received.end(), batch.begin(), batch.end());
        });
    constexpr int reads = 2000;
    std::thread reader([sink = delivery->sink()] {
        for (int i = 0; i < reads; ++i) {
            const std::uint8_t read[2] = {static_cast<std::uint8_t>(i),
                                          static_cast<std::uint8_t>(i >> 8)};
            sink.append(read);
        }
    });
    // The GUI thread is busy while the reads arrive, as it is while drawing.
    reader.join();
    ASSERT_TRUE(runLoopUntil([&] { return received.size() == 2 * reads; }));
    EXPECT_LT(calls, reads / 10) << "one call per read instead of per batch";
    for (int i = 0; i < reads; ++i) {
        EXPECT_EQ(received[2 * i], static_cast<std::uint8_t>(i));
        EXPECT_EQ(received[2 * i + 1], static_cast<std::uint8_t>(i >> 8));
    }

    // Nothing reaches a receiver that is gone.
    auto sink = delivery->sink();
    const std::uint8_t late[1] = {7};
    sink.append(late);
    delivery.reset();
    const int callsBefore = calls;
    int spins = 0;
    ASSERT_TRUE(runLoopUntil([&] { return ++spins > 20; }));
    sink.append(late);
    EXPECT_EQ(calls, callsBefore);
}

// Says it is about to wait, then waits; the second argument lives in the coroutine's frame
// until the frame is destroyed.
asio::awaitable<int> waitHolding(std::shared_ptr<OneShotContinuation<int>> continuation,
                                 std::shared_ptr<int> /*held*/,
                                 std::shared_ptr<std::atomic<bool>> waiting) {
    waiting->store(true);
    co_return co_await continuation->wait();
}

// A window's coroutine can still wait for core or library work when the GUI context goes at
// exit. The coroutine goes with the context, and the result that comes later is dropped.
TEST_F(GuiExecutorTest, AWaitStillOutWhenTheGuiContextGoesIsDestroyedWithIt) {
    auto gui = std::make_unique<GuiContext>();
    auto continuation = OneShotContinuation<int>::make();
    auto held = std::make_shared<int>(0);
    const std::weak_ptr<int> frame = held;
    auto waiting = std::make_shared<std::atomic<bool>>(false);
    Task<int>::spawn(gui->executor(), [continuation, held, waiting] {
        return waitHolding(continuation, held, waiting);
    });
    held.reset();
    ASSERT_TRUE(runLoopUntil([&] { return waiting->load(); }));
    gui.reset();
    EXPECT_TRUE(frame.expired()) << "the waiting coroutine outlived its context";
    std::thread late([&] { EXPECT_TRUE(continuation->resume(1)); });
    late.join();
}

// At exit the window's coroutines are left to end before the contexts go: a coroutine sleeping on
// a core timer is outstanding work until it has ended, and so is work merely queued.
TEST_F(GuiExecutorTest, RunUntilIdleTurnsTheLoopUntilTheCoroutinesHaveEnded) {
    EXPECT_TRUE(gui_.runUntilIdle(std::chrono::milliseconds(0)));
    auto sleeper = Task<void>::spawn(gui_.executor(), [this]() -> asio::awaitable<void> {
        co_await core_.continuousClock().sleep(std::chrono::hours(1));
    });
    EXPECT_FALSE(gui_.isIdle());
    EXPECT_FALSE(gui_.runUntilIdle(std::chrono::milliseconds(50)));
    EXPECT_FALSE(sleeper.isFinished());

    sleeper.cancel();
    bool ran = false;
    gui_.executor().execute([&] { ran = true; });
    EXPECT_TRUE(gui_.runUntilIdle(std::chrono::seconds(10)));
    EXPECT_TRUE(sleeper.isFinished());
    EXPECT_TRUE(ran);
    EXPECT_TRUE(gui_.isIdle());
}

// A tracked executor that outlives its context (an operation of a core context that goes after
// the GUI context) only counts into a counter nobody reads.
TEST_F(GuiExecutorTest, ATrackedExecutorMayOutliveItsContext) {
    auto gui = std::make_unique<GuiContext>();
    auto tracked = asio::prefer(asio::any_io_executor(gui->executor()),
                                asio::execution::outstanding_work.tracked);
    EXPECT_FALSE(gui->isIdle());
    auto copy = tracked;
    gui.reset();
    copy = asio::any_io_executor();
    tracked = asio::any_io_executor();
}

} // namespace
} // namespace nerim
