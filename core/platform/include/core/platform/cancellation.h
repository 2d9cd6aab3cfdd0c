#pragma once

#include <exception>
#include <memory>
#include <system_error>

#include <asio/awaitable.hpp>
#include <asio/cancellation_type.hpp>
#include <asio/this_coro.hpp>
#include <base/error.h>

namespace nerim {

// The one task-cancellation error of the code base. Code that drops cancellation silently
// catches exactly this type; Asio's operation_aborted is mapped onto it (mapCancellation).
class CancellationError : public Error<void, CancellationError> {
public:
    CancellationError() : Error("CancellationError") {}
};

// True for CancellationError and for Asio's operation_aborted.
bool isCancellation(const std::exception_ptr& error) noexcept;
bool isCancellation(const std::error_code& code) noexcept;

// Replaces an operation_aborted error by CancellationError; other errors pass unchanged.
std::exception_ptr mapCancellation(std::exception_ptr error) noexcept;

// Notes for every coroutine of the code base, on GCC 12 faults that corrupt memory:
// - no co_await inside an if or while condition; store the result first:
//       const bool cancelled = co_await isTaskCancelled();
//       if (cancelled) { ... }
// - no lambda with captures (or other temporary with a destructor) inside a co_await
//   expression; make it a named local first;
// - no co_await in a switch whose case blocks hold locals; use if/else.

// Whether the current coroutine's task has been cancelled. Cancellation is sticky: once set it
// stays set for the rest of the task.
inline asio::awaitable<bool> isTaskCancelled() {
    auto state = co_await asio::this_coro::cancellation_state;
    co_return state.cancelled() != asio::cancellation_type::none;
}

// Throws CancellationError when the current coroutine's task has been cancelled.
inline asio::awaitable<void> checkCancellation() {
    const bool cancelled = co_await isTaskCancelled();
    if (cancelled) {
        throw CancellationError();
    }
}

// Awaits a plain Asio operation (started with asio::use_awaitable) the way the rest of the
// vocabulary behaves: it throws CancellationError at once when the task is already cancelled,
// and in place of operation_aborted when it is cancelled while waiting.
template <class T, class Executor>
asio::awaitable<T, Executor> cancellable(asio::awaitable<T, Executor> operation) {
    co_await checkCancellation();
    try {
        co_return co_await std::move(operation);
    } catch (const std::system_error& error) {
        if (isCancellation(error.code())) {
            throw CancellationError();
        }
        throw;
    }
}

// Returns the owner of a task, or throws CancellationError once the owner is gone. Hold the
// result only between two suspension points, never across a co_await.
template <class Owner>
std::shared_ptr<Owner> lockOwner(const std::weak_ptr<Owner>& owner) {
    auto strong = owner.lock();
    if (!strong) {
        throw CancellationError();
    }
    return strong;
}

} // namespace nerim
