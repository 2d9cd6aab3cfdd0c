#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

namespace nerim::quic {

// A one-shot cancel flag with waiters. signal() sets it and wakes every waiter;
// a waiter subscribed after it was set is woken at once; dropping the signal's
// owner wakes the waiters as well, so no cancel is lost. Waiters only post work
// to a loop, so they run with the signal's lock released. Thread: any.
class CancelSignal {
public:
    using Waiter = std::function<void()>;
    class Subscription;

    CancelSignal() = default;
    CancelSignal(const CancelSignal&) = delete;
    CancelSignal& operator=(const CancelSignal&) = delete;
    ~CancelSignal() { wake_all(); }

    bool is_set() const { return set_.load(std::memory_order_acquire); }

    void signal() {
        set_.store(true, std::memory_order_release);
        wake_all();
    }

    [[nodiscard]] Subscription subscribe(Waiter waiter);

private:
    void unsubscribe(std::uint64_t token) {
        std::lock_guard lock(mutex_);
        std::erase_if(waiters_, [token](const auto& entry) { return entry.first == token; });
    }
    void wake_all() {
        std::vector<std::pair<std::uint64_t, Waiter>> woken;
        {
            std::lock_guard lock(mutex_);
            woken.swap(waiters_);
        }
        for (auto& [token, waiter] : woken) {
            waiter();
        }
    }

    std::atomic<bool> set_{false};
    std::mutex mutex_;
    std::uint64_t next_token_ = 1;
    std::vector<std::pair<std::uint64_t, Waiter>> waiters_;
};

// Keeps one waiter subscribed; the signal must outlive it (its owner holds both).
class CancelSignal::Subscription {
public:
    Subscription() = default;
    Subscription(CancelSignal* signal, std::uint64_t token) : signal_(signal), token_(token) {}
    Subscription(Subscription&& other) noexcept
        : signal_(std::exchange(other.signal_, nullptr)), token_(other.token_) {}
    Subscription& operator=(Subscription&& other) noexcept {
        if (this != &other) {
            reset();
            signal_ = std::exchange(other.signal_, nullptr);
            token_ = other.token_;
        }
        return *this;
    }
    ~Subscription() { reset(); }
    void reset() {
        if (signal_ != nullptr) {
            std::exchange(signal_, nullptr)->unsubscribe(token_);
        }
    }

private:
    CancelSignal* signal_ = nullptr;
    std::uint64_t token_ = 0;
};

inline CancelSignal::Subscription CancelSignal::subscribe(Waiter waiter) {
    {
        std::lock_guard lock(mutex_);
        if (!is_set()) {
            const std::uint64_t token = next_token_++;
            waiters_.emplace_back(token, std::move(waiter));
            return {this, token};
        }
    }
    waiter();
    return {};
}

} // namespace nerim::quic
