#pragma once

#include <chrono>
#include <compare>
#include <ctime>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

namespace nerim {

// The continuous clock keeps counting while the machine sleeps (CLOCK_BOOTTIME); the suspending
// clock stops while it sleeps (CLOCK_MONOTONIC). Their instants are distinct types.
struct ContinuousClockTag {
    static constexpr clockid_t posixClock = CLOCK_BOOTTIME;
};
struct SuspendingClockTag {
    static constexpr clockid_t posixClock = CLOCK_MONOTONIC;
};

template <class Tag>
class ClockInstant {
public:
    constexpr ClockInstant() = default;
    constexpr explicit ClockInstant(std::chrono::nanoseconds sinceOrigin)
        : sinceOrigin_(sinceOrigin) {}

    // Time since the clock's origin (boot for both system clocks).
    constexpr std::chrono::nanoseconds sinceOrigin() const { return sinceOrigin_; }

    friend constexpr ClockInstant operator+(ClockInstant instant, std::chrono::nanoseconds d) {
        return ClockInstant(instant.sinceOrigin_ + d);
    }
    friend constexpr ClockInstant operator-(ClockInstant instant, std::chrono::nanoseconds d) {
        return ClockInstant(instant.sinceOrigin_ - d);
    }
    friend constexpr std::chrono::nanoseconds operator-(ClockInstant a, ClockInstant b) {
        return a.sinceOrigin_ - b.sinceOrigin_;
    }
    friend constexpr auto operator<=>(ClockInstant, ClockInstant) = default;

private:
    std::chrono::nanoseconds sinceOrigin_{0};
};

// A clock with timers. sleepUntil() suspends the awaiting coroutine until now() has reached the
// deadline; it throws CancellationError when the task is cancelled before or during the sleep.
// Thread safety: every member may be used from any thread.
template <class Tag>
class Clock {
public:
    using Instant = ClockInstant<Tag>;

    virtual ~Clock() = default;
    virtual Instant now() const = 0;
    virtual asio::awaitable<void> sleepUntil(Instant deadline) const = 0;

    asio::awaitable<void> sleep(std::chrono::nanoseconds duration) const {
        return sleepUntil(now() + duration);
    }
};

using ContinuousClock = Clock<ContinuousClockTag>;
using SuspendingClock = Clock<SuspendingClockTag>;
using ContinuousInstant = ClockInstant<ContinuousClockTag>;
using SuspendingInstant = ClockInstant<SuspendingClockTag>;

// The system clock of the tag. Its timers are timerfds of that very clock, registered with the
// given io_context, so a continuous-clock deadline also passes while the machine sleeps; the
// sleeper resumes on its own executor, which may be a strand or the GUI executor.
template <class Tag>
class SystemClock final : public Clock<Tag> {
public:
    using Instant = ClockInstant<Tag>;

    explicit SystemClock(asio::any_io_executor ioExecutor) : ioExecutor_(std::move(ioExecutor)) {}

    static Instant currentInstant() {
        timespec now{};
        clock_gettime(Tag::posixClock, &now);
        return Instant(std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec));
    }

    Instant now() const override { return currentInstant(); }
    asio::awaitable<void> sleepUntil(Instant deadline) const override;

private:
    asio::any_io_executor ioExecutor_;
};

using SystemContinuousClock = SystemClock<ContinuousClockTag>;
using SystemSuspendingClock = SystemClock<SuspendingClockTag>;

extern template class SystemClock<ContinuousClockTag>;
extern template class SystemClock<SuspendingClockTag>;

} // namespace nerim
