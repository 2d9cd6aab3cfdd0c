#include <QTimer>

#include <terminal/view/view_timing.h>

namespace brisel {
namespace {

class QtViewTimer final : public ViewTimer {
public:
    explicit QtViewTimer(ViewTiming::Repeat repeat) {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setSingleShot(repeat == ViewTiming::Repeat::no);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            // The action may restart or cancel this timer: run a copy.
            auto action = action_;
            if (timer_.isSingleShot()) {
                action_ = nullptr;
            }
            if (action) {
                action();
            }
        });
    }

    void start(std::chrono::nanoseconds interval, std::function<void()> action) override {
        action_ = std::move(action);
        // QTimer counts whole milliseconds; round up so a deadline is never early.
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(interval);
        timer_.start(ms);
    }
    void cancel() override {
        timer_.stop();
        action_ = nullptr;
    }
    bool isActive() const override { return timer_.isActive(); }

private:
    QTimer timer_;
    std::function<void()> action_;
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
