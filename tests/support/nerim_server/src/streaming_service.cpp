/*
 * Plays the server side of terminal streaming: it keeps the attachments, answers client commands,
 * pushes states, diffs and history pages, and runs input leases. Commands arrive through onFrame
 * and go to handleCommand; pushes and answers leave through send, mostly as chunked messages.
 * mutex_ guards the plan and the attachments' changing data, while each attachment's sendMutex
 * keeps its outgoing batches whole. mutex_ is released before anything is sent. changed_ wakes
 * both the waiting callers and the lease watchdog, and lastState remembers the base for the next
 * diff.
 */
#include "streaming_service.h"

#include <stdexcept>

#include <protocol/request_envelope.h>
#include <protocol/terminal_state_v2_validator.h>

#include "streaming_diff.h"
#include "streaming_faults.h"
#include "streaming_transfer.h"

namespace nerim::test {

namespace v2 = terminal::v2;

namespace {

// Makes one event per chunk, in the order cutIntoChunks returns them. The caller chooses the event
// kind through makeEvent.
template <class MakeEvent>
std::vector<v1::TerminalEvent> chunkEvents(const std::string& message,
                                           const TransferOptions& transfer, Compression compression,
                                           MakeEvent makeEvent) {
    std::vector<v1::TerminalEvent> events;
    for (const auto& chunk : cutIntoChunks(message, transfer, compression)) {
        events.push_back(makeEvent(chunk));
    }
    return events;
}

// Only a push without a content fault or a transfer fault may become the base of later diffs.
bool clean(const StatePush& push) {
    return push.fault == ContentFault::none && push.transfer.fault == TransferFault::none;
}

} // namespace

StreamingService::StreamingService(StreamingPlan plan, CommandObserver observer)
    : plan_(std::move(plan)), leaseClock_(plan_.leaseClock), observer_(std::move(observer)),
      watchdog_([this] { watchLeases(); }) {
    if (leaseClock_) {
        // With a supplied clock, its ticks drive expiry in place of the watchdog. The callback
        // uses a unique_lock because expireLeases has to release it while sending.
        leaseTicks_ = leaseClock_->subscribe([this] {
            std::unique_lock lock(mutex_);
            expireLeases(lock);
        });
    }
}

StreamingService::~StreamingService() {
    // The tick callback captures `this`, so the subscription is given up before anything else is
    // torn down.
    leaseTicks_ = {};
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    watchdog_.join();
}

// Affects later reads of the plan only. Running leases keep their deadlines, and the clock stays
// the one taken at construction.
void StreamingService::setPlan(StreamingPlan plan) {
    std::lock_guard lock(mutex_);
    plan_ = std::move(plan);
}

StreamingPlan StreamingService::plan() const {
    std::lock_guard lock(mutex_);
    return plan_;
}

// Registers the attachment but sends nothing; a first state goes out through afterAttachReply. The
// returned record is a copy taken under the lock, and it already carries the lease ID if the
// attachment is writable.
AttachmentRecord StreamingService::open(const std::string& terminalID,
                                        const std::string& attachmentID, bool writable,
                                        std::string resumeToken, TerminalLink terminal,
                                        StreamLink stream) {
    auto attachment = std::make_shared<Attachment>();
    attachment->record.resumeToken = std::move(resumeToken);
    attachment->record.terminalID = terminalID;
    attachment->record.attachmentID = attachmentID;
    attachment->record.connection = stream.connection;
    attachment->record.stream = stream.stream;
    attachment->terminal = std::move(terminal);
    attachment->stream = std::move(stream);
    AttachmentRecord record;
    {
        std::lock_guard lock(mutex_);
        if (writable) {
            // Done before the attachment enters the map, so nobody can find it without its lease.
            startLeaseLocked(*attachment, NerimRequestEnvelope::makeRequestID(),
                             plan_.leaseTTLMilliseconds);
        }
        // An attachment already stored under this ID is replaced, along with its recorded commands
        // and last state.
        attachments_[attachmentID] = attachment;
        record = attachment->record;
    }
    changed_.notify_all();
    return record;
}

// Returns the first match in map order, as a copy. Detached or ended attachments are skipped
// because their live flag is off.
std::optional<AttachmentRecord> StreamingService::leaseHolder(const std::string& terminalID) const {
    std::lock_guard lock(mutex_);
    for (const auto& [id, attachment] : attachments_) {
        if (attachment->record.terminalID == terminalID && attachment->record.live &&
            attachment->record.writable) {
            return attachment->record;
        }
    }
    return std::nullopt;
}

void StreamingService::afterAttachReply(const std::string& attachmentID) {
    // plan() returns a copy and lets go of mutex_, which pushState needs to lock again.
    const auto push = plan().stateOnAttach;
    if (push) {
        pushState(attachmentID, *push);
    }
}

// The caller must hold mutex_. The TTL is stored and reported in lease events even when it is not
// enforced.
void StreamingService::startLeaseLocked(Attachment& attachment, std::string leaseID,
                                        std::uint32_t ttl) {
    attachment.record.writable = true;
    attachment.record.leaseID = std::move(leaseID);
    attachment.leaseTTL = ttl;
    attachment.leaseDeadline.reset();
    // A TTL of 0, or a plan that does not enforce expiry, leaves the lease without a deadline, and
    // the watchdog then passes over it.
    if (ttl > 0 && plan_.enforceLeaseExpiry) {
        attachment.leaseDeadline = now() + std::chrono::milliseconds(ttl);
    }
    // Wakes the watchdog too, which may be sleeping towards a later deadline than this one.
    changed_.notify_all();
}

// The shared pointer keeps the attachment usable after the lock is gone, even if open replaces it
// in the map. Reading or changing its mutable record still needs mutex_.
std::shared_ptr<StreamingService::Attachment>
StreamingService::find(const std::string& attachmentID) const {
    std::lock_guard lock(mutex_);
    auto found = attachments_.find(attachmentID);
    return found == attachments_.end() ? nullptr : found->second;
}

// The push and lease calls use this form, which throws for an unknown ID. onFrame and onEnd use
// find and ignore an unknown ID instead.
std::shared_ptr<StreamingService::Attachment>
StreamingService::require(const std::string& attachmentID) const {
    auto attachment = find(attachmentID);
    if (!attachment) {
        throw std::invalid_argument("no attachment " + attachmentID);
    }
    return attachment;
}

// Must be called without mutex_ held, as every caller here does.
void StreamingService::send(Attachment& attachment, Events events) {
    // Held for the whole batch, so the chunks of one transfer are not mixed with events sent from
    // another thread.
    std::lock_guard lock(attachment.sendMutex);
    for (auto& event : events) {
        // IDs are filled in only where they are empty, so an event given to pushEvent can carry
        // others on purpose.
        if (event.terminal_id().empty()) {
            event.set_terminal_id(attachment.record.terminalID);
        }
        if (event.attachment_id().empty()) {
            event.set_attachment_id(attachment.record.attachmentID);
        }
        v1::WireMessage message;
        *message.mutable_terminal_event() = std::move(event);
        attachment.stream.send(message, false);
    }
}

void StreamingService::onFrame(const std::string& attachmentID, const v1::WireMessage& frame) {
    auto attachment = find(attachmentID);
    if (!attachment || frame.body_case() != v1::WireMessage::kTerminalCommand) {
        return;
    }
    const auto& command = frame.terminal_command();
    handleCommand(attachment, command);
    // Recorded once handled, so that whoever waits for it also finds its answer sent.
    AttachmentRecord record;
    {
        std::lock_guard lock(mutex_);
        attachment->commands.push_back(command);
        // Copied after handling, so the observer sees the effect of the command, such as writable
        // being off after a release.
        record = attachment->record;
    }
    changed_.notify_all();
    // Called with no lock held, so the observer may call back into the service.
    if (observer_) {
        observer_(record, command);
    }
}

void StreamingService::handleCommand(const std::shared_ptr<Attachment>& attachment,
                                     const v1::TerminalCommand& command) {
    using C = v1::TerminalCommand;
    // Each branch reads what it needs under the lock and releases it before calling the terminal
    // or the stream.
    std::unique_lock lock(mutex_);
    // Input and lease commands count only with the lease the attachment holds now.
    const bool holdsLease =
        attachment->record.writable && command.lease_id() == attachment->record.leaseID;
    switch (command.command_case()) {
    case C::kInput:
        lock.unlock();
        // Input without the current lease is dropped without an answer. After grantLease has
        // issued a new lease ID, for example, commands that still carry the old one have no
        // effect.
        if (holdsLease) {
            attachment->terminal.input(command.input());
        }
        return;
    case C::kResize: {
        lock.unlock();
        const auto& size = command.resize();
        // The upper bound matters because the sizes are narrowed to 16 bits below: 65537 would
        // otherwise become 1. Zero sizes are ignored as well.
        if (holdsLease && size.rows() > 0 && size.cols() > 0 && size.rows() <= 0xFFFF &&
            size.cols() <= 0xFFFF) {
            const auto rows = static_cast<std::uint16_t>(size.rows());
            const auto columns = static_cast<std::uint16_t>(size.cols());
            attachment->terminal.resize(rows, columns);
            attachment->terminal.screen->resize(rows, columns);
        }
        return;
    }
    case C::kDetach:
        attachment->record.live = false;
        attachment->record.writable = false;
        // Without a deadline no "expired" event is sent later to a client that has left.
        attachment->leaseDeadline.reset();
        lock.unlock();
        changed_.notify_all();
        attachment->stream.finish();
        return;
    case C::kHistoryPage: {
        // History needs no lease, so a read-only attachment gets its answer too. With
        // answerHistory off, the request is still recorded by onFrame.
        const bool answer = plan_.answerHistory;
        lock.unlock();
        if (answer) {
            answerHistory(attachment, command.history_page());
        }
        return;
    }
    case C::kLeaseControl: {
        const auto action = command.lease_control().action();
        if (action == v1::LeaseControl::RENEW && holdsLease) {
            // Restarts the full TTL from now and sends no event; a lease without a deadline stays
            // that way. The watchdog needs no wake-up for a later deadline: it wakes at the old
            // one, finds nothing due and waits again.
            if (attachment->leaseDeadline) {
                attachment->leaseDeadline = now() + std::chrono::milliseconds(attachment->leaseTTL);
            }
            return;
        }
        // A renewal without the current lease also ends here, unanswered.
        if (action != v1::LeaseControl::RELEASE) {
            return;
        }
        // A release by someone who does not hold the lease is the one lease command answered with
        // an error.
        if (!holdsLease) {
            lock.unlock();
            v1::TerminalEvent error;
            error.set_error("no input lease to release");
            send(*attachment, {error});
            return;
        }
        attachment->record.writable = false;
        attachment->leaseDeadline.reset();
        // The plan and the record are read before unlocking. The lease ID stays in the record, but
        // with writable off it no longer counts as held.
        const bool confirm = plan_.confirmRelease;
        const auto event =
            leaseEvent(true, "released", attachment->record.leaseID, attachment->leaseTTL);
        lock.unlock();
        changed_.notify_all();
        // Without confirmation the lease is released all the same; the client is just not told.
        if (confirm) {
            send(*attachment, {event});
        }
        return;
    }
    // These need no answer, but onFrame still records them, so waitForCommands can look for them.
    case C::kStateAck:
    case C::kStateRepair:
    case C::COMMAND_NOT_SET:
        return;
    }
}

void StreamingService::answerHistory(const std::shared_ptr<Attachment>& attachment,
                                     const v2::HistoryPageRequest& request) {
    try {
        // An invalid request is reported to the client as an error event and does not use up a
        // history request ID.
        NerimTerminalStateV2Validator::validateHistoryRequest(request);
    } catch (const std::exception& error) {
        v1::TerminalEvent event;
        event.set_error(std::string("invalid history request: ") + error.what());
        send(*attachment, {event});
        return;
    }
    std::uint64_t requestID = 0;
    StreamingPlan plan;
    {
        std::lock_guard lock(mutex_);
        requestID = attachment->nextHistoryRequestID++;
        // One copy of the plan serves the whole answer, so a setPlan in between cannot mix the
        // fault of one plan with the transfer options of another.
        plan = plan_;
    }
    v2::HistoryPage page = attachment->terminal.screen->historyPage(request, requestID);
    // The fault goes into the whole page before it is cut, so the chunks carry the spoiled content
    // consistently.
    applyContentFault(page, plan.historyFault);
    send(*attachment, chunkEvents(page.SerializeAsString(), plan.historyTransfer,
                                  Compression::allowed, historyChunkEvent));
}

// Ends the attachment without removing it, so its record and commands can still be read
// afterwards.
void StreamingService::onEnd(const std::string& attachmentID) {
    auto attachment = find(attachmentID);
    if (!attachment) {
        return;
    }
    {
        std::lock_guard lock(mutex_);
        attachment->record.live = false;
        attachment->record.writable = false;
        attachment->leaseDeadline.reset();
    }
    changed_.notify_all();
}

std::vector<AttachmentRecord> StreamingService::attachments() const {
    std::lock_guard lock(mutex_);
    std::vector<AttachmentRecord> records;
    records.reserve(attachments_.size());
    for (const auto& [id, attachment] : attachments_) {
        records.push_back(attachment->record);
    }
    return records;
}

std::optional<AttachmentRecord>
StreamingService::attachment(const std::string& attachmentID) const {
    std::lock_guard lock(mutex_);
    auto found = attachments_.find(attachmentID);
    if (found == attachments_.end()) {
        return std::nullopt;
    }
    return found->second->record;
}

std::optional<AttachmentRecord>
StreamingService::waitForAttachment(const std::string& terminalID,
                                    std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    std::optional<AttachmentRecord> result;
    // An empty terminalID accepts any live attachment. The record is copied inside the predicate,
    // while the lock is held, so it is the one that met the condition; on a timeout the result
    // stays empty.
    changed_.wait_for(lock, timeout, [&] {
        for (const auto& [id, attachment] : attachments_) {
            if (attachment->record.live &&
                (terminalID.empty() || attachment->record.terminalID == terminalID)) {
                result = attachment->record;
                return true;
            }
        }
        return false;
    });
    return result;
}

std::vector<v1::TerminalCommand> StreamingService::commands(const std::string& attachmentID) const {
    std::lock_guard lock(mutex_);
    auto found = attachments_.find(attachmentID);
    return found == attachments_.end() ? std::vector<v1::TerminalCommand>{}
                                       : found->second->commands;
}

bool StreamingService::waitForCommands(
    const std::string& attachmentID,
    const std::function<bool(const std::vector<v1::TerminalCommand>&)>& done,
    std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    // `done` runs with mutex_ held, so it must not call back into the service. It sees an empty
    // list while the attachment is unknown, and its last answer is returned on a timeout.
    return changed_.wait_for(lock, timeout, [&] {
        auto found = attachments_.find(attachmentID);
        return done(found == attachments_.end() ? std::vector<v1::TerminalCommand>{}
                                                : found->second->commands);
    });
}

// Returns the state as sent, including the fault, while lastState keeps only what a clean push
// delivered.
v2::State StreamingService::pushState(const std::string& attachmentID, const StatePush& push) {
    auto attachment = require(attachmentID);
    v2::State state = attachment->terminal.screen->exportState(push.includedHistoryRows);
    // A spoiled push leaves the diff base alone. After a clean push of generation 5 and a faulty
    // one of generation 6, pushDiff still starts from 5.
    if (clean(push)) {
        std::lock_guard lock(mutex_);
        attachment->lastState = state;
    }
    v2::State sent = state;
    applyContentFault(sent, push.fault);
    send(*attachment, chunkEvents(sent.SerializeAsString(), push.transfer, Compression::allowed,
                                  stateChunkEvent));
    return sent;
}

void StreamingService::pushScriptedState(const std::string& attachmentID, const v2::State& state,
                                         const TransferOptions& transfer) {
    auto attachment = require(attachmentID);
    // The given state becomes the base for pushDiff, which then requires the terminal's own export
    // to have the same epoch.
    if (transfer.fault == TransferFault::none) {
        std::lock_guard lock(mutex_);
        attachment->lastState = state;
    }
    send(*attachment,
         chunkEvents(state.SerializeAsString(), transfer, Compression::allowed, stateChunkEvent));
}

// Sends the change from the last cleanly pushed state to the terminal's present one. A clean diff
// moves the base forward, so successive calls form a chain.
v1::TerminalStateDiff StreamingService::pushDiff(const std::string& attachmentID,
                                                 const StatePush& push) {
    auto attachment = require(attachmentID);
    std::optional<v2::State> base;
    {
        std::lock_guard lock(mutex_);
        base = attachment->lastState;
    }
    if (!base) {
        throw std::logic_error("no state was sent to attachment " + attachmentID);
    }
    v2::State target = attachment->terminal.screen->exportState(push.includedHistoryRows);
    // A diff joins two states of one epoch only, so after a change of epoch the test has to push a
    // full state first.
    if (target.epoch() != base->epoch()) {
        throw std::logic_error("the terminal started a new epoch; send a state");
    }
    v1::TerminalStateDiff diff = makeStateDiff(*base, target);
    if (clean(push)) {
        std::lock_guard lock(mutex_);
        // The diff is already built from `target` at this point, so moving it away is fine.
        attachment->lastState = std::move(target);
    }
    applyContentFault(diff, push.fault);
    send(*attachment,
         chunkEvents(diff.SerializeAsString(), push.transfer, Compression::never, diffChunkEvent));
    return diff;
}

// Sends the diff as given and does not touch lastState, so a later pushDiff still starts from the
// earlier base.
void StreamingService::pushScriptedDiff(const std::string& attachmentID,
                                        const v1::TerminalStateDiff& diff,
                                        const TransferOptions& transfer) {
    auto attachment = require(attachmentID);
    send(*attachment,
         chunkEvents(diff.SerializeAsString(), transfer, Compression::never, diffChunkEvent));
}

void StreamingService::pushHistoryPage(const std::string& attachmentID, const v2::HistoryPage& page,
                                       const TransferOptions& transfer) {
    auto attachment = require(attachmentID);
    send(*attachment,
         chunkEvents(page.SerializeAsString(), transfer, Compression::allowed, historyChunkEvent));
}

v1::TerminalEvent StreamingService::leaseEvent(bool readOnly, const std::string& reason,
                                               const std::string& leaseID, std::uint32_t ttl) {
    v1::TerminalEvent event;
    auto& changed = *event.mutable_lease_changed();
    changed.set_read_only(readOnly);
    changed.set_reason(reason);
    changed.set_lease_id(leaseID);
    changed.set_lease_ttl_ms(ttl);
    return event;
}

std::string StreamingService::grantLease(const std::string& attachmentID,
                                         std::optional<std::uint32_t> ttl) {
    auto attachment = require(attachmentID);
    v1::TerminalEvent event;
    std::string leaseID = NerimRequestEnvelope::makeRequestID();
    {
        std::lock_guard lock(mutex_);
        // A TTL passed in wins over the plan's, even when it is 0, which gives a lease without a
        // deadline. Another attachment's lease on the same terminal is not taken away.
        startLeaseLocked(*attachment, leaseID, ttl.value_or(plan_.leaseTTLMilliseconds));
        event = leaseEvent(false, "granted", leaseID, attachment->leaseTTL);
    }
    // The new lease is already in force when its event goes out, so a client that answers at once
    // with this ID is accepted.
    send(*attachment, {event});
    return leaseID;
}

// The event goes out even if no lease was held, and it names the last lease ID the attachment had.
void StreamingService::revokeLease(const std::string& attachmentID, const std::string& reason) {
    auto attachment = require(attachmentID);
    v1::TerminalEvent event;
    {
        std::lock_guard lock(mutex_);
        attachment->record.writable = false;
        attachment->leaseDeadline.reset();
        event = leaseEvent(true, reason, attachment->record.leaseID, attachment->leaseTTL);
    }
    changed_.notify_all();
    send(*attachment, {event});
}

void StreamingService::pushEvent(const std::string& attachmentID, v1::TerminalEvent event) {
    send(*require(attachmentID), {std::move(event)});
}

void StreamingService::finishStream(const std::string& attachmentID) {
    auto attachment = require(attachmentID);
    // Waits for a batch that is being sent, so the stream is not finished between two of its
    // chunks. The record's live flag is left as it is.
    std::lock_guard lock(attachment->sendMutex);
    attachment->stream.finish();
}

// Deadlines are set and compared through this one function, so they follow the supplied clock when
// there is one.
StreamingService::Clock::time_point StreamingService::now() const {
    return leaseClock_ ? leaseClock_->now() : Clock::now();
}

// Takes a lock that is held and returns with it held, but releases it while sending. The result is
// the earliest deadline still ahead, or nothing if no lease has one.
std::optional<StreamingService::Clock::time_point>
StreamingService::expireLeases(std::unique_lock<std::mutex>& lock) {
    // Leases can change while the lock is released, so the scan repeats until nothing is due. At
    // time 120 with deadlines 100 and 250, the first round expires one lease and the second
    // returns 250.
    for (;;) {
        const auto current = now();
        std::optional<Clock::time_point> next;
        std::vector<std::pair<std::shared_ptr<Attachment>, v1::TerminalEvent>> expired;
        for (const auto& [id, attachment] : attachments_) {
            if (!attachment->leaseDeadline) {
                continue;
            }
            if (*attachment->leaseDeadline <= current) {
                // Cleared before the lock is released, so another round cannot report the same
                // expiry twice.
                attachment->leaseDeadline.reset();
                attachment->record.writable = false;
                expired.emplace_back(
                    attachment,
                    leaseEvent(true, "expired", attachment->record.leaseID, attachment->leaseTTL));
            } else if (!next || *attachment->leaseDeadline < *next) {
                next = attachment->leaseDeadline;
            }
        }
        if (expired.empty()) {
            return next;
        }
        // The list holds shared pointers, so the attachments outlive this unlocked stretch even if
        // the map changes.
        lock.unlock();
        changed_.notify_all();
        for (auto& [attachment, event] : expired) {
            send(*attachment, {event});
        }
        lock.lock();
    }
}

void StreamingService::watchLeases() {
    // With a supplied clock the thread ends at once, since the tick callback does this work.
    if (leaseClock_) {
        return;
    }
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        // The deadline is worked out afresh after each wake-up, so an unrelated notification or an
        // early wake costs only another scan.
        const auto next = expireLeases(lock);
        if (next) {
            changed_.wait_until(lock, *next);
        } else {
            changed_.wait(lock);
        }
    }
}

} // namespace nerim::test
