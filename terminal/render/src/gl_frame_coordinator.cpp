/*
 * Admits one frame at a time and watches over it until it completes, is abandoned or hangs.
 * beginFrame hands out a token, and the later calls must bring it back, which makes calls for an
 * older frame harmless. A frame abandoned before attachCommandBuffer starts a failure episode with
 * retries at growing delays and its own watchdog. State is guarded by lock_, while the draw,
 * recovery and idle callbacks run with it released.
 */
#include <QCoreApplication>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <ctime>

#include <terminal/render/gl/gl_frame_coordinator.h>

namespace brisel {

// Monotonic time, so setting the system clock cannot distort the durations in the reports.
double SystemGlRecoveryClock::now() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

namespace {

// Cancelling does not stop the Qt timer; it still fires, finds the flag set and skips the action.
class QtTask final : public GlRecoveryScheduledTask {
public:
    void cancel() override { cancelled.store(true); }
    std::atomic<bool> cancelled{false};
};

double nonNegative(double value) {
    return value < 0 ? 0 : value;
}

} // namespace

std::shared_ptr<GlRecoveryScheduledTask>
QtGlRecoveryScheduler::schedule(double delay, std::function<void()> action) {
    auto task = std::make_shared<QtTask>();
    const int ms = static_cast<int>(std::lround(std::max(0.0, delay) * 1000));
    // Seconds become rounded milliseconds, 0.25 giving 250, and a negative delay becomes 0. The
    // action runs in the application object's thread.
    QTimer::singleShot(ms, QCoreApplication::instance(), [task, action = std::move(action)] {
        if (!task->cancelled.load()) {
            action();
        }
    });
    return task;
}

std::shared_ptr<GlFrameCoordinator>
GlFrameCoordinator::make(std::shared_ptr<GlRecoveryClock> clock,
                         std::shared_ptr<GlRecoveryScheduler> scheduler,
                         GlFrameCoordinatorCallbacks callbacks) {
    return std::make_shared<GlFrameCoordinator>(std::move(clock), std::move(scheduler),
                                                std::move(callbacks));
}

GlFrameCoordinator::GlFrameCoordinator(std::shared_ptr<GlRecoveryClock> clock,
                                       std::shared_ptr<GlRecoveryScheduler> scheduler,
                                       GlFrameCoordinatorCallbacks callbacks)
    : clock_(std::move(clock)), scheduler_(std::move(scheduler)), callbacks_(std::move(callbacks)) {
}

// Holding the coordinator weakly lets a waiting timer neither keep it alive nor call it once it is
// gone. This needs an object owned by a shared_ptr, as make provides.
template <class F>
std::shared_ptr<GlRecoveryScheduledTask> GlFrameCoordinator::scheduleWeak(double delay, F body) {
    std::weak_ptr<GlFrameCoordinator> weak = weak_from_this();
    return scheduler_->schedule(delay, [weak, body] {
        if (auto self = weak.lock()) {
            body(*self);
        }
    });
}

// Callers hold lock_ here, so isRetryEligible must not call back into the coordinator. Without the
// callback nothing is eligible, and neither watchdogs nor retries start.
bool GlFrameCoordinator::eligible() const {
    return callbacks_.isRetryEligible && callbacks_.isRetryEligible();
}

void GlFrameCoordinator::cancel(std::shared_ptr<GlRecoveryScheduledTask>& task) {
    if (task) {
        task->cancel();
        task.reset();
    }
}

std::shared_ptr<GlRecoveryScheduledTask> GlFrameCoordinator::scheduleFrameWatchdog(Token token) {
    return scheduleWeak(frameWatchdogDelay,
                        [token](GlFrameCoordinator& self) { self.frameWatchdogFired(token); });
}

std::optional<GlFrameCoordinator::Token> GlFrameCoordinator::beginFrame() {
    std::lock_guard guard(lock_);
    if (!activeFrame_) {
        if (invalidated_) {
            return std::nullopt;
        }
        const Token token{nextToken_++};
        ActiveFrame frame;
        frame.token = token;
        frame.startedAt = clock_->now();
        if (eligible()) {
            frame.watchdog = scheduleFrameWatchdog(token);
        }
        activeFrame_ = std::move(frame);
        return token;
    }
    // A frame begun while ineligible has no watchdog; a refused draw gives it one as soon as
    // frames can be shown again.
    if (!activeFrame_->watchdog && !activeFrame_->recoveryRequested && eligible()) {
        activeFrame_->watchdog = scheduleFrameWatchdog(activeFrame_->token);
    }
    // Remembers that a draw was refused, so that completeFrame asks for it again.
    activeFrame_->pendingRedraw = true;
    scheduleRetry(GlFrameRefusalReason::activeFrame);
    return std::nullopt;
}

void GlFrameCoordinator::attachCommandBuffer(Token token,
                                             std::function<GlTrackedCommandBufferStatus()> status,
                                             std::function<std::optional<std::string>()> error) {
    std::lock_guard guard(lock_);
    if (!activeFrame_ || activeFrame_->token != token) {
        return;
    }
    activeFrame_->commandBuffer = CommandBufferProbe{std::move(status), std::move(error)};
    // Reaching this point means that drawing works again, which ends the failure episode and its
    // pending retry.
    resetFailureState();
}

void GlFrameCoordinator::completeFrame(Token token, GlTrackedCommandBufferStatus status,
                                       std::optional<std::string> error) {
    std::optional<GlRendererRecoveryReport> report;
    bool pendingRedraw = false;
    {
        std::lock_guard guard(lock_);
        if (!activeFrame_ || activeFrame_->token != token) {
            return;
        }
        cancel(activeFrame_->watchdog);
        // The frame is moved out and cleared before the lock is released, so a callback may begin
        // the next one.
        const ActiveFrame frame = std::move(*activeFrame_);
        activeFrame_.reset();
        pendingRedraw = frame.pendingRedraw;
        // An error leads to a recovery request in place of the pending redraw.
        if (status == GlTrackedCommandBufferStatus::error && !invalidated_) {
            report = GlRendererRecoveryReport{
                GlFrameRefusalReason::activeFrame, nonNegative(clock_->now() - frame.startedAt),
                GlTrackedCommandBufferStatus::error, std::move(error)};
        }
    }
    if (callbacks_.becameIdle) {
        callbacks_.becameIdle();
    }
    if (report) {
        if (callbacks_.requestRecovery) {
            callbacks_.requestRecovery(*report);
        }
        return;
    }
    if (pendingRedraw) {
        bool invalidated = false;
        {
            // Read again under the lock, because becameIdle may have invalidated the coordinator
            // in the meantime.
            std::lock_guard guard(lock_);
            invalidated = invalidated_;
        }
        if (!invalidated && callbacks_.requestDraw) {
            callbacks_.requestDraw(GlFrameRefusalReason::activeFrame);
        }
    }
}

// For a frame that was given up before its command buffer was attached. It frees the slot, counts
// as a failure and plans a retry.
void GlFrameCoordinator::abandonFrame(Token token, GlFrameRefusalReason reason) {
    {
        std::lock_guard guard(lock_);
        if (!activeFrame_ || activeFrame_->token != token) {
            return;
        }
        cancel(activeFrame_->watchdog);
        activeFrame_.reset();
        noteFailure(reason);
        scheduleRetry(reason);
    }
    if (callbacks_.becameIdle) {
        callbacks_.becameIdle();
    }
}

void GlFrameCoordinator::clearFailureEpisode() {
    failureStartedAt_.reset();
    cancel(failureWatchdog_);
    failureRecoveryRequested_ = false;
    retryIndex_ = 0;
}

void GlFrameCoordinator::noteFailure(GlFrameRefusalReason reason) {
    lastFailureReason_ = reason;
    if (!eligible()) {
        clearFailureEpisode();
        return;
    }
    // Just the first failure of an episode starts the clock and the watchdog. Later ones update
    // the reason, so the reported time spans the whole episode.
    if (!failureStartedAt_) {
        failureStartedAt_ = clock_->now();
        failureRecoveryRequested_ = false;
        failureWatchdog_ = scheduleWeak(
            failureWatchdogDelay, [](GlFrameCoordinator& self) { self.failureWatchdogFired(); });
    }
}

void GlFrameCoordinator::scheduleRetry(GlFrameRefusalReason reason) {
    if (invalidated_ || retryTask_ || !eligible()) {
        return;
    }
    // The index climbs from 0 to 4 and stays there, so the last delay repeats. A retry already
    // waiting blocks another, which keeps refused draws from using up the steps.
    const double delay = retryBackoff[std::min(retryIndex_, 4)];
    retryIndex_ = std::min(retryIndex_ + 1, 4);
    retryTask_ =
        scheduleWeak(delay, [reason](GlFrameCoordinator& self) { self.retryFired(reason); });
}

void GlFrameCoordinator::resetFailureState() {
    cancel(retryTask_);
    retryIndex_ = 0;
    cancel(failureWatchdog_);
    failureStartedAt_.reset();
    lastFailureReason_.reset();
    failureRecoveryRequested_ = false;
}

void GlFrameCoordinator::retryFired(GlFrameRefusalReason reason) {
    std::unique_lock guard(lock_);
    // Has to be empty before scheduleRetry below, which does nothing while a task is set.
    retryTask_.reset();
    if (invalidated_ || !eligible()) {
        return;
    }
    guard.unlock();
    if (callbacks_.requestDraw) {
        callbacks_.requestDraw(reason);
    }
    guard.lock();
    // Plans the next attempt without waiting for the outcome of this one; attachCommandBuffer
    // cancels it when a frame gets through.
    scheduleRetry(reason);
}

void GlFrameCoordinator::frameWatchdogFired(Token token) {
    std::unique_lock guard(lock_);
    if (!activeFrame_ || activeFrame_->token != token || activeFrame_->recoveryRequested ||
        invalidated_) {
        return;
    }
    if (!eligible()) {
        activeFrame_->watchdog.reset();
        return;
    }
    // Set before the lock is released, so that a refused beginFrame does not arm a second watchdog
    // for the same frame.
    activeFrame_->recoveryRequested = true;
    activeFrame_->watchdog.reset();
    const double startedAt = activeFrame_->startedAt;
    const std::optional<CommandBufferProbe> probe = activeFrame_->commandBuffer;
    guard.unlock();

    std::optional<GlTrackedCommandBufferStatus> status;
    std::optional<std::string> error;
    // The probe runs unlocked because it calls into the renderer. It may find that the frame has
    // ended unnoticed, in which case it is completed here and no recovery is needed.
    if (probe) {
        status = probe->status();
        error = probe->error();
    }
    if (status == GlTrackedCommandBufferStatus::completed) {
        completeFrame(token, GlTrackedCommandBufferStatus::completed, std::nullopt);
        return;
    }
    if (status == GlTrackedCommandBufferStatus::error) {
        completeFrame(token, GlTrackedCommandBufferStatus::error, std::move(error));
        return;
    }
    // Still pending or without a probe: recovery is requested, but the frame stays active until
    // someone completes it.
    if (callbacks_.requestRecovery) {
        callbacks_.requestRecovery(GlRendererRecoveryReport{GlFrameRefusalReason::activeFrame,
                                                            nonNegative(clock_->now() - startedAt),
                                                            status, std::move(error)});
    }
}

void GlFrameCoordinator::failureWatchdogFired() {
    std::unique_lock guard(lock_);
    failureWatchdog_.reset();
    if (invalidated_) {
        return;
    }
    if (eligible()) {
        if (!failureRecoveryRequested_ && failureStartedAt_ && lastFailureReason_) {
            failureRecoveryRequested_ = true;
            const GlRendererRecoveryReport report{*lastFailureReason_,
                                                  nonNegative(clock_->now() - *failureStartedAt_),
                                                  std::nullopt, std::nullopt};
            guard.unlock();
            if (callbacks_.requestRecovery) {
                callbacks_.requestRecovery(report);
            }
        }
        return;
    }
    // Frames could not be shown when the time ran out, so the episode is forgotten and the next
    // failure starts a new one.
    failureStartedAt_.reset();
    lastFailureReason_.reset();
    failureRecoveryRequested_ = false;
    retryIndex_ = 0;
}

void GlFrameCoordinator::invalidate() {
    bool freed = false;
    {
        std::lock_guard guard(lock_);
        invalidated_ = true;
        cancel(retryTask_);
        cancel(failureWatchdog_);
        // A frame with a command buffer stays active, as its GL work is still running and
        // completeFrame will end it. One without has nothing to wait for.
        if (activeFrame_ && !activeFrame_->commandBuffer) {
            cancel(activeFrame_->watchdog);
            activeFrame_.reset();
            freed = true;
        }
    }
    if (freed && callbacks_.becameIdle) {
        callbacks_.becameIdle();
    }
}

bool GlFrameCoordinator::isIdle() const {
    std::lock_guard guard(lock_);
    return !activeFrame_;
}

} // namespace brisel
