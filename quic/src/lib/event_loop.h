#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "callback_guard.h"

struct epoll_event; // NOLINT(readability-identifier-naming): the kernel's record

namespace nerim::quic {

using Clock = std::chrono::steady_clock;

// One result on its way to the caller.
struct Delivery {
    CallbackGuard guard;
    std::int32_t code;
    std::uint64_t value;
    std::vector<std::uint8_t> data;
};

// One of the library's two workers: a thread that owns the sockets, timers and
// ngtcp2 connections of the connections pinned to it, so no ngtcp2 connection is
// ever used from two threads, and reports their results to the callers.
// Thread: post() and deliver() from any thread; the rest on the loop thread only.
class EventLoop {
public:
    using Handler = std::function<void()>;
    using TimerId = std::uint64_t;

    EventLoop();
    ~EventLoop();
    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;

    // From another thread the loop is woken; on the loop thread the handler runs after the
    // current handler and the results it delivered, without a wake-up.
    void post(Handler handler);
    // Reports a result: the callback runs on this loop between handlers, so never
    // inside an ngtcp2 call, an interface call or with a library lock held.
    void deliver(Delivery delivery);
    bool on_loop_thread() const { return std::this_thread::get_id() == thread_.get_id(); }
    // How many times the loop has gone to sleep until a socket, a post or a timer woke it.
    std::uint64_t blocking_waits() const { return blocking_waits_.load(std::memory_order_relaxed); }
    // Loop thread only: an answer is likely within `window` (the peer's reply to a packet just
    // sent), so the loop looks for work without sleeping until then.
    void stay_awake(std::chrono::microseconds window);

    // Loop thread only.
    void watch_readable(int fd, Handler handler);
    void unwatch(int fd);
    TimerId start_timer(Clock::time_point when, Handler handler);
    void cancel_timer(TimerId id);

private:
    void run();
    void drain_posted();
    void fire_timers();
    void drain_deliveries();
    // Polls, without sleeping, for a post, a socket or a due timer until `awake_until_`: the
    // number of events found (0 for a due timer), or nothing once the window has passed.
    std::optional<int> await_follow_up(epoll_event* events, int max_events);

    int epoll_fd_ = -1;
    int wake_fd_ = -1;
    std::mutex mutex_;
    std::deque<Handler> posted_;
    std::deque<Handler> deferred_;     // loop thread only
    std::vector<Delivery> deliveries_; // loop thread only
    std::unordered_map<int, Handler> readers_;
    std::multimap<Clock::time_point, TimerId> timer_order_;
    std::unordered_map<TimerId, std::pair<Clock::time_point, Handler>> timers_;
    TimerId next_timer_ = 1;
    Clock::time_point awake_until_; // loop thread only
    std::atomic<std::uint64_t> blocking_waits_{0};
    std::thread thread_;
};

// A timer that is cancelled when it goes out of scope. Loop thread only.
class ScopedTimer {
public:
    ScopedTimer() = default;
    ScopedTimer(EventLoop& loop, Clock::time_point when, EventLoop::Handler handler)
        : loop_(&loop), id_(loop.start_timer(when, std::move(handler))) {}
    ScopedTimer(ScopedTimer&& other) noexcept
        : loop_(std::exchange(other.loop_, nullptr)), id_(std::exchange(other.id_, 0)) {}
    ScopedTimer& operator=(ScopedTimer&& other) noexcept {
        if (this != &other) {
            cancel();
            loop_ = std::exchange(other.loop_, nullptr);
            id_ = std::exchange(other.id_, 0);
        }
        return *this;
    }
    ~ScopedTimer() { cancel(); }
    void cancel() {
        if (loop_ != nullptr && id_ != 0) {
            loop_->cancel_timer(id_);
        }
        id_ = 0;
    }
    bool armed() const { return id_ != 0; }

private:
    EventLoop* loop_ = nullptr;
    EventLoop::TimerId id_ = 0;
};

// The worker loop of the calling thread, or null on any other thread.
EventLoop* current_loop();

// Names the calling thread the way every thread of the library is named.
void name_library_thread();

} // namespace nerim::quic
