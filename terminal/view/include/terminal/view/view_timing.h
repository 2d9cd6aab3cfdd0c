#pragma once
// The view's clocks and timers (display, blink, progress expiry, GPU refresh), injected so
// tests step them; the default runs timerfd deadlines on the platform's monotonic clock.
// Thread: the GUI thread.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace brisel {

class ViewTimer {
public:
    virtual ~ViewTimer() = default;
    /// Replaces any pending run; a repeating timer runs every `interval` until cancelled.
    virtual void start(std::chrono::nanoseconds interval, std::function<void()> action) = 0;
    virtual void cancel() = 0;
    virtual bool isActive() const = 0;
};

class ViewTiming {
public:
    enum class Repeat : bool { no = false, yes = true };
    virtual ~ViewTiming() = default;
    virtual std::unique_ptr<ViewTimer> makeTimer(Repeat repeat) = 0;
    /// Monotonic uptime in nanoseconds.
    virtual std::uint64_t uptimeNs() const = 0;
};

/// Timerfd deadlines (to the nanosecond) and std::chrono::steady_clock.
std::shared_ptr<ViewTiming> makeQtViewTiming();

} // namespace brisel
