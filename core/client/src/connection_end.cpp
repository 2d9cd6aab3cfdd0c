/*
 * Passes one connection's end to its waiters: report stores the cause and wakes those registered,
 * and a wait that comes later finds the stored cause, both under one mutex so no waiter misses it.
 */
#include "connection_end.h"

namespace nerim::client_detail {

void ConnectionEnd::report(std::exception_ptr cause) {
    std::vector<std::shared_ptr<Waiter>> waiting;
    {
        std::lock_guard lock(mutex_);
        if (ended_) {
            return;
        }
        ended_ = true;
        cause_ = cause;
        // Swapped out so the waiters resume with the mutex released.
        waiting.swap(waiters_);
    }
    for (const auto& waiter : waiting) {
        waiter->resume(cause);
    }
}

asio::awaitable<std::exception_ptr> ConnectionEnd::wait() {
    auto waiter = Waiter::make();
    {
        std::lock_guard lock(mutex_);
        if (ended_) {
            waiter->resume(cause_);
        } else {
            // Waiters that gave up stay until the end; a connection has few.
            waiters_.push_back(waiter);
        }
    }
    co_return co_await waiter->wait();
}

} // namespace nerim::client_detail
