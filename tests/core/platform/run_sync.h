#pragma once

#include <chrono>
#include <future>
#include <stdexcept>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <core/platform/task.h>

namespace nerim::testing {

// Runs a coroutine as a task and blocks the test thread until it ends; a hang fails the test
// instead of blocking the run.
template <class F>
auto runSync(const asio::any_io_executor& executor, F body,
             std::chrono::seconds timeout = std::chrono::seconds(20)) {
    using T = typename decltype(std::declval<F&>()())::value_type;
    std::promise<ResultValue<T>> promise;
    auto future = promise.get_future();
    auto task = Task<T>::spawn(executor, std::move(body));
    Task<void>::spawn(executor, [task, &promise]() -> asio::awaitable<void> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await task.value();
                promise.set_value(std::monostate{});
            } else {
                auto value = co_await task.value();
                promise.set_value(std::move(value));
            }
        } catch (...) {
            promise.set_exception(std::current_exception());
        }
    });
    if (future.wait_for(timeout) != std::future_status::ready) {
        throw std::runtime_error("coroutine did not finish in time");
    }
    if constexpr (std::is_void_v<T>) {
        future.get();
    } else {
        return future.get();
    }
}

} // namespace nerim::testing
