/*
 * Suspends a coroutine until a deadline by having Asio wait for a one-shot timerfd to become
 * readable. The tag picks the kernel clock, and the explicit instantiations at the end provide the
 * code for both tags.
 */
#include <cerrno>
#include <system_error>

#include <asio/posix/stream_descriptor.hpp>
#include <asio/use_awaitable.hpp>
#include <sys/timerfd.h>

#include <core/platform/cancellation.h>
#include <core/platform/clock.h>

namespace nerim {

template <class Tag>
asio::awaitable<void> SystemClock<Tag>::sleepUntil(Instant deadline) const {
    co_await checkCancellation();
    // A deadline at the origin must not reach the timer: an it_value of zero would disarm it and
    // the wait would not end.
    if (now() >= deadline) {
        co_return;
    }
    const int fd = timerfd_create(Tag::posixClock, TFD_NONBLOCK | TFD_CLOEXEC);
    if (fd < 0) {
        throw std::system_error(errno, std::generic_category(), "timerfd_create");
    }
    // The descriptor owns fd from here on and closes it on every path.
    asio::posix::stream_descriptor timer(ioExecutor_, fd);
    const auto since = deadline.sinceOrigin();
    itimerspec expiry{};
    // 2'500'000'000 splits into 2 s and 500'000'000 ns, as tv_nsec must stay below one second.
    expiry.it_value.tv_sec = static_cast<time_t>(since.count() / 1'000'000'000);
    expiry.it_value.tv_nsec = static_cast<long>(since.count() % 1'000'000'000);
    if (timerfd_settime(fd, TFD_TIMER_ABSTIME, &expiry, nullptr) != 0) {
        throw std::system_error(errno, std::generic_category(), "timerfd_settime");
    }
    co_await cancellable(
        timer.async_wait(asio::posix::stream_descriptor::wait_read, asio::use_awaitable));
}

template class SystemClock<ContinuousClockTag>;
template class SystemClock<SuspendingClockTag>;

} // namespace nerim
