#pragma once

#include <chrono>
#include <functional>

namespace brisel {

/// A cancellable one-shot timer whose action runs on the terminal's thread. The terminal owns
/// its timer, so the action never outlives it. Thread: the terminal's.
class OneShotTimer {
public:
    virtual ~OneShotTimer() = default;
    /// Replaces any pending action with this one, due after `delay`.
    virtual void start(std::chrono::milliseconds delay, std::function<void()> action) = 0;
    virtual void cancel() = 0;
};

/// A timer driven by hand (tests and hosts without an event loop): `fire` runs a pending action.
class ManualOneShotTimer : public OneShotTimer {
public:
    void start(std::chrono::milliseconds delay, std::function<void()> action) override {
        pendingDelay = delay;
        pending = std::move(action);
    }
    void cancel() override { pending = nullptr; }
    bool isPending() const { return static_cast<bool>(pending); }
    std::chrono::milliseconds delay() const { return pendingDelay; }
    void fire() {
        auto action = std::move(pending);
        pending = nullptr;
        if (action) {
            action();
        }
    }

private:
    std::function<void()> pending;
    std::chrono::milliseconds pendingDelay{0};
};

} // namespace brisel
