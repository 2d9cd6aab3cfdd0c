#pragma once

#include <chrono>
#include <future>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <core/platform/deadline.h>
#include <core/platform/task.h>

namespace nerim::testing {

// The test thread reads errors that a core thread threw. libstdc++ shares one exception object
// between the threads and counts its references in code ThreadSanitizer does not see, so the
// core thread hands over only what the error was, and the test thread throws its own copy.
struct CapturedError {
    enum class Kind { cancellation, deadline, logic, runtime, other };
    Kind kind = Kind::other;
    std::string message;
    std::exception_ptr other;

    static CapturedError capture(std::exception_ptr error) {
        try {
            std::rethrow_exception(error);
        } catch (const CancellationError&) {
            return {Kind::cancellation, {}, nullptr};
        } catch (const DeadlineExceededError&) {
            return {Kind::deadline, {}, nullptr};
        } catch (const std::logic_error& copy) {
            return {Kind::logic, copy.what(), nullptr};
        } catch (const std::runtime_error& copy) {
            return {Kind::runtime, copy.what(), nullptr};
        } catch (...) {
            return {Kind::other, {}, std::current_exception()};
        }
    }

    [[noreturn]] void raise() const {
        switch (kind) {
        case Kind::cancellation:
            throw CancellationError();
        case Kind::deadline:
            throw DeadlineExceededError();
        case Kind::logic:
            throw std::logic_error(message);
        case Kind::runtime:
            throw std::runtime_error(message);
        case Kind::other:
            break;
        }
        std::rethrow_exception(other);
    }
};

// Runs a coroutine as a task and blocks the test thread until it ends; a hang fails the test
// instead of blocking the run.
template <class F>
auto runSync(const asio::any_io_executor& executor, F body,
             std::chrono::seconds timeout = std::chrono::seconds(20)) {
    using T = typename decltype(std::declval<F&>()())::value_type;
    // Shared with the task: after a timeout the task may still end and answer.
    auto promise = std::make_shared<std::promise<std::variant<ResultValue<T>, CapturedError>>>();
    auto future = promise->get_future();
    auto task = Task<T>::spawn(executor, std::move(body));
    Task<void>::spawn(executor, [task, promise]() -> asio::awaitable<void> {
        std::optional<CapturedError> error;
        try {
            if constexpr (std::is_void_v<T>) {
                co_await task.value();
                promise->set_value(std::monostate{});
            } else {
                auto value = co_await task.value();
                promise->set_value(std::move(value));
            }
        } catch (...) {
            error = CapturedError::capture(std::current_exception());
        }
        if (error) {
            promise->set_value(std::move(*error));
        }
    });
    if (future.wait_for(timeout) != std::future_status::ready) {
        throw std::runtime_error("coroutine did not finish in time");
    }
    auto outcome = future.get();
    if (outcome.index() == 1) {
        std::get<1>(outcome).raise();
    }
    if constexpr (!std::is_void_v<T>) {
        return std::move(std::get<0>(outcome));
    }
}

} // namespace nerim::testing
