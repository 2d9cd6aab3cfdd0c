/*
 * Checks that work handed to a blocking pool runs away from the test thread and that its value or
 * exception comes back through the co_await. The tests start a coroutine with runSync on a core
 * executor or a strand, await pool.run inside it and judge the outcome on the test thread.
 */
#include <stdexcept>
#include <thread>

#include <asio/strand.hpp>
#include <gtest/gtest.h>

#include <core/platform/blocking_pool.h>
#include <core/platform/core_context.h>

#include "run_sync.h"

namespace nerim {
namespace {

using testing::runSync;

TEST(BlockingPoolTest, RunsOnAPoolThreadAndResumesOnTheCallersStrand) {
    CoreContext core;
    BlockingPool pool(ThreadCount{2});
    auto strand = asio::make_strand(core.executor());
    const auto caller = std::this_thread::get_id();
    auto result = runSync(strand, [&]() -> asio::awaitable<bool> {
        const auto callThread = co_await pool.run([] { return std::this_thread::get_id(); });
        // Evaluated after the co_await, so the strand check tells where the coroutine resumed, not
        // where it started.
        co_return callThread != caller&& strand.running_in_this_thread();
    });
    EXPECT_TRUE(result);
}

TEST(BlockingPoolTest, PassesValuesAndExceptions) {
    CoreContext core;
    BlockingPool pool;
    EXPECT_EQ(
        runSync(core.executor(),
                [&]() -> asio::awaitable<int> { co_return co_await pool.run([] { return 42; }); }),
        42);
    EXPECT_THROW(runSync(core.executor(),
                         [&]() -> asio::awaitable<void> {
                             co_await pool.run([] { throw std::runtime_error("D-Bus refused"); });
                         }),
                 std::runtime_error);
}

} // namespace
} // namespace nerim
