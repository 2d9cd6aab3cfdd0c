#pragma once

#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <utility>

namespace nerim::test {

// The time the test server's lease watchdog goes by when a test moves it by hand: leases
// expire only when advance() passes their deadline, and advance() returns after the expiries
// it caused have been sent. Thread safety: any thread.
class LeaseClock {
public:
    using time_point = std::chrono::steady_clock::time_point;

    time_point now() const {
        std::lock_guard lock(mutex_);
        return now_;
    }

    void advance(std::chrono::milliseconds by) {
        {
            std::lock_guard lock(mutex_);
            now_ += by;
        }
        std::lock_guard lock(listenersMutex_);
        for (const auto& listener : listeners_) {
            listener();
        }
    }

    // Runs `listener` after every advance until the subscription goes.
    class Subscription {
    public:
        Subscription() = default;
        Subscription(LeaseClock* clock, std::list<std::function<void()>>::iterator at)
            : clock_(clock), at_(at) {}
        Subscription(Subscription&& other) noexcept
            : clock_(std::exchange(other.clock_, nullptr)), at_(other.at_) {}
        Subscription& operator=(Subscription&& other) noexcept {
            reset();
            clock_ = std::exchange(other.clock_, nullptr);
            at_ = other.at_;
            return *this;
        }
        ~Subscription() { reset(); }

    private:
        void reset() {
            if (clock_ != nullptr) {
                std::lock_guard lock(clock_->listenersMutex_);
                clock_->listeners_.erase(at_);
                clock_ = nullptr;
            }
        }
        LeaseClock* clock_ = nullptr;
        std::list<std::function<void()>>::iterator at_;
    };

    [[nodiscard]] Subscription subscribe(std::function<void()> listener) {
        std::lock_guard lock(listenersMutex_);
        return {this, listeners_.insert(listeners_.end(), std::move(listener))};
    }

private:
    mutable std::mutex mutex_;
    time_point now_ = std::chrono::steady_clock::now();
    // Held while listeners run, so that a subscription never goes during its call.
    std::mutex listenersMutex_;
    std::list<std::function<void()>> listeners_;
};

} // namespace nerim::test
