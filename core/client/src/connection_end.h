#pragma once

#include <exception>
#include <memory>
#include <mutex>
#include <vector>

#include <asio/awaitable.hpp>

#include <core/platform/one_shot_continuation.h>

namespace nerim::client_detail {

// How one connection ended, for any number of waiters: the cause when it ended by itself,
// none when it was closed here. The first report counts.
// Thread safety: lock-guarded; report and wait from any thread.
class ConnectionEnd {
public:
    void report(std::exception_ptr cause);
    asio::awaitable<std::exception_ptr> wait();

private:
    using Waiter = OneShotContinuation<std::exception_ptr>;

    std::mutex mutex_;
    bool ended_ = false;
    std::exception_ptr cause_;
    std::vector<std::shared_ptr<Waiter>> waiters_;
};

} // namespace nerim::client_detail
