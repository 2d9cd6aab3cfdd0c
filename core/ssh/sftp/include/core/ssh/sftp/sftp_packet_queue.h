#pragma once

#include <chrono>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include <core/platform/one_shot_continuation.h>

namespace nerim {

// The hand-off of complete inbound packets from the SSH connection thread to the SFTP session.
// Packets queued before the end are still returned, in order, before its error.
// Thread safety: lock-guarded; push and fail from any thread (the connection thread), next from
// one consumer at a time (the session's strand). Waiters are resumed after the lock is released.
class SFTPPacketQueue {
    struct Private {};

public:
    using Clock = std::chrono::steady_clock;

    explicit SFTPPacketQueue(Private) {}
    static std::shared_ptr<SFTPPacketQueue> make();

    void push(std::string packet);
    // Ends the stream with `error`; a later failure replaces it.
    void fail(std::exception_ptr error);

    // The next packet, or the error that ended the stream. The wait is not cut short by the
    // task's cancellation: callers check it between requests, and the silence limit of the
    // channel bounds the wait.
    asio::awaitable<std::string> next();

    // While a receive waits: the later of when it began and when the last packet came.
    std::optional<Clock::time_point> waitingSince() const;

private:
    mutable std::mutex lock_;
    std::deque<std::string> packets_;
    std::shared_ptr<OneShotContinuation<std::string>> waiter_;
    std::exception_ptr terminalError_;
    Clock::time_point lastActivity_{};
};

} // namespace nerim
