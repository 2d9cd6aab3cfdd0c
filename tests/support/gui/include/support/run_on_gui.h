#pragma once
// Runs a coroutine on the GUI executor from the GUI thread itself, for tests and benchmarks. The
// caller cannot block on it as runSync does (the executor runs on this very thread), so it turns
// the event loop until the coroutine ends. Header only: the includer links asio.
// Threads: the GUI thread.
#include <QTest>
#include <chrono>
#include <memory>
#include <utility>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

namespace nerim::test {

// Spawns `operation()`, an awaitable, on `gui` and turns the event loop until it has returned or
// thrown (a caller that needs the error awaits it inside `operation`). True when it ended within
// `timeout`.
template <class F>
bool runOnGui(asio::any_io_executor gui, F operation,
              std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    auto done = std::make_shared<bool>(false);
    asio::co_spawn(
        std::move(gui),
        [operation = std::move(operation), done]() mutable -> asio::awaitable<void> {
            try {
                co_await operation();
            } catch (...) {
            }
            *done = true;
        },
        asio::detached);
    return QTest::qWaitFor([done] { return *done; }, static_cast<int>(timeout.count()));
}

} // namespace nerim::test
