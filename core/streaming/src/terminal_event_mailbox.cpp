/*
 * Queues terminal events for one consumer at a time, bounded by an entry count and an estimated
 * byte cost. push() hands an event straight to a waiting consumer, merges it into the last entry
 * or appends it; an event that does not fit finishes the mailbox with an error, which is read
 * after the entries still queued. next() takes the front entry or parks a waiter, so a waiter
 * exists only while the queue is empty. Producer and consumer share this state under one lock, and
 * the mailbox's methods release it before resuming a waiter or calling an observer.
 */
#include <google/protobuf/unknown_field_set.h>

#include <core/platform/cancellation.h>
#include <core/streaming/terminal_event_mailbox.h>
#include <protocol/message_codec.h>
#include <protocol/message_equality.h>

namespace nerim {

namespace {

using terminal::v2::Screen;

std::int64_t unknownBytes(const google::protobuf::Message& message) {
    // The check through reflection avoids extracting the bytes in the usual case of no unknown
    // fields.
    if (message.GetReflection()->GetUnknownFields(message).empty()) {
        return 0;
    }
    return static_cast<std::int64_t>(NerimMessageCodec::unknownFieldBytes(message).size());
}

std::int64_t size(const std::string& bytes) {
    return static_cast<std::int64_t>(bytes.size());
}

// An estimate made of fixed charges plus the variable data, not a measured size. For 24 rows of 80
// one-byte cells, a row costs 256 + 80 * 129 = 10576, so the screen comes to 2048 + 24 * 10576 =
// 255872 before tab stops and unknown fields.
std::int64_t screenCost(const Screen& screen) {
    std::int64_t cost = 2048;
    for (const auto& row : screen.included_rows()) {
        cost += 256 + unknownBytes(row);
        if (row.has_start()) {
            cost += unknownBytes(row.start());
        }
        for (const auto& cell : row.cells()) {
            cost += 128 + size(cell.grapheme()) + unknownBytes(cell);
        }
    }
    cost += 4 * static_cast<std::int64_t>(screen.tab_stops_size());
    cost +=
        unknownBytes(screen) + unknownBytes(screen.cursor()) + unknownBytes(screen.saved_cursor());
    if (screen.cursor().has_anchor()) {
        cost += unknownBytes(screen.cursor().anchor());
    }
    if (screen.saved_cursor().has_anchor()) {
        cost += unknownBytes(screen.saved_cursor().anchor());
    }
    // Absent anchors become null and are skipped.
    for (const auto* anchor : {screen.has_oldest_available() ? &screen.oldest_available() : nullptr,
                               screen.has_newest_available() ? &screen.newest_available() : nullptr,
                               screen.has_included_start() ? &screen.included_start() : nullptr,
                               screen.has_included_end() ? &screen.included_end() : nullptr}) {
        if (anchor) {
            cost += unknownBytes(*anchor);
        }
    }
    return cost;
}

// True when a newer state can stand in for an older one: same epoch and size, and the same
// primary-screen row range and available history. The alternate screen is not compared.
bool sameShape(const terminal::v2::State& a, const terminal::v2::State& b) {
    if (a.epoch() != b.epoch() || a.cols() != b.cols() || a.rows() != b.rows()) {
        return false;
    }
    const Screen& pa = a.primary();
    const Screen& pb = b.primary();
    return messagesEqual(pa.included_start(), pb.included_start()) &&
           messagesEqual(pa.included_end(), pb.included_end()) &&
           messagesEqual(pa.oldest_available(), pb.oldest_available()) &&
           messagesEqual(pa.newest_available(), pb.newest_available());
}

} // namespace

const char* NerimTerminalEventMailboxFailure::describe(Kind kind) noexcept {
    switch (kind) {
    case Kind::capacityExceeded:
        return "terminal event mailbox capacity exceeded";
    case Kind::concurrentConsumer:
        return "terminal event mailbox already has a waiting consumer";
    }
    return "terminal event mailbox failure";
}

NerimTerminalEventMailbox::NerimTerminalEventMailbox(Private, Coalescing coalescing,
                                                     std::int64_t maximumCount,
                                                     std::int64_t maximumBytes)
    : coalescing_(coalescing), maximumCount_(maximumCount), maximumBytes_(maximumBytes) {}

NerimTerminalEventMailbox::~NerimTerminalEventMailbox() {
    // The waiting call holds no reference of its own, so it must not be left suspended.
    if (waiter_) {
        waiter_->resume(std::nullopt);
    }
}

std::shared_ptr<NerimTerminalEventMailbox>
NerimTerminalEventMailbox::make(Coalescing coalescing, std::int64_t maximumCount,
                                std::int64_t maximumBytes) {
    return std::make_shared<NerimTerminalEventMailbox>(Private{}, coalescing, maximumCount,
                                                       maximumBytes);
}

std::int64_t NerimTerminalEventMailbox::estimatedCost(const SharedTerminalState& handle) {
    const auto& state = handle.fields();
    // Even an empty state costs 6144: 2048 here and 2048 for each of the two screens.
    std::int64_t cost = 2048 + screenCost(state.primary()) + screenCost(state.alternate());
    cost += size(state.title()) + size(state.working_directory()) + size(state.epoch());
    cost += size(handle.unknownFields());
    if (state.has_modes()) {
        cost += unknownBytes(state.modes());
    }
    if (state.has_palette()) {
        cost += unknownBytes(state.palette());
        cost += 4 * static_cast<std::int64_t>(state.palette().indexed_rgb_size());
    }
    for (const auto& style : state.styles()) {
        cost += 512 + unknownBytes(style);
        if (style.has_foreground()) {
            cost += unknownBytes(style.foreground());
        }
        if (style.has_background()) {
            cost += unknownBytes(style.background());
        }
        if (style.has_underline_color()) {
            cost += unknownBytes(style.underline_color());
        }
    }
    for (const auto& link : state.hyperlinks()) {
        cost += 256 + size(link.uri()) + size(link.explicit_id()) + unknownBytes(link);
    }
    return cost;
}

std::int64_t NerimTerminalEventMailbox::estimatedCost(const NerimTerminalEvent& event) {
    namespace E = NerimTerminalEvents;
    return std::visit(
        [](const auto& value) -> std::int64_t {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, E::Output>) {
                return 64 + size(value.data);
            } else if constexpr (std::is_same_v<T, E::Error>) {
                return 64 + size(value.text);
            } else if constexpr (std::is_same_v<T, E::Snapshot>) {
                return 64 + size(value.snapshot.contents) + size(value.snapshot.normalContents);
            } else if constexpr (std::is_same_v<T, E::SemanticState>) {
                return estimatedCost(value.state);
            } else if constexpr (std::is_same_v<T, E::ValidatedSemanticState>) {
                return estimatedCost(value.state.state());
            } else if constexpr (std::is_same_v<T, E::SemanticStateDiff>) {
                return 8'388'608; // fixed, so a push never walks a diff
            } else if constexpr (std::is_same_v<T, E::HistoryPage>) {
                return 4'194'304;
            } else if constexpr (std::is_same_v<T, E::ClipboardWrite>) {
                return 64 + (value.contents ? size(*value.contents) : 0);
            } else {
                return 64;
            }
        },
        event);
}

bool NerimTerminalEventMailbox::push(NerimTerminalEvent event) {
    std::unique_lock guard(lock_);
    if (finished_) {
        return false;
    }
    // A direct handover bypasses the queue, so neither limit applies. The waiter is taken under
    // the lock, so it gets one event, and resumed after it, so resumed code can use the mailbox
    // without deadlock.
    if (waiter_) {
        auto waiter = std::move(waiter_);
        guard.unlock();
        waiter->resume(std::move(event));
        return true;
    }
    const std::int64_t cost = estimatedCost(event);
    if (coalescing_ == Coalescing::outputs && !queue_.empty()) {
        auto* queued = std::get_if<NerimTerminalEvents::Output>(&queue_.back().event);
        const auto* added = std::get_if<NerimTerminalEvents::Output>(&event);
        if (queued && added) {
            // Only the added data is charged, because the entry already carries its fixed 64. A
            // queued 10-byte output costs 74; appending 5 bytes makes it 79.
            const auto extra = size(added->data);
            // If the data does not fit, the append below cannot fit either, as it would cost 64
            // more, and the mailbox finishes.
            if (maximumBytes_ - reservedBytes_ >= extra) {
                queued->data += added->data;
                queue_.back().cost += extra;
                reservedBytes_ += extra;
                return true;
            }
        }
    }
    bool overflow = false;
    const SharedTerminalState* newState = stateOf(event);
    if (coalescing_ == Coalescing::snapshots && newState && !queue_.empty()) {
        Entry& last = queue_.back();
        const SharedTerminalState* lastState = stateOf(last.event);
        // Only the last entry is considered, so the order of events is kept. It must have the same
        // shape and either an older generation or an equal state; a different state of the same
        // generation is queued separately.
        if (lastState && sameShape(lastState->fields(), newState->fields()) &&
            (lastState->fields().generation() < newState->fields().generation() ||
             *lastState == *newState)) {
            // The replaced entry's cost counts as free space. With a limit of 20000, 15000
            // reserved and a last entry of 7000, a new state may cost up to 5000 + 7000 = 12000.
            if ((maximumBytes_ - reservedBytes_) + last.cost < cost) {
                overflow = true;
            } else {
                reservedBytes_ += cost - last.cost;
                last = Entry{std::move(event), cost};
                ++replacements_;
                return true;
            }
        }
    }
    // The count limit matters only here, since merging and replacing add no entry.
    if (!overflow && static_cast<std::int64_t>(queue_.size()) < maximumCount_ &&
        maximumBytes_ - reservedBytes_ >= cost) {
        queue_.push_back(Entry{std::move(event), cost});
        reservedBytes_ += cost;
        return true;
    }
    // The queue is left as it is, so the consumer reads the accepted events before it meets this
    // failure. Later pushes return false.
    finished_ = true;
    failure_ = std::make_exception_ptr(
        NerimTerminalEventMailboxFailure(NerimTerminalEventMailboxFailure::Kind::capacityExceeded));
    return false;
}

asio::awaitable<std::optional<NerimTerminalEvent>>
NerimTerminalEventMailbox::next(std::shared_ptr<NerimTerminalEventMailbox> mailbox) {
    const bool cancelled = co_await isTaskCancelled();
    if (cancelled) {
        // Cancelling a pull ends the mailbox for good, not just this call.
        mailbox->cancelConsumer();
        throw CancellationError();
    }
    // Decided under the lock, acted on after it: no co_return or co_await while it is held.
    std::optional<NerimTerminalEvent> ready;
    bool ended = false;
    std::exception_ptr failure;
    std::shared_ptr<Waiter> waiter;
    std::function<void()> drained;
    mailbox->takeOrWait(ready, ended, failure, waiter, drained);
    // Called before the event is returned and outside the lock, so the observer may push again.
    if (drained) {
        drained();
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
    if (ready || ended) {
        co_return ready;
    }
    std::weak_ptr<NerimTerminalEventMailbox> weak = mailbox;
    // Dropped before suspending, so a waiting consumer does not keep the mailbox alive. If the
    // last owner goes away, the destructor ends the wait with nullopt.
    mailbox.reset();
    auto onCancel = [weak] {
        if (auto self = weak.lock()) {
            self->cancelConsumer();
        }
    };
    std::optional<NerimTerminalEvent> event = co_await waiter->wait(std::move(onCancel));
    co_return event;
}

void NerimTerminalEventMailbox::takeOrWait(std::optional<NerimTerminalEvent>& ready, bool& ended,
                                           std::exception_ptr& failure,
                                           std::shared_ptr<Waiter>& waiter,
                                           std::function<void()>& drained) {
    std::lock_guard guard(lock_);
    // Looked at before finished_, so that events queued before the end are still delivered.
    if (!queue_.empty()) {
        Entry entry = std::move(queue_.front());
        queue_.pop_front();
        reservedBytes_ -= entry.cost;
        ready = std::move(entry.event);
        // Fires once, on the take that brings the reserved cost strictly below the threshold, and
        // is then cleared.
        if (drainObserver_ && reservedBytes_ < drainThreshold_) {
            drained = std::move(drainObserver_);
            drainObserver_ = nullptr;
        }
        return;
    }
    if (finished_) {
        ended = true;
        failure = failure_;
        return;
    }
    // Only the second caller gets this error. failure_ stays untouched and the first consumer goes
    // on waiting.
    if (waiter_) {
        failure = std::make_exception_ptr(NerimTerminalEventMailboxFailure(
            NerimTerminalEventMailboxFailure::Kind::concurrentConsumer));
        return;
    }
    waiter = Waiter::make();
    waiter_ = waiter;
}

// Unlike finish(), this overrides an earlier end and discards queued events, so later pulls throw
// CancellationError.
void NerimTerminalEventMailbox::cancelConsumer() {
    std::shared_ptr<Waiter> waiter;
    {
        std::lock_guard guard(lock_);
        finished_ = true;
        failure_ = std::make_exception_ptr(CancellationError());
        queue_.clear();
        reservedBytes_ = 0;
        waiter = std::move(waiter_);
    }
    if (waiter) {
        waiter->cancel();
    }
}

// The first end is kept, and queued events stay readable. A null error is a normal end, seen as
// nullopt once the queue is empty.
void NerimTerminalEventMailbox::finish(std::exception_ptr error) {
    std::shared_ptr<Waiter> waiter;
    {
        std::lock_guard guard(lock_);
        if (finished_) {
            return;
        }
        finished_ = true;
        failure_ = error;
        waiter = std::move(waiter_);
    }
    if (waiter) {
        if (error) {
            waiter->fail(error);
        } else {
            waiter->resume(std::nullopt);
        }
    }
}

// Calls the observer at once if the cost is already below the limit or the mailbox has finished;
// otherwise keeps it for takeOrWait. There is one place for an observer, so a new call replaces
// the earlier one. With a limit of 1000, a reserved cost of 1000 waits and 999 does not.
void NerimTerminalEventMailbox::notifyWhenBelow(std::int64_t bytes,
                                                std::function<void()> observer) {
    {
        std::lock_guard guard(lock_);
        if (reservedBytes_ >= bytes && !finished_) {
            drainThreshold_ = bytes;
            drainObserver_ = std::move(observer);
            return;
        }
        drainObserver_ = nullptr;
    }
    observer();
}

std::int64_t NerimTerminalEventMailbox::queuedCount() const {
    std::lock_guard guard(lock_);
    return static_cast<std::int64_t>(queue_.size());
}

std::int64_t NerimTerminalEventMailbox::replacements() const {
    std::lock_guard guard(lock_);
    return replacements_;
}

std::int64_t NerimTerminalEventMailbox::reservedBytes() const {
    std::lock_guard guard(lock_);
    return reservedBytes_;
}

} // namespace nerim
