#pragma once
// Admits at most one frame at a time, watches each until its GL work completes, keeps asking
// for draws with a short back-off while frames cannot be produced, and asks the host for
// recovery when a frame is stuck for a second, its work failed, or no frame reached its GL
// work for a second. Time and timers come through small interfaces so that tests run it on a
// scripted clock and scheduler.
//
// Thread: every call on the GUI thread except `completeFrame`, which may come from any thread;
// one mutex guards the state, and no callback but `isRetryEligible` runs under it.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <terminal/render/gl/gl_renderer_status.h>

namespace brisel {

class GlRecoveryClock {
public:
    virtual ~GlRecoveryClock() = default;
    /// Seconds of a monotonic clock.
    virtual double now() = 0;
};

/// CLOCK_MONOTONIC in seconds.
class SystemGlRecoveryClock final : public GlRecoveryClock {
public:
    double now() override;
};

class GlRecoveryScheduledTask {
public:
    virtual ~GlRecoveryScheduledTask() = default;
    /// An action that has not started never runs; one already running is not stopped.
    virtual void cancel() = 0;
};

class GlRecoveryScheduler {
public:
    virtual ~GlRecoveryScheduler() = default;
    /// Runs `action` once on the GUI thread after `delay` seconds.
    virtual std::shared_ptr<GlRecoveryScheduledTask> schedule(double delay,
                                                              std::function<void()> action) = 0;
};

/// Single-shot timers of the application's event loop.
class QtGlRecoveryScheduler final : public GlRecoveryScheduler {
public:
    std::shared_ptr<GlRecoveryScheduledTask> schedule(double delay,
                                                      std::function<void()> action) override;
};

struct GlFrameCoordinatorCallbacks {
    /// May the renderer present frames now? Called with the lock held.
    std::function<bool()> isRetryEligible;
    std::function<void(GlFrameRefusalReason)> requestDraw;
    std::function<void(const GlRendererRecoveryReport&)> requestRecovery;
    std::function<void()> becameIdle;
};

class GlFrameCoordinator : public std::enable_shared_from_this<GlFrameCoordinator> {
public:
    struct Token {
        std::uint64_t value = 0;
        friend bool operator==(Token, Token) = default;
    };

    static constexpr double retryBackoff[5] = {0.016, 0.033, 0.066, 0.125, 0.25};
    static constexpr double frameWatchdogDelay = 1.0;
    static constexpr double failureWatchdogDelay = 1.0;

    static std::shared_ptr<GlFrameCoordinator> make(std::shared_ptr<GlRecoveryClock> clock,
                                                    std::shared_ptr<GlRecoveryScheduler> scheduler,
                                                    GlFrameCoordinatorCallbacks callbacks);

    /// A token when a frame may be drawn now.
    std::optional<Token> beginFrame();
    /// The frame's GL work was issued; the closures read its state and error text now.
    void attachCommandBuffer(Token token, std::function<GlTrackedCommandBufferStatus()> status,
                             std::function<std::optional<std::string>()> error);
    void completeFrame(Token token, GlTrackedCommandBufferStatus status,
                       std::optional<std::string> error);
    /// The frame was not encoded, for `reason`.
    void abandonFrame(Token token, GlFrameRefusalReason reason);
    /// The renderer is being retired; final.
    void invalidate();
    bool isIdle() const;

    GlFrameCoordinator(std::shared_ptr<GlRecoveryClock> clock,
                       std::shared_ptr<GlRecoveryScheduler> scheduler,
                       GlFrameCoordinatorCallbacks callbacks);

private:
    struct CommandBufferProbe {
        std::function<GlTrackedCommandBufferStatus()> status;
        std::function<std::optional<std::string>()> error;
    };
    struct ActiveFrame {
        Token token;
        double startedAt = 0;
        std::optional<CommandBufferProbe> commandBuffer;
        bool pendingRedraw = false;
        bool recoveryRequested = false;
        std::shared_ptr<GlRecoveryScheduledTask> watchdog;
    };

    // With the lock held.
    void scheduleRetry(GlFrameRefusalReason reason);
    void noteFailure(GlFrameRefusalReason reason);
    void resetFailureState();
    void clearFailureEpisode();
    bool eligible() const;
    std::shared_ptr<GlRecoveryScheduledTask> scheduleFrameWatchdog(Token token);
    static void cancel(std::shared_ptr<GlRecoveryScheduledTask>& task);

    // Scheduled actions.
    void retryFired(GlFrameRefusalReason reason);
    void frameWatchdogFired(Token token);
    void failureWatchdogFired();

    template <class F>
    std::shared_ptr<GlRecoveryScheduledTask> scheduleWeak(double delay, F body);

    mutable std::mutex lock_;
    std::shared_ptr<GlRecoveryClock> clock_;
    std::shared_ptr<GlRecoveryScheduler> scheduler_;
    GlFrameCoordinatorCallbacks callbacks_;
    std::uint64_t nextToken_ = 1;
    std::optional<ActiveFrame> activeFrame_;
    int retryIndex_ = 0;
    std::shared_ptr<GlRecoveryScheduledTask> retryTask_;
    std::optional<double> failureStartedAt_;
    std::optional<GlFrameRefusalReason> lastFailureReason_;
    std::shared_ptr<GlRecoveryScheduledTask> failureWatchdog_;
    bool failureRecoveryRequested_ = false;
    bool invalidated_ = false;
};

} // namespace brisel
