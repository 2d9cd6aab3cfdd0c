#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <cstdint>
#include <ctime>
#include <memory>

#include <base/unique_fd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <terminal/view/view_timing.h>

namespace brisel {
namespace {

// Runs its action at a deadline on the monotonic clock to the nanosecond: a timerfd watched by
// the GUI thread's event loop. A QTimer counts whole milliseconds, so a 16.67 ms display
// cadence would land up to a millisecond late on every pass. Without a timerfd (descriptors
// exhausted) a precise QTimer stands in, rounded up so that a deadline is never early.
class QtViewTimer final : public ViewTimer {
public:
    explicit QtViewTimer(ViewTiming::Repeat repeat)
        : repeat_(repeat), fd_(::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC)) {
        if (fd_) {
            notifier_ = std::make_unique<QSocketNotifier>(fd_.get(), QSocketNotifier::Read);
            notifier_->setEnabled(false);
            QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { expired(); });
            return;
        }
        timer_ = std::make_unique<QTimer>();
        timer_->setTimerType(Qt::PreciseTimer);
        timer_->setSingleShot(repeat == ViewTiming::Repeat::no);
        QObject::connect(timer_.get(), &QTimer::timeout, [this] { expired(); });
    }

    void start(std::chrono::nanoseconds interval, std::function<void()> action) override {
        action_ = std::move(action);
        active_ = true;
        if (!fd_) {
            timer_->start(std::chrono::ceil<std::chrono::milliseconds>(interval));
            return;
        }
        // A zero value would disarm the timerfd: at least one nanosecond.
        const auto ns = std::max<std::int64_t>(1, interval.count());
        itimerspec expiry{};
        expiry.it_value = {static_cast<time_t>(ns / 1'000'000'000),
                           static_cast<long>(ns % 1'000'000'000)};
        if (repeat_ == ViewTiming::Repeat::yes) {
            expiry.it_interval = expiry.it_value;
        }
        ::timerfd_settime(fd_.get(), 0, &expiry, nullptr);
        notifier_->setEnabled(true);
    }
    void cancel() override {
        active_ = false;
        action_ = nullptr;
        if (!fd_) {
            timer_->stop();
            return;
        }
        const itimerspec disarmed{};
        ::timerfd_settime(fd_.get(), 0, &disarmed, nullptr);
        notifier_->setEnabled(false);
        drain();
    }
    bool isActive() const override { return active_; }

private:
    void expired() {
        if (fd_ && drain() == 0) {
            return; // re-armed or cancelled after the expiry was seen
        }
        // The action may restart or cancel this timer: run a copy.
        auto action = action_;
        if (repeat_ == ViewTiming::Repeat::no) {
            active_ = false;
            action_ = nullptr;
            if (notifier_) {
                notifier_->setEnabled(false);
            }
        }
        if (action) {
            action();
        }
    }
    /// Reads the expiries counted so far (0 when none).
    std::uint64_t drain() {
        std::uint64_t count = 0;
        if (::read(fd_.get(), &count, sizeof count) != sizeof count) {
            return 0;
        }
        return count;
    }

    ViewTiming::Repeat repeat_;
    nerim::UniqueFd fd_;
    std::unique_ptr<QSocketNotifier> notifier_;
    std::unique_ptr<QTimer> timer_;
    std::function<void()> action_;
    bool active_ = false;
};

class QtViewTiming final : public ViewTiming {
public:
    std::unique_ptr<ViewTimer> makeTimer(Repeat repeat) override {
        return std::make_unique<QtViewTimer>(repeat);
    }
    std::uint64_t uptimeNs() const override {
        return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                              std::chrono::steady_clock::now().time_since_epoch())
                                              .count());
    }
};

} // namespace

std::shared_ptr<ViewTiming> makeQtViewTiming() {
    return std::make_shared<QtViewTiming>();
}

} // namespace brisel
