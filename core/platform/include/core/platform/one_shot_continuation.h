#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include <core/platform/cancellation.h>
#include <core/platform/outcome.h>
#include <core/platform/pending_waiters.h>

namespace nerim {

// What a waiter does when its own task is cancelled while it waits.
enum class AwaiterCancellation {
    resumeWithCancellation, // the wait ends at once with CancellationError, then the action runs
    runActionOnly,          // only the action runs; the wait goes on until a result arrives
    ignore,                 // nothing happens; the wait goes on until a result arrives
};

namespace detail {

template <class T>
class OneShotWaiter {
public:
    virtual ~OneShotWaiter() = default;
    virtual void complete(Outcome<T> outcome) = 0;
};

// Resumes the waiting coroutine by posting to its executor, never inline, so a callback thread
// never runs the waiter's code. A waiting coroutine counts as no work of its own: the core
// context keeps its io_context running, and the GUI loop runs as long as the application.
// The handler is kept by the waiting context's PendingWaiters: when that context shuts down
// first, the handler is destroyed with it and the result that comes later is dropped.
template <class T, class Handler>
class PostingWaiter final : public OneShotWaiter<T> {
public:
    explicit PostingWaiter(Handler handler)
        : waiters_(PendingWaiters::ofExecutor(asio::get_associated_executor(handler))),
          key_(waiters_->hold(std::make_unique<HeldHandlerOf<Handler>>(std::move(handler)))) {}
    ~PostingWaiter() override { waiters_->drop(key_); }
    PostingWaiter(const PostingWaiter&) = delete;
    PostingWaiter& operator=(const PostingWaiter&) = delete;

    void complete(Outcome<T> outcome) override {
        auto deliver = [&outcome](Handler handler) {
            auto executor = asio::get_associated_executor(handler);
            asio::post(executor,
                       [handler = std::move(handler), outcome = std::move(outcome)]() mutable {
                           std::move(handler)(std::move(outcome));
                       });
        };
        waiters_->template release<Handler>(key_, deliver);
    }

private:
    std::shared_ptr<PendingWaiters> waiters_;
    std::uint64_t key_;
};

} // namespace detail

// Hands exactly one result from any thread to one waiting coroutine, whichever comes first: the
// result may arrive before the wait starts, and the waiter may be cancelled before the result.
// Thread safety: lock-guarded; resume, fail and cancel may run on any thread at any time; wait
// runs once, on the waiting coroutine's executor. The lock is never held while code of a caller
// runs or a waiter is resumed.
template <class T>
class OneShotContinuation : public std::enable_shared_from_this<OneShotContinuation<T>> {
    struct Private {};

public:
    using Value = ResultValue<T>;

    explicit OneShotContinuation(Private) {}
    static std::shared_ptr<OneShotContinuation> make() {
        return std::make_shared<OneShotContinuation>(Private{});
    }

    // Each returns true when it delivered the first result, false when it was dropped.
    bool resume(Value value) { return deliver(Outcome<T>::success(std::move(value))); }
    bool resume() requires std::is_void_v<T> {
        return deliver(Outcome<T>::success(std::monostate{}));
    }
    bool fail(std::exception_ptr error) { return deliver(Outcome<T>::failure(std::move(error))); }
    bool cancel() { return fail(std::make_exception_ptr(CancellationError())); }

    bool deliver(Outcome<T> outcome) {
        std::unique_ptr<detail::OneShotWaiter<T>> waiter;
        {
            std::lock_guard lock(mutex_);
            if (resolved_) {
                return false;
            }
            resolved_ = true;
            if (waiter_) {
                waiter = std::move(waiter_);
            } else {
                result_.emplace(std::move(outcome));
                return true;
            }
        }
        waiter->complete(std::move(outcome));
        return true;
    }

    // Returns the result or throws its error; throws CancellationError at once when the task is
    // cancelled before or while it waits.
    asio::awaitable<T> wait() { return waitFor(this->shared_from_this(), {}); }

    // As wait(); when the task is cancelled (also before the wait), the wait ends with
    // CancellationError and then onCancel runs, on the thread that delivers the cancellation.
    template <class F>
    asio::awaitable<T> wait(F onCancel) {
        return waitFor(this->shared_from_this(), std::function<void()>(std::move(onCancel)));
    }

    // The wait underneath: hands back the outcome instead of throwing it.
    asio::awaitable<Outcome<T>> awaitOutcome(AwaiterCancellation mode,
                                             std::function<void()> action = {}) {
        return awaitOutcomeOf(this->shared_from_this(), mode, std::move(action));
    }

private:
    struct CancelHandler {
        std::weak_ptr<OneShotContinuation> target;
        AwaiterCancellation mode;
        std::function<void()> action;

        void operator()(asio::cancellation_type type) {
            if (type == asio::cancellation_type::none) {
                return;
            }
            if (mode == AwaiterCancellation::resumeWithCancellation) {
                if (auto strong = target.lock()) {
                    strong->cancel();
                }
            }
            if (action) {
                action();
            }
        }
    };

    // Coroutines take their arguments by value: they run after the call has returned.
    static asio::awaitable<T> waitFor(std::shared_ptr<OneShotContinuation> self,
                                      std::function<void()> action) {
        const bool cancelled = co_await isTaskCancelled();
        if (cancelled) {
            self->cancel();
            if (action) {
                action();
            }
            throw CancellationError();
        }
        auto outcome = co_await awaitOutcomeOf(self, AwaiterCancellation::resumeWithCancellation,
                                               std::move(action));
        co_return std::move(outcome).take();
    }

    static asio::awaitable<Outcome<T>> awaitOutcomeOf(std::shared_ptr<OneShotContinuation> self,
                                                      AwaiterCancellation mode,
                                                      std::function<void()> action) {
        // GCC 12 destroys a temporary lambda with captures twice when it is part of a co_await
        // expression; every such lambda is a named local here and in the rest of the vocabulary.
        auto target = std::move(self);
        auto onCancel = std::move(action);
        const auto behaviour = mode;
        auto initiation = [target, behaviour, &onCancel](auto handler) {
            target->install(std::move(handler), behaviour, std::move(onCancel));
        };
        auto operation = asio::async_initiate<const asio::use_awaitable_t<>&, void(Outcome<T>)>(
            std::move(initiation), asio::use_awaitable);
        co_return co_await std::move(operation);
    }

    template <class Handler>
    void install(Handler handler, AwaiterCancellation mode, std::function<void()> action) {
        if (mode != AwaiterCancellation::ignore) {
            auto slot = asio::get_associated_cancellation_slot(handler);
            if (slot.is_connected()) {
                slot.template emplace<CancelHandler>(
                    CancelHandler{this->weak_from_this(), mode, std::move(action)});
            }
        }
        auto waiter = std::make_unique<detail::PostingWaiter<T, Handler>>(std::move(handler));
        std::optional<Outcome<T>> ready;
        {
            std::lock_guard lock(mutex_);
            if (result_) {
                ready.emplace(std::move(*result_));
                result_.reset();
            } else {
                waiter_ = std::move(waiter);
                return;
            }
        }
        waiter->complete(std::move(*ready));
    }

    std::mutex mutex_;
    bool resolved_ = false;
    std::optional<Outcome<T>> result_;
    std::unique_ptr<detail::OneShotWaiter<T>> waiter_;
};

} // namespace nerim
