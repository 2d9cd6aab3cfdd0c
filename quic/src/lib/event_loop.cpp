#include "event_loop.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#include <pthread.h>
#include <sched.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace nerim::quic {

namespace {

[[noreturn]] void stop_process(const char* what) {
    std::fprintf(stderr, "could not create Nerim QUIC runtime: %s: %s\n", what,
                 std::strerror(errno));
    std::abort();
}

// How long a worker that has just reported results keeps looking for work before it sleeps. The
// caller that got a result usually answers with its next call soon (a request's write and read
// after its open, the next request after a reply), though a caller that slept first needs its
// own wake-up, 20-40 µs on a machine whose idle processors are halted; a worker that is still
// awake takes that call without a wake-up of its own.
constexpr auto follow_up_window = std::chrono::microseconds(50);

// How many rounds of deferred work one turn of the loop runs before it looks at the sockets
// again: enough for a read chain of a few pieces, few enough that received packets wait little.
constexpr int deferred_rounds = 8;

// Which worker this thread is: set once when a worker starts.
thread_local EventLoop* this_thread_loop = nullptr;

} // namespace

EventLoop* current_loop() {
    return this_thread_loop;
}

void name_library_thread() {
    pthread_setname_np(pthread_self(), "nerim-vessa");
}

EventLoop::EventLoop() {
    epoll_fd_ = epoll_create1(EPOLL_CLOEXEC);
    wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (epoll_fd_ < 0 || wake_fd_ < 0) {
        stop_process("epoll");
    }
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = wake_fd_;
    epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, wake_fd_, &event);
    thread_ = std::thread([this] { run(); });
}

EventLoop::~EventLoop() {
    // The runtime lives until the process ends; it is never destroyed.
    std::abort();
}

void EventLoop::post(Handler handler) {
    if (on_loop_thread()) {
        deferred_.push_back(std::move(handler));
        return;
    }
    bool wake = false;
    {
        std::lock_guard lock(mutex_);
        // Whoever found the queue empty wakes the loop; later posts ride on that wake-up.
        wake = posted_.empty();
        posted_.push_back(std::move(handler));
    }
    if (wake) {
        std::uint64_t one = 1;
        [[maybe_unused]] auto written = write(wake_fd_, &one, sizeof one);
    }
}

void EventLoop::deliver(Delivery delivery) {
    if (on_loop_thread()) {
        deliveries_.push_back(std::move(delivery));
        return;
    }
    auto moved = std::make_shared<Delivery>(std::move(delivery));
    post([this, moved] { deliveries_.push_back(std::move(*moved)); });
}

void EventLoop::stay_awake(std::chrono::microseconds window) {
    awake_until_ = std::max(awake_until_, Clock::now() + window);
}

void EventLoop::drain_deliveries() {
    if (!deliveries_.empty()) {
        stay_awake(follow_up_window);
    }
    while (!deliveries_.empty()) {
        std::vector<Delivery> batch;
        batch.swap(deliveries_);
        for (auto& delivery : batch) {
            delivery.guard.complete(delivery.code, delivery.value, delivery.data);
        }
    }
}

void EventLoop::watch_readable(int fd, Handler handler) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = fd;
    epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &event);
    readers_[fd] = std::move(handler);
}

void EventLoop::unwatch(int fd) {
    epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, fd, nullptr);
    readers_.erase(fd);
}

EventLoop::TimerId EventLoop::start_timer(Clock::time_point when, Handler handler) {
    TimerId id = next_timer_++;
    timer_order_.emplace(when, id);
    timers_.emplace(id, std::make_pair(when, std::move(handler)));
    return id;
}

void EventLoop::cancel_timer(TimerId id) {
    auto found = timers_.find(id);
    if (found == timers_.end()) {
        return;
    }
    auto [first, last] = timer_order_.equal_range(found->second.first);
    for (auto it = first; it != last; ++it) {
        if (it->second == id) {
            timer_order_.erase(it);
            break;
        }
    }
    timers_.erase(found);
}

void EventLoop::drain_posted() {
    std::deque<Handler> batch;
    {
        std::lock_guard lock(mutex_);
        batch.swap(posted_);
    }
    for (auto& handler : batch) {
        handler();
    }
    // What was deferred runs now, and what that defers in turn, for a few rounds: a caller's
    // chain of calls made from its callbacks (a read after a read) goes on without waiting for
    // the sockets each time. A handler that keeps deferring itself waits for the next turn after
    // that, once the sockets have been looked at.
    for (int round = 0; round < deferred_rounds && !deferred_.empty(); ++round) {
        std::deque<Handler> deferred;
        deferred.swap(deferred_);
        for (auto& handler : deferred) {
            handler();
            drain_deliveries();
        }
    }
}

void EventLoop::fire_timers() {
    auto now = Clock::now();
    while (!timer_order_.empty() && timer_order_.begin()->first <= now) {
        TimerId id = timer_order_.begin()->second;
        timer_order_.erase(timer_order_.begin());
        auto found = timers_.find(id);
        Handler handler = std::move(found->second.second);
        timers_.erase(found);
        handler();
    }
}

std::optional<int> EventLoop::await_follow_up(epoll_event* events, int max_events) {
    for (;;) {
        int count = epoll_wait(epoll_fd_, events, max_events, 0);
        auto now = Clock::now();
        if (count > 0 || (!timer_order_.empty() && timer_order_.begin()->first <= now)) {
            return std::max(count, 0);
        }
        if (now >= awake_until_) {
            return std::nullopt;
        }
        // A thread that is ready on this processor (a peer the last send woke) goes first.
        sched_yield();
    }
}

void EventLoop::run() {
    name_library_thread();
    this_thread_loop = this;
    constexpr int max_events = 64;
    epoll_event events[max_events];
    // Pacing and acknowledgement timers are shorter than a millisecond, so the
    // wait takes a nanosecond timeout where the kernel offers one.
    bool precise = true;
    for (;;) {
        int count = 0;
        std::optional<int> found;
        // Measured from the last result or send, so a turn that left deferred work keeps the
        // rest of its window for after that work.
        if (deferred_.empty() && awake_until_ > Clock::now()) {
            found = await_follow_up(events, max_events);
        }
        if (found) {
            count = *found; // work arrived, or a timer fell due, while the loop looked
        } else if (!deferred_.empty()) {
            count = epoll_wait(epoll_fd_, events, max_events, 0);
        } else if (timer_order_.empty()) {
            blocking_waits_.fetch_add(1, std::memory_order_relaxed);
            count = epoll_wait(epoll_fd_, events, max_events, -1);
        } else {
            blocking_waits_.fetch_add(1, std::memory_order_relaxed);
            auto wait = timer_order_.begin()->first - Clock::now();
            auto nanos = std::max<std::int64_t>(
                0, std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count());
            if (precise) {
                timespec timeout{static_cast<time_t>(nanos / 1'000'000'000),
                                 static_cast<long>(nanos % 1'000'000'000)};
                count = epoll_pwait2(epoll_fd_, events, max_events, &timeout, nullptr);
                if (count < 0 && errno == ENOSYS) {
                    precise = false;
                    continue;
                }
            } else {
                count = epoll_wait(epoll_fd_, events, max_events,
                                   static_cast<int>((nanos + 999'999) / 1'000'000));
            }
        }
        for (int i = 0; i < count; ++i) {
            int fd = events[i].data.fd;
            if (fd == wake_fd_) {
                std::uint64_t value = 0;
                [[maybe_unused]] auto got = read(wake_fd_, &value, sizeof value);
                continue;
            }
            auto found = readers_.find(fd);
            if (found != readers_.end()) {
                Handler handler = found->second; // a handler may unwatch its own fd
                handler();
            }
            drain_deliveries();
        }
        drain_posted();
        drain_deliveries();
        fire_timers();
        drain_deliveries();
    }
}

} // namespace nerim::quic
