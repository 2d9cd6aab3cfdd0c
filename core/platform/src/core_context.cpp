/*
 * Runs one io_context on a fixed group of threads, with a work guard that keeps run() from
 * returning while nothing is queued.
 */
#include <pthread.h>

#include <core/platform/core_context.h>
#include <core/platform/pending_waiters.h>

namespace nerim {

CoreContext::CoreContext(ThreadCount threads)
    : work_(asio::make_work_guard(ioContext_)), continuousClock_(ioContext_.get_executor()),
      suspendingClock_(ioContext_.get_executor()) {
    // A count of zero becomes one, or nothing would run the context.
    const std::size_t count = threads.value == 0 ? 1 : threads.value;
    threads_.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        threads_.emplace_back([this] {
            pthread_setname_np(pthread_self(), "nerim-core");
            ioContext_.run();
        });
    }
}

CoreContext::~CoreContext() {
    work_.reset();
    ioContext_.stop();
    for (auto& thread : threads_) {
        thread.join();
    }
    // Comes after the joins, when none of these threads can still be running a handler.
    abandonPendingWaits(ioContext_);
}

} // namespace nerim
