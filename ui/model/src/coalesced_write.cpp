/*
 * Merges a burst of requests into one run of the latest write, one interval after the first
 * request. The timer handler holds the state weakly, so nothing is written once the owner is gone.
 */
#include <asio/steady_timer.hpp>

#include <ui/model/coalesced_write.h>

namespace nerim {

struct CoalescedWrite::State {
    explicit State(const asio::any_io_executor& executor) : timer(executor) {}

    asio::steady_timer timer;
    Write write;
    bool due = false;
    // Tells a wait that was cancelled after it had already expired from the current one.
    std::uint64_t armed = 0;
};

CoalescedWrite::~CoalescedWrite() {
    cancel();
}

void CoalescedWrite::request(const asio::any_io_executor& executor,
                             std::chrono::nanoseconds interval, Write write) {
    if (!state_) {
        state_ = std::make_shared<State>(executor);
    }
    state_->write = std::move(write);
    // The new write takes over the running deadline; restarting the timer here would let steady
    // requests postpone it forever.
    if (state_->due) {
        return;
    }
    state_->due = true;
    const auto armed = ++state_->armed;
    state_->timer.expires_after(interval);
    state_->timer.async_wait(
        [weak = std::weak_ptr<State>(state_), armed](const std::error_code& error) {
            auto state = weak.lock();
            if (error || !state || !state->due || state->armed != armed) {
                return;
            }
            state->due = false;
            // Run from a copy, since the write may call request and replace the stored one.
            auto write = state->write;
            write();
        });
}

void CoalescedWrite::cancel() {
    if (!state_ || !state_->due) {
        return;
    }
    state_->due = false;
    state_->timer.cancel();
}

void CoalescedWrite::flush() {
    if (!state_ || !state_->due) {
        return;
    }
    cancel();
    auto write = state_->write;
    write();
}

bool CoalescedWrite::due() const {
    return state_ && state_->due;
}

} // namespace nerim
