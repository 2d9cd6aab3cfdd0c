#pragma once

#include <atomic>
#include <cstddef>
#include <exception>
#include <memory>
#include <optional>

#include <asio/awaitable.hpp>

#include <core/platform/async_stream.h>

namespace nerim {

// An AsyncStream whose producer may hold at most `bound` undelivered elements: one more ends
// the stream with the producer's overrun error after the buffered ones, so a peer that sends
// faster than the consumer takes cannot grow memory without limit, and nothing buffered is lost.
// Copies share the one stream (the last copy dropped ends it); one consumer at a time.
// Thread safety: the producer on any thread, one consumer.
template <class T>
class BoundedSequence {
public:
    class Producer {
    public:
        // False when the stream had ended or this element overran the bound (the stream then
        // ends with `overrun`).
        bool yield(T element, const std::exception_ptr& overrun) const {
            if (backlog_->fetch_add(1) >= bound_) {
                producer_.finish(overrun);
                return false;
            }
            return producer_.yield(std::move(element)) != YieldResult::terminated;
        }
        void finish(std::exception_ptr error = nullptr) const {
            producer_.finish(std::move(error));
        }
        void setOnTermination(std::function<void()> handler) const {
            producer_.setOnTermination(std::move(handler));
        }

    private:
        friend class BoundedSequence;
        Producer(AsyncStreamProducer<T> producer, std::shared_ptr<std::atomic<std::size_t>> backlog,
                 std::size_t bound)
            : producer_(std::move(producer)), backlog_(std::move(backlog)), bound_(bound) {}

        AsyncStreamProducer<T> producer_;
        std::shared_ptr<std::atomic<std::size_t>> backlog_;
        std::size_t bound_;
    };

    static std::pair<BoundedSequence, Producer> make(std::size_t bound) {
        auto [stream, producer] = makeAsyncStream<T>(StreamBuffering::unbounded());
        auto backlog = std::make_shared<std::atomic<std::size_t>>(0);
        return {BoundedSequence(std::move(stream), backlog), Producer(producer, backlog, bound)};
    }

    // The next element, nothing at the end, or the error the producer finished with.
    asio::awaitable<std::optional<T>> next() {
        auto element = co_await stream_->next();
        if (element) {
            backlog_->fetch_sub(1);
        }
        co_return element;
    }

private:
    BoundedSequence(AsyncStream<T> stream, std::shared_ptr<std::atomic<std::size_t>> backlog)
        : stream_(std::make_shared<AsyncStream<T>>(std::move(stream))),
          backlog_(std::move(backlog)) {}

    std::shared_ptr<AsyncStream<T>> stream_;
    std::shared_ptr<std::atomic<std::size_t>> backlog_;
};

} // namespace nerim
