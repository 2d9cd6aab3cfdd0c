#pragma once

#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include <asio/awaitable.hpp>
#include <base/error.h>

#include <core/platform/one_shot_continuation.h>
#include <core/streaming/terminal_event.h>

namespace nerim {

enum class NerimTerminalEventMailboxFailureKind { capacityExceeded, concurrentConsumer };

// The mailbox's own failures.
class NerimTerminalEventMailboxFailure
    : public Error<NerimTerminalEventMailboxFailureKind, NerimTerminalEventMailboxFailure> {
public:
    explicit NerimTerminalEventMailboxFailure(Kind kind) : Error(kind, describe(kind)) {}

private:
    static const char* describe(Kind kind) noexcept;
};

// The bounded queue between one attachment (producer, never blocked) and one consumer. Fails
// for good when a limit would be passed; optionally coalesces the newest queued full state
// with a newer one of the same shape, or appends an output to a queued output (same bytes, same
// order), for producers that hold back themselves once enough bytes are queued.
// Thread safety: every member is guarded by one lock; push and finish may run on any thread,
// next on the one consumer's task. The lock is never held while the waiter is resumed.
class NerimTerminalEventMailbox {
    struct Private {};

public:
    enum class Coalescing { off, snapshots, outputs };

    static constexpr std::int64_t attachmentMaximumCount = 64;
    static constexpr std::int64_t attachmentMaximumBytes = 33'554'432;

    NerimTerminalEventMailbox(Private, Coalescing coalescing, std::int64_t maximumCount,
                              std::int64_t maximumBytes);
    // A consumer still waiting sees the normal end.
    ~NerimTerminalEventMailbox();
    NerimTerminalEventMailbox(const NerimTerminalEventMailbox&) = delete;
    NerimTerminalEventMailbox& operator=(const NerimTerminalEventMailbox&) = delete;

    static std::shared_ptr<NerimTerminalEventMailbox>
    make(Coalescing coalescing, std::int64_t maximumCount, std::int64_t maximumBytes);

    // True when the event was handed over, queued or replaced a queued state; false when
    // refused (already finished, or a limit passed just now, which finishes the mailbox).
    bool push(NerimTerminalEvent event);

    // The next event, or nothing at the end; throws the failure the mailbox finished with.
    // Cancelling the waiting task ends the mailbox for good and drops the queue. Static, so
    // the waiting call holds the mailbox itself.
    static asio::awaitable<std::optional<NerimTerminalEvent>>
    next(std::shared_ptr<NerimTerminalEventMailbox> mailbox);

    // Ends the mailbox; the first end wins. Queued events are still delivered.
    void finish(std::exception_ptr error = nullptr);

    // Runs `observer` once, on the consumer's thread outside the lock, when the queued bytes
    // fall below `bytes` (at once, on this thread, when they already are), so that a producer
    // that stopped reading can resume. A later call replaces an observer not yet run.
    void notifyWhenBelow(std::int64_t bytes, std::function<void()> observer);

    std::int64_t queuedCount() const;
    std::int64_t replacements() const;
    std::int64_t reservedBytes() const;

    [[nodiscard]] static std::int64_t estimatedCost(const NerimTerminalEvent& event);
    [[nodiscard]] static std::int64_t estimatedCost(const SharedTerminalState& state);

private:
    using Waiter = OneShotContinuation<std::optional<NerimTerminalEvent>>;

    struct Entry {
        NerimTerminalEvent event;
        std::int64_t cost = 0;
    };

    void cancelConsumer();
    void takeOrWait(std::optional<NerimTerminalEvent>& ready, bool& ended,
                    std::exception_ptr& failure, std::shared_ptr<Waiter>& waiter,
                    std::function<void()>& drained);

    mutable std::mutex lock_;
    const Coalescing coalescing_;
    std::deque<Entry> queue_;
    std::int64_t reservedBytes_ = 0;
    std::shared_ptr<Waiter> waiter_;
    bool finished_ = false;
    std::exception_ptr failure_;
    std::int64_t replacements_ = 0;
    std::int64_t drainThreshold_ = 0;
    std::function<void()> drainObserver_;
    const std::int64_t maximumCount_;
    const std::int64_t maximumBytes_;
};

} // namespace nerim
