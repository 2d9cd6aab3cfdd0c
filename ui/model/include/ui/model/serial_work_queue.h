#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <utility>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <core/platform/one_shot_continuation.h>

namespace nerim {

// Runs asynchronous jobs one at a time in the order they were queued, each to its end (its
// suspensions included) before the next starts. A job's exception ends that job only.
// Owning executor: the one given; enqueue and run are called there. Jobs still queued when the
// queue is destroyed run all the same (the drain holds what it needs).
class SerialWorkQueue {
public:
    using Job = std::function<asio::awaitable<void>()>;

    explicit SerialWorkQueue(asio::any_io_executor executor);

    void enqueue(Job job);
    // Queues the job and returns once it has run.
    asio::awaitable<void> run(Job job);

private:
    struct Entry {
        Job job;
        std::shared_ptr<OneShotContinuation<void>> done;
    };
    struct State {
        asio::any_io_executor executor;
        std::deque<Entry> entries;
        bool draining = false;
    };

    void push(Entry entry);
    static asio::awaitable<void> drain(std::shared_ptr<State> state);

    std::shared_ptr<State> state_;
};

} // namespace nerim
