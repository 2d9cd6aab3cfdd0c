#pragma once

#include <atomic>
#include <cassert>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>

#include <core/platform/cancellation.h>
#include <core/platform/one_shot_continuation.h>
#include <core/platform/outcome.h>

namespace nerim {

// What an awaiter of a task's result does when its own task is cancelled while it waits.
enum class WhenAwaiterCancelled {
    stopWaiting, // the awaiter throws CancellationError at once; the task runs on
    cancelTask,  // the task is cancelled too, and the awaiter waits for its end
    keepWaiting, // nothing changes; the awaiter waits for the task's end
};

namespace detail {

// Defined out of line: Qt's `emit` macro would break a call to cancellation_signal::emit in any
// file of the GUI layer that includes this header.
void emitTerminalCancellation(asio::cancellation_signal& signal);

// Shared by a task's handles and its coroutine. `signal` and `finished` are touched only on
// `strand`; the result and the callbacks are guarded by `mutex`.
template <class T>
struct TaskState {
    explicit TaskState(asio::strand<asio::any_io_executor> s) : strand(std::move(s)) {}

    void complete(Outcome<T> outcome) {
        finished = true;
        std::vector<std::function<void(const Outcome<T>&)>> callbacks;
        {
            std::lock_guard lock(mutex);
            result.emplace(std::move(outcome));
            callbacks.swap(onFinish);
        }
        for (auto& callback : callbacks) {
            callback(*result);
        }
    }

    // Runs the callback with the result once the task has finished: at once when it has, else
    // on the task's strand when it finishes.
    void whenFinished(std::function<void(const Outcome<T>&)> callback) {
        {
            std::lock_guard lock(mutex);
            if (!result) {
                onFinish.push_back(std::move(callback));
                return;
            }
        }
        callback(*result);
    }

    void requestCancel(const std::shared_ptr<TaskState>& self) {
        if (cancelRequested.exchange(true)) {
            return;
        }
        // Asio's cancellation signal is not thread-safe: emit it on the task's own strand.
        asio::post(strand, [self] {
            if (!self->finished) {
                emitTerminalCancellation(self->signal);
            }
        });
    }

    asio::strand<asio::any_io_executor> strand;
    asio::cancellation_signal signal;
    bool finished = false;
    std::atomic<bool> cancelRequested{false};

    std::mutex mutex;
    std::optional<Outcome<T>> result; // written once, before `onFinish` runs
    std::vector<std::function<void(const Outcome<T>&)>> onFinish;
};

} // namespace detail

// A coroutine started with co_spawn on its own strand over the given executor, with the
// cancellation signal held by its handles. Cancellation is sticky: once cancel() ran, every
// check and every wait of the vocabulary in the task throws CancellationError. Any number of
// awaiters may await its result. Dropping the handles does not cancel the task; owners cancel
// it when they are replaced or destroyed.
// Thread safety: handles may be copied, cancelled and awaited from any thread. A task must
// finish (or be cancelled and left to finish) before its executor's context is destroyed.
template <class T>
class Task {
public:
    using Value = ResultValue<T>;

    Task() = default;

    // Starts body() as a new task; body returns asio::awaitable<T>.
    template <class F>
    static Task spawn(const asio::any_io_executor& executor, F body) {
        auto state = std::make_shared<detail::TaskState<T>>(asio::make_strand(executor));
        asio::co_spawn(
            state->strand, run(state, std::move(body)),
            asio::bind_cancellation_slot(state->signal.slot(), [](std::exception_ptr) {}));
        return Task(std::move(state));
    }

    // Starts body(owner) as a new task that holds its owner only weakly. When the owner is
    // gone by the time the task starts, the body never runs and the task ends with
    // CancellationError; inside the body, lockOwner() gives the owner between suspensions.
    template <class Owner, class F>
    static Task spawn(const asio::any_io_executor& executor, std::weak_ptr<Owner> owner, F body) {
        return spawn(
            executor,
            [owner = std::move(owner), body = std::move(body)]() mutable -> asio::awaitable<T> {
                if (owner.expired()) {
                    throw CancellationError();
                }
                co_return co_await body(owner);
            });
    }

    explicit operator bool() const { return state_ != nullptr; }

    void cancel() const {
        if (state_) {
            state_->requestCancel(state_);
        }
    }

    bool isCancelled() const { return state_ && state_->cancelRequested.load(); }

    bool isFinished() const {
        if (!state_) {
            return false;
        }
        std::lock_guard lock(state_->mutex);
        return state_->result.has_value();
    }

    // The task's result, or its error (CancellationError when it ended by cancellation).
    asio::awaitable<T> value(WhenAwaiterCancelled mode = WhenAwaiterCancelled::stopWaiting) const {
        assert(state_);
        return awaitValue(state_, mode);
    }

    // Waits for the task's end whatever happens to the awaiting task; never throws.
    asio::awaitable<void> join() const {
        assert(state_);
        return awaitEnd(state_);
    }

private:
    explicit Task(std::shared_ptr<detail::TaskState<T>> state) : state_(std::move(state)) {}

    template <class F>
    static asio::awaitable<void> run(std::shared_ptr<detail::TaskState<T>> state, F body) {
        // Sticky cancellation is checked by the vocabulary itself, so that it always surfaces
        // as CancellationError and never as Asio's operation_aborted.
        co_await asio::this_coro::throw_if_cancelled(false);
        std::optional<Outcome<T>> outcome;
        try {
            if constexpr (std::is_void_v<T>) {
                co_await body();
                outcome.emplace(Outcome<T>::success(std::monostate{}));
            } else {
                auto value = co_await body();
                outcome.emplace(Outcome<T>::success(std::move(value)));
            }
        } catch (...) {
            outcome.emplace(Outcome<T>::failure(mapCancellation(std::current_exception())));
        }
        state->complete(std::move(*outcome));
    }

    // Coroutines take their arguments by value: they run after the call has returned.
    static asio::awaitable<T> awaitValue(std::shared_ptr<detail::TaskState<T>> taskState,
                                         WhenAwaiterCancelled mode) {
        // Lambdas inside a coroutine are named locals (see OneShotContinuation).
        auto state = std::move(taskState);
        auto waiter = OneShotContinuation<T>::make();
        std::function<void(const Outcome<T>&)> deliver = [waiter](const Outcome<T>& outcome) {
            waiter->deliver(Outcome<T>(outcome));
        };
        state->whenFinished(std::move(deliver));
        // No switch here: GCC 12 mishandles locals of a case block across a co_await.
        if (mode == WhenAwaiterCancelled::stopWaiting) {
            co_return co_await waiter->wait();
        }
        std::function<void()> onCancel;
        auto behaviour = AwaiterCancellation::ignore;
        if (mode == WhenAwaiterCancelled::cancelTask) {
            const bool cancelled = co_await isTaskCancelled();
            if (cancelled) {
                state->requestCancel(state);
            }
            onCancel = [state] { state->requestCancel(state); };
            behaviour = AwaiterCancellation::runActionOnly;
        }
        auto outcome = co_await waiter->awaitOutcome(behaviour, onCancel);
        co_return std::move(outcome).take();
    }

    static asio::awaitable<void> awaitEnd(std::shared_ptr<detail::TaskState<T>> state) {
        try {
            co_await awaitValue(std::move(state), WhenAwaiterCancelled::keepWaiting);
        } catch (...) {
        }
    }

    std::shared_ptr<detail::TaskState<T>> state_;
};

// Runs operation() as a task on the given executor (an actor's strand, the GUI executor) and
// resumes the caller on its own executor with the result. Cancelling the caller cancels the
// operation, and the caller still waits for its end, as a call into a Swift actor does. The
// operation starts at once, even before the returned awaitable is awaited.
template <class F>
auto runOn(const asio::any_io_executor& executor, F operation)
    -> asio::awaitable<typename decltype(std::declval<F&>()())::value_type> {
    using R = typename decltype(std::declval<F&>()())::value_type;
    return Task<R>::spawn(executor, std::move(operation)).value(WhenAwaiterCancelled::cancelTask);
}

} // namespace nerim
