/*
 * Runs jobs one after another in the order they were pushed. A push onto an idle queue spawns one
 * drain, which takes entries until none are left; the draining flag keeps later pushes from
 * starting a second.
 */
#include <core/platform/task.h>
#include <ui/model/serial_work_queue.h>

namespace nerim {

SerialWorkQueue::SerialWorkQueue(asio::any_io_executor executor)
    : state_(std::make_shared<State>()) {
    state_->executor = std::move(executor);
}

void SerialWorkQueue::enqueue(Job job) {
    push({std::move(job), nullptr});
}

asio::awaitable<void> SerialWorkQueue::run(Job job) {
    auto done = OneShotContinuation<void>::make();
    push({std::move(job), done});
    // Resumed even when the job threw, so the caller does not learn of a failure here. A job must
    // not await run on its own queue: it would wait for itself.
    co_await done->wait();
}

void SerialWorkQueue::push(Entry entry) {
    state_->entries.push_back(std::move(entry));
    if (!state_->draining) {
        state_->draining = true;
        // The drain shares ownership of the state, so entries already pushed still run after the
        // queue object is gone.
        Task<void>::spawn(state_->executor, [state = state_] { return drain(state); });
    }
}

asio::awaitable<void> SerialWorkQueue::drain(std::shared_ptr<State> state) {
    while (!state->entries.empty()) {
        // Taken out before the job runs, because the job may push more entries while it is
        // suspended.
        auto entry = std::move(state->entries.front());
        state->entries.pop_front();
        try {
            co_await entry.job();
        } catch (...) {
            // A job reports its own failures; one that escapes must not stop the queue.
        }
        if (entry.done) {
            entry.done->resume();
        }
    }
    state->draining = false;
}

} // namespace nerim
