#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include <core/platform/clock.h>
#include <core/platform/one_shot_continuation.h>

namespace nerim {

// A clock for tests: time moves only when advance() is called, so deadlines of many seconds are
// tested without sleeping. Header-only, so that it lives only in the programs that include it.
// Thread safety: lock-guarded; any thread may read, sleep and advance.
template <class Tag>
class FakeClock final : public Clock<Tag> {
public:
    using Instant = ClockInstant<Tag>;

    explicit FakeClock(Instant start = Instant(std::chrono::hours(1))) : now_(start) {}

    Instant now() const override {
        std::lock_guard lock(mutex_);
        return now_;
    }

    asio::awaitable<void> sleepUntil(Instant deadline) const override {
        co_await checkCancellation();
        auto wakeUp = OneShotContinuation<void>::make();
        {
            std::lock_guard lock(mutex_);
            if (now_ >= deadline) {
                co_return;
            }
            sleepers_.emplace(deadline, wakeUp);
        }
        changed_.notify_all();
        // Lambdas inside a coroutine are named locals (see OneShotContinuation).
        const FakeClock* clock = this;
        auto forget = [clock, wakeUp] { clock->forget(wakeUp); };
        co_await wakeUp->wait(std::move(forget));
    }

    // Moves time on and wakes every sleeper whose deadline has come.
    void advance(std::chrono::nanoseconds duration) {
        std::vector<std::shared_ptr<OneShotContinuation<void>>> due;
        {
            std::lock_guard lock(mutex_);
            now_ = now_ + duration;
            auto end = sleepers_.upper_bound(now_);
            for (auto it = sleepers_.begin(); it != end; ++it) {
                due.push_back(it->second);
            }
            sleepers_.erase(sleepers_.begin(), end);
        }
        changed_.notify_all();
        for (auto& sleeper : due) {
            sleeper->resume();
        }
    }

    std::size_t sleeperCount() const {
        std::lock_guard lock(mutex_);
        return sleepers_.size();
    }

    // Blocks the calling (test) thread until at least `count` coroutines sleep on this clock.
    bool waitForSleepers(std::size_t count,
                         std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return sleepers_.size() >= count; });
    }

    // Blocks until no coroutine sleeps on this clock: a deadline that lost its race forgets its
    // sleeper asynchronously, after the awaited operation has already returned.
    bool waitForNoSleepers(std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return sleepers_.empty(); });
    }

private:
    void forget(const std::shared_ptr<OneShotContinuation<void>>& sleeper) const {
        {
            std::lock_guard lock(mutex_);
            for (auto it = sleepers_.begin(); it != sleepers_.end(); ++it) {
                if (it->second == sleeper) {
                    sleepers_.erase(it);
                    break;
                }
            }
        }
        changed_.notify_all();
    }

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    Instant now_;
    mutable std::multimap<Instant, std::shared_ptr<OneShotContinuation<void>>> sleepers_;
};

using FakeContinuousClock = FakeClock<ContinuousClockTag>;
using FakeSuspendingClock = FakeClock<SuspendingClockTag>;

} // namespace nerim
