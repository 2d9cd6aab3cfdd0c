#pragma once
// A scripted clock and scheduler for the frame coordinator: time moves only when the test
// advances it, and due actions run in deadline order then.
#include <functional>
#include <memory>
#include <vector>

#include <terminal/render/gl/gl_frame_coordinator.h>

namespace brisel::testing {

class TestRecoveryClock final : public GlRecoveryClock {
public:
    double now() override { return time; }
    double time = 100;
};

class TestRecoveryScheduler final : public GlRecoveryScheduler {
public:
    explicit TestRecoveryScheduler(std::shared_ptr<TestRecoveryClock> clock)
        : clock_(std::move(clock)) {}

    struct Task final : GlRecoveryScheduledTask {
        void cancel() override { cancelled = true; }
        double due = 0;
        double delay = 0;
        std::function<void()> action;
        bool cancelled = false;
        bool ran = false;
    };

    std::shared_ptr<GlRecoveryScheduledTask> schedule(double delay,
                                                      std::function<void()> action) override {
        auto task = std::make_shared<Task>();
        task->due = clock_->time + delay;
        task->delay = delay;
        task->action = std::move(action);
        tasks_.push_back(task);
        return task;
    }

    /// Runs every action due up to now + `step`, earliest first, then sets the clock there.
    void advance(double step) {
        const double end = clock_->time + step;
        for (;;) {
            std::shared_ptr<Task> next;
            for (const auto& t : tasks_) {
                if (!t->cancelled && !t->ran && t->due <= end + 1e-9 &&
                    (!next || t->due < next->due)) {
                    next = t;
                }
            }
            if (!next) {
                break;
            }
            clock_->time = std::max(clock_->time, next->due);
            next->ran = true;
            next->action();
        }
        clock_->time = end;
    }

    /// Tasks neither run nor cancelled.
    int pending() const {
        int n = 0;
        for (const auto& t : tasks_) {
            n += (!t->cancelled && !t->ran) ? 1 : 0;
        }
        return n;
    }
    /// Delays of the pending tasks.
    std::vector<double> pendingDelays() const {
        std::vector<double> out;
        for (const auto& t : tasks_) {
            if (!t->cancelled && !t->ran) {
                out.push_back(t->delay);
            }
        }
        return out;
    }

private:
    std::shared_ptr<TestRecoveryClock> clock_;
    std::vector<std::shared_ptr<Task>> tasks_;
};

} // namespace brisel::testing
