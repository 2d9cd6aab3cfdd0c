#pragma once

#include <cassert>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <asio/awaitable.hpp>

#include <core/platform/cancellation.h>
#include <core/platform/one_shot_continuation.h>

namespace nerim {

// How many undelivered elements a stream keeps.
class StreamBuffering {
public:
    static StreamBuffering unbounded() {
        return StreamBuffering(std::numeric_limits<std::size_t>::max());
    }
    // Keeps the newest `count` elements and drops older ones.
    static StreamBuffering newest(std::size_t count) { return StreamBuffering(count); }

    std::size_t limit() const { return limit_; }

private:
    explicit StreamBuffering(std::size_t limit) : limit_(limit) {}
    std::size_t limit_;
};

enum class YieldResult {
    enqueued,   // delivered to the waiting consumer or buffered
    dropped,    // buffered, and the oldest buffered element was dropped for it
    terminated, // the stream has ended; the element was dropped
};

namespace detail {

template <class T>
class AsyncStreamState {
public:
    explicit AsyncStreamState(StreamBuffering buffering) : limit_(buffering.limit()) {}

    YieldResult yield(T element) {
        std::shared_ptr<OneShotContinuation<std::optional<T>>> waiter;
        YieldResult result = YieldResult::enqueued;
        {
            std::lock_guard lock(mutex_);
            if (finished_) {
                return YieldResult::terminated;
            }
            if (waiter_) {
                waiter = std::move(waiter_);
            } else if (limit_ == 0) {
                return YieldResult::dropped;
            } else {
                if (buffer_.size() >= limit_) {
                    buffer_.pop_front();
                    result = YieldResult::dropped;
                }
                buffer_.push_back(std::move(element));
                return result;
            }
        }
        waiter->resume(std::optional<T>(std::move(element)));
        return result;
    }

    // Ends the stream; the consumer drains the buffer, then sees the end or the error.
    void finish(std::exception_ptr error) {
        std::shared_ptr<OneShotContinuation<std::optional<T>>> waiter;
        std::function<void()> onTermination;
        {
            std::lock_guard lock(mutex_);
            if (finished_) {
                return;
            }
            finished_ = true;
            failure_ = error;
            waiter = std::move(waiter_);
            onTermination = std::move(onTermination_);
        }
        if (waiter) {
            if (error) {
                waiter->fail(error);
            } else {
                waiter->resume(std::nullopt);
            }
        }
        if (onTermination) {
            onTermination();
        }
    }

    // The consumer was cancelled or dropped: the stream ends for good and its buffer is dropped.
    void terminate(std::exception_ptr reason) {
        std::function<void()> onTermination;
        std::deque<T> dropped;
        {
            std::lock_guard lock(mutex_);
            if (!finished_ || reason) {
                failure_ = reason;
            }
            finished_ = true;
            dropped.swap(buffer_);
            waiter_.reset();
            onTermination = std::move(onTermination_);
        }
        if (onTermination) {
            onTermination();
        }
    }

    void setOnTermination(std::function<void()> handler) {
        {
            std::lock_guard lock(mutex_);
            if (!finished_) {
                onTermination_ = std::move(handler);
                return;
            }
        }
        handler();
    }

    bool isFinished() const {
        std::lock_guard lock(mutex_);
        return finished_;
    }

    static asio::awaitable<std::optional<T>> next(std::shared_ptr<AsyncStreamState> self) {
        const bool cancelled = co_await isTaskCancelled();
        if (cancelled) {
            self->terminate(std::make_exception_ptr(CancellationError()));
            throw CancellationError();
        }
        auto waiter = OneShotContinuation<std::optional<T>>::make();
        {
            std::lock_guard lock(self->mutex_);
            if (!self->buffer_.empty()) {
                std::optional<T> element(std::move(self->buffer_.front()));
                self->buffer_.pop_front();
                co_return element;
            }
            if (self->finished_) {
                if (self->failure_) {
                    std::rethrow_exception(self->failure_);
                }
                co_return std::nullopt;
            }
            assert(!self->waiter_ && "a stream has one consumer at a time");
            self->waiter_ = waiter;
        }
        // Lambdas inside a coroutine are named locals (see OneShotContinuation).
        std::weak_ptr<AsyncStreamState> weak = self;
        auto terminateOnCancel = [weak] {
            if (auto state = weak.lock()) {
                state->terminate(std::make_exception_ptr(CancellationError()));
            }
        };
        co_return co_await waiter->wait(std::move(terminateOnCancel));
    }

private:
    mutable std::mutex mutex_;
    const std::size_t limit_;
    std::deque<T> buffer_;
    bool finished_ = false;
    std::exception_ptr failure_;
    std::shared_ptr<OneShotContinuation<std::optional<T>>> waiter_;
    std::function<void()> onTermination_;
};

} // namespace detail

// The producing end of an AsyncStream. Copyable; every copy feeds the same stream.
// Thread safety: lock-guarded; any thread may yield and finish.
template <class T>
class AsyncStreamProducer {
public:
    explicit AsyncStreamProducer(std::shared_ptr<detail::AsyncStreamState<T>> state)
        : state_(std::move(state)) {}

    YieldResult yield(T element) const { return state_->yield(std::move(element)); }
    void finish() const { state_->finish(nullptr); }
    void finish(std::exception_ptr error) const { state_->finish(std::move(error)); }
    bool isTerminated() const { return state_->isFinished(); }

    // Runs once when the stream ends: finished by the producer, its consumer cancelled while
    // waiting, or its consumer dropped. Runs at once when the stream has already ended; it runs
    // on the thread that ends the stream, outside the stream's lock.
    void setOnTermination(std::function<void()> handler) const {
        state_->setOnTermination(std::move(handler));
    }

private:
    std::shared_ptr<detail::AsyncStreamState<T>> state_;
};

// An asynchronous sequence with one consumer that can end with or without an error, the stand-in
// for Swift's AsyncThrowingStream. next() returns the next element, std::nullopt at the end, or
// throws the error the producer finished with once the buffered elements have been delivered.
// Cancelling the consumer's task while it waits, or dropping the stream, ends it for good: the
// buffer is dropped and later yields report `terminated`.
// Owning executor: the one consumer's; next() is awaited by one coroutine at a time.
template <class T>
class AsyncStream {
public:
    explicit AsyncStream(std::shared_ptr<detail::AsyncStreamState<T>> state)
        : state_(std::move(state)) {}
    AsyncStream(AsyncStream&&) noexcept = default;
    AsyncStream& operator=(AsyncStream&& other) noexcept {
        if (this != &other) {
            release();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    AsyncStream(const AsyncStream&) = delete;
    AsyncStream& operator=(const AsyncStream&) = delete;
    ~AsyncStream() { release(); }

    asio::awaitable<std::optional<T>> next() { return detail::AsyncStreamState<T>::next(state_); }

private:
    void release() {
        if (state_) {
            state_->terminate(nullptr);
            state_.reset();
        }
    }

    std::shared_ptr<detail::AsyncStreamState<T>> state_;
};

template <class T>
std::pair<AsyncStream<T>, AsyncStreamProducer<T>> makeAsyncStream(StreamBuffering buffering) {
    auto state = std::make_shared<detail::AsyncStreamState<T>>(buffering);
    return {AsyncStream<T>(state), AsyncStreamProducer<T>(state)};
}

} // namespace nerim
