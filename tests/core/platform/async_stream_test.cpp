#include <atomic>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <core/platform/async_stream.h>
#include <core/platform/core_context.h>

#include "run_sync.h"

namespace nerim {
namespace {

using namespace std::chrono_literals;
using testing::runSync;

// Collects every element until the end; returns the elements and whether it ended with an error.
struct Drained {
    std::vector<int> elements;
    bool failed = false;
};

asio::awaitable<Drained> drain(AsyncStream<int>& stream) {
    Drained drained;
    try {
        for (;;) {
            auto element = co_await stream.next();
            if (!element) {
                break;
            }
            drained.elements.push_back(*element);
        }
    } catch (const std::runtime_error&) {
        drained.failed = true;
    }
    co_return drained;
}

class AsyncStreamTest : public ::testing::Test {
protected:
    CoreContext core{ThreadCount{2}};
};

TEST_F(AsyncStreamTest, TheConsumerDrainsTheBufferBeforeTheEndOrTheError) {
    for (bool withError : {false, true}) {
        auto [stream, producer] = makeAsyncStream<int>(StreamBuffering::unbounded());
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(producer.yield(i), YieldResult::enqueued);
        }
        if (withError) {
            producer.finish(std::make_exception_ptr(std::runtime_error("connection lost")));
        } else {
            producer.finish();
        }
        EXPECT_EQ(producer.yield(9), YieldResult::terminated);
        // A later finish changes nothing.
        producer.finish(std::make_exception_ptr(std::runtime_error("second")));
        auto drained = runSync(core.executor(), [&stream] { return drain(stream); });
        EXPECT_EQ(drained.elements, (std::vector<int>{0, 1, 2}));
        EXPECT_EQ(drained.failed, withError);
    }
}

TEST_F(AsyncStreamTest, BufferingTheNewestDropsTheOldest) {
    auto [stream, producer] = makeAsyncStream<int>(StreamBuffering::newest(2));
    EXPECT_EQ(producer.yield(1), YieldResult::enqueued);
    EXPECT_EQ(producer.yield(2), YieldResult::enqueued);
    EXPECT_EQ(producer.yield(3), YieldResult::dropped);
    producer.finish();
    auto drained = runSync(core.executor(), [&stream] { return drain(stream); });
    EXPECT_EQ(drained.elements, (std::vector<int>{2, 3}));
}

TEST_F(AsyncStreamTest, AWaitingConsumerGetsElementsFromAnotherThreadInOrder) {
    auto [stream, producer] = makeAsyncStream<int>(StreamBuffering::unbounded());
    std::thread feeder([producer = producer] {
        for (int i = 0; i < 1000; ++i) {
            producer.yield(i);
        }
        producer.finish();
    });
    auto drained = runSync(core.executor(), [&stream] { return drain(stream); });
    feeder.join();
    ASSERT_EQ(drained.elements.size(), 1000u);
    for (int i = 0; i < 1000; ++i) {
        EXPECT_EQ(drained.elements[i], i);
    }
}

TEST_F(AsyncStreamTest, CancellingTheConsumerEndsTheStreamAndRunsTheTerminationOnce) {
    auto [stream, producer] = makeAsyncStream<int>(StreamBuffering::unbounded());
    std::atomic<int> terminations{0};
    producer.setOnTermination([&terminations] { ++terminations; });
    auto consumer = Task<Drained>::spawn(core.executor(), [&stream] { return drain(stream); });
    std::this_thread::sleep_for(10ms);
    consumer.cancel();
    EXPECT_THROW(runSync(core.executor(), [consumer] { return consumer.value(); }),
                 CancellationError);
    EXPECT_EQ(producer.yield(1), YieldResult::terminated);
    producer.finish();
    EXPECT_EQ(terminations, 1);
}

TEST_F(AsyncStreamTest, DroppingTheConsumerRunsTheTermination) {
    std::atomic<int> terminations{0};
    std::optional<AsyncStreamProducer<int>> producer;
    {
        auto [stream, feed] = makeAsyncStream<int>(StreamBuffering::unbounded());
        feed.setOnTermination([&terminations] { ++terminations; });
        feed.yield(1);
        producer.emplace(feed);
    }
    EXPECT_EQ(terminations, 1);
    EXPECT_TRUE(producer->isTerminated());
    // A handler set after the end runs at once.
    producer->setOnTermination([&terminations] { ++terminations; });
    EXPECT_EQ(terminations, 2);
}

} // namespace
} // namespace nerim
