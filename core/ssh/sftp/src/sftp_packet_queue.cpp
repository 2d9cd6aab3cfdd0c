/*
 * Passes packets from the producer to a waiting consumer. A packet goes straight to the parked
 * waiter if there is one and otherwise into the deque; next() takes from the deque first, then
 * reports the stored error, and only then parks a new waiter. The lock decides which side acts.
 */
#include <algorithm>

#include <core/ssh/sftp/sftp_packet_queue.h>

namespace nerim {

std::shared_ptr<SFTPPacketQueue> SFTPPacketQueue::make() {
    return std::make_shared<SFTPPacketQueue>(Private{});
}

void SFTPPacketQueue::push(std::string packet) {
    std::shared_ptr<OneShotContinuation<std::string>> waiter;
    {
        std::lock_guard guard(lock_);
        lastActivity_ = Clock::now();
        if (waiter_) {
            // The move empties waiter_, so a waiter is resumed once and waitingSince() reports
            // nothing until the next wait.
            waiter = std::move(waiter_);
        } else {
            packets_.push_back(std::move(packet));
            return;
        }
    }
    waiter->resume(std::move(packet));
}

void SFTPPacketQueue::fail(std::exception_ptr error) {
    std::shared_ptr<OneShotContinuation<std::string>> waiter;
    {
        std::lock_guard guard(lock_);
        // Kept even when a waiter takes the error, so later next() calls fail too once the deque
        // is empty.
        terminalError_ = error;
        waiter = std::move(waiter_);
    }
    if (waiter) {
        waiter->fail(std::move(error));
    }
}

asio::awaitable<std::string> SFTPPacketQueue::next() {
    std::shared_ptr<OneShotContinuation<std::string>> waiter;
    std::optional<std::string> ready;
    std::exception_ptr ended;
    {
        std::lock_guard guard(lock_);
        if (!packets_.empty()) {
            ready.emplace(std::move(packets_.front()));
            packets_.pop_front();
        } else if (terminalError_) {
            ended = terminalError_;
        } else {
            waiter = OneShotContinuation<std::string>::make();
            waiter_ = waiter;
            // Starts the clock of this wait; otherwise the time since the last packet, when nobody
            // was receiving, would count as silence.
            lastActivity_ = Clock::now();
        }
    }
    if (ready) {
        co_return std::move(*ready);
    }
    if (ended) {
        std::rethrow_exception(ended);
    }
    std::function<void()> nothing;
    auto outcome = co_await waiter->awaitOutcome(AwaiterCancellation::ignore, nothing);
    co_return std::move(outcome).take();
}

std::optional<SFTPPacketQueue::Clock::time_point> SFTPPacketQueue::waitingSince() const {
    std::lock_guard guard(lock_);
    if (!waiter_) {
        return std::nullopt;
    }
    return lastActivity_;
}

} // namespace nerim
