#pragma once

#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>

#include <asio/awaitable.hpp>

#include <core/platform/one_shot_continuation.h>
#include <core/streaming/terminal_event.h>

namespace nerim {

// The mailbox's own failures.
class NerimTerminalEventMailboxFailure : public std::exception {
public:
    enum class Kind { capacityExceeded, concurrentConsumer };

    explicit NerimTerminalEventMailboxFailure(Kind kind) : kind_(kind) {}
    Kind kind() const noexcept { return kind_; }
    const char* what() const noexcept override;

private:
    Kind kind_;
};

// The bounded queue between one attachment (producer, never blocked) and one consumer. Fails
// for good when a limit would be passed; optionally coalesces the newest queued full state
// with a newer one of the same shape.
// Thread safety: every member is guarded by one lock; push and finish may run on any thread,
// next on the one consumer's task. The lock is never held while the waiter is resumed.
class NerimTerminalEventMailbox {
    struct Private {};

public:
    enum class Coalescing { off, snapshots };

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

    std::int64_t queuedCount() const;
    // Whether a consumer's next is suspended, waiting for an event.
    bool hasWaitingConsumer() const;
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
                    std::exception_ptr& failure, std::shared_ptr<Waiter>& waiter);

    mutable std::mutex lock_;
    const Coalescing coalescing_;
    std::deque<Entry> queue_;
    std::int64_t reservedBytes_ = 0;
    std::shared_ptr<Waiter> waiter_;
    bool finished_ = false;
    std::exception_ptr failure_;
    std::int64_t replacements_ = 0;
    const std::int64_t maximumCount_;
    const std::int64_t maximumBytes_;
};

} // namespace nerim
