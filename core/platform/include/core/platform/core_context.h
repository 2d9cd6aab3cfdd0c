#pragma once

#include <cstddef>
#include <thread>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include <core/platform/clock.h>

namespace nerim {

struct ThreadCount {
    std::size_t value;
};

// The one io_context of the core code with its small thread pool (threads named "nerim-core"),
// and the system clocks whose timers run on it. Created once by the application (or a test) and
// passed to what needs it; destroying it stops the pool and joins its threads, so every task on it
// must have ended or been cancelled before.
// Thread safety: executor() and the clocks may be used from any thread.
class CoreContext {
public:
    explicit CoreContext(ThreadCount threads = ThreadCount{2});
    ~CoreContext();
    CoreContext(const CoreContext&) = delete;
    CoreContext& operator=(const CoreContext&) = delete;

    asio::any_io_executor executor() { return ioContext_.get_executor(); }
    asio::io_context& ioContext() { return ioContext_; }

    const ContinuousClock& continuousClock() const { return continuousClock_; }
    const SuspendingClock& suspendingClock() const { return suspendingClock_; }

private:
    asio::io_context ioContext_;
    asio::executor_work_guard<asio::io_context::executor_type> work_;
    SystemContinuousClock continuousClock_;
    SystemSuspendingClock suspendingClock_;
    std::vector<std::thread> threads_;
};

} // namespace nerim
