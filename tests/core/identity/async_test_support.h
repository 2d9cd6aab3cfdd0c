#pragma once

#include <optional>
#include <type_traits>
#include <utility>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include <core/platform/core_context.h>
#include <core/platform/task.h>

namespace nerim::test {

// Runs an awaitable on the core context and blocks the test thread for its result.
template <class T>
T runBlocking(CoreContext& context, asio::awaitable<T> operation) {
    if constexpr (std::is_void_v<T>) {
        asio::co_spawn(context.executor(), std::move(operation), asio::use_future).get();
    } else {
        // Futures want a default-constructible value; an optional gives one.
        auto wrapped = [](asio::awaitable<T> inner) -> asio::awaitable<std::optional<T>> {
            co_return co_await std::move(inner);
        };
        return *asio::co_spawn(context.executor(), wrapped(std::move(operation)), asio::use_future)
                    .get();
    }
}

// Waits for a task's end on the test thread: its value or its error.
template <class T>
T waitFor(CoreContext& context, const Task<T>& task) {
    return runBlocking(context, task.value(WhenAwaiterCancelled::keepWaiting));
}

} // namespace nerim::test
