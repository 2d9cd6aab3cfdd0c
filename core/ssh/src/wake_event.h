/*
 * Wraps an eventfd so that a signal from one thread ends a poll in another, and stays pending
 * until drained.
 */
#pragma once

#include <cstdint>

#include <sys/eventfd.h>
#include <unistd.h>

namespace nerim::detail {

// An eventfd that wakes the connection thread's poll. Any thread may signal it.
class WakeEvent {
public:
    WakeEvent() : fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
    ~WakeEvent() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    WakeEvent(const WakeEvent&) = delete;
    WakeEvent& operator=(const WakeEvent&) = delete;

    bool valid() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    void signal() const {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto n = ::write(fd_, &one, sizeof one);
    }
    // One read resets the whole count: three signals before it leave nothing pending. With none
    // pending, the non-blocking read returns at once.
    void drain() const {
        std::uint64_t count = 0;
        [[maybe_unused]] const auto n = ::read(fd_, &count, sizeof count);
    }

private:
    int fd_;
};

} // namespace nerim::detail
