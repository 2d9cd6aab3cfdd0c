// The attachment's life: creation, starting its tasks, publication of events, detach, cancel,
// abort and destruction.
#include <random>

#include <core/client/nerim_transport_error.h>
#include <core/platform/cancellation.h>
#include <core/streaming/terminal_attachment.h>
#include <core/streaming/terminal_latency_trace.h>

namespace nerim {

namespace trace = NerimTerminalLatencyTrace;

namespace {

// The lower bound of 1 keeps 0 from being drawn; the upper bound defaults to the largest 64-bit
// value.
std::uint64_t randomTraceID() {
    std::random_device device;
    std::uniform_int_distribution<std::uint64_t> distribution(1);
    return distribution(device);
}

// Snapshots coalesce with datagram state version 2 or higher, or with semantic states that use
// neither acknowledgements nor diffs. Semantic version 2 with acknowledgement version 1 and no
// datagrams therefore gives `off`.
NerimTerminalEventMailbox::Coalescing coalescingFor(const NerimTerminalAttachmentParameters& p) {
    const bool coalesce =
        p.datagramStateVersion >= 2 ||
        (p.semanticStateVersion >= 2 && p.stateAckVersion == 0 && p.semanticDiffVersion == 0);
    return coalesce ? NerimTerminalEventMailbox::Coalescing::snapshots
                    : NerimTerminalEventMailbox::Coalescing::off;
}

// Gives 0 for an event that carries no state.
std::uint64_t generationOf(const NerimTerminalEvent& event) {
    const SharedTerminalState* state = stateOf(event);
    return state ? (*state)->generation() : 0;
}

} // namespace

// Only creates the attachment; no task runs until startReceiving, since the tasks need
// weak_from_this(), which does not work inside a constructor. The trace reads the attachment's own
// parameters because the argument has been moved from.
std::shared_ptr<NerimTerminalAttachment>
NerimTerminalAttachment::make(NerimTerminalAttachmentParameters parameters,
                              NerimTerminalAttachmentEnvironment environment,
                              NerimTerminalAttachmentDatagrams datagrams) {
    auto attachment = std::make_shared<NerimTerminalAttachment>(
        Private{}, std::move(parameters), std::move(environment), std::move(datagrams));
    if (trace::isEnabled()) {
        trace::Fields fields;
        fields.id = attachment->latencyTraceID_;
        fields.datagrams = attachment->parameters_.datagramStateVersion;
        fields.ack = attachment->parameters_.stateAckVersion;
        trace::record(trace::Point::negotiated, fields);
    }
    return attachment;
}

// Later members are initialised from `parameters_` and `environment_`, not from the moved-from
// arguments, so those two must stay declared ahead of them. Without counters from the caller the
// attachment makes its own, so `diagnostics_` is never null.
NerimTerminalAttachment::NerimTerminalAttachment(Private,
                                                 NerimTerminalAttachmentParameters parameters,
                                                 NerimTerminalAttachmentEnvironment environment,
                                                 NerimTerminalAttachmentDatagrams datagrams)
    : Actor(environment.executor), parameters_(std::move(parameters)),
      environment_(std::move(environment)), stream_(parameters_.stream),
      mailbox_(NerimTerminalEventMailbox::make(coalescingFor(parameters_),
                                               NerimTerminalEventMailbox::attachmentMaximumCount,
                                               NerimTerminalEventMailbox::attachmentMaximumBytes)),
      stateChunks_(std::make_shared<NerimTerminalStateDecoder>(environment_.executor)),
      datagramRouter_(std::move(datagrams.router)),
      datagramRegistration_(std::move(datagrams.registration)),
      diagnostics_(datagrams.diagnostics ? std::move(datagrams.diagnostics)
                                         : std::make_shared<NerimStreamingDiagnosticCounters>()),
      latencyTraceID_(randomTraceID()), leaseID_(parameters_.leaseID),
      leaseTTLMilliseconds_(parameters_.leaseTTLMilliseconds), writable_(!parameters_.readOnly) {
    assert(stream_ && environment_.clock);
    if (parameters_.datagramStateVersion >= 2) {
        streamingReplica_.emplace(parameters_.terminal.id, parameters_.attachmentID,
                                  NerimStreamingReplica::attachmentRetainedGenerations);
    }
}

// A destructor cannot await, so no detach command or lease release is sent here; only local work
// is stopped and the stream closed.
NerimTerminalAttachment::~NerimTerminalAttachment() {
    // No task holds the attachment any more: they all hold it weakly.
    releaseTimeoutTask_.cancel();
    historyTimeoutTask_.cancel();
    if (releaseWaiter_) {
        releaseWaiter_->cancel();
    }
    receiveTask_.cancel();
    datagramTask_.cancel();
    leaseRenewalTask_.cancel();
    sendTail_.cancel();
    stream_->close();
    mailbox_->finish();
}

// A third of the lease's lifetime leaves room for a failed renewal: 30,000 ms gives 10,000 ms,
// unless the minimum is larger. A tiny lifetime such as 2 ms divides to 0, and the minimum
// applies.
std::chrono::milliseconds NerimTerminalAttachment::renewalInterval(std::uint32_t ttlMilliseconds) {
    return std::max(std::chrono::milliseconds(ttlMilliseconds / 3), minimumRenewalInterval);
}

// Must run on the strand. Whatever the trace needs is read from the event before the push, which
// moves it away.
void NerimTerminalAttachment::publish(NerimTerminalEvent event) {
    assertIsolated();
    const bool traced = trace::isEnabled();
    const bool carriesState = stateOf(event) != nullptr;
    const std::uint64_t generation = traced ? generationOf(event) : 0;
    const bool accepted = mailbox_->push(std::move(event));
    if (!accepted) {
        if (traced) {
            trace::Fields fields;
            fields.id = latencyTraceID_;
            fields.generation = generation;
            fields.depth = mailbox_->queuedCount();
            trace::record(trace::Point::deliveryOverflow, fields);
        }
        // A refused event is lost to the consumer, so the stream is closed instead of carrying on
        // with a gap.
        stream_->close();
    }
    if (traced && carriesState) {
        trace::Fields fields;
        fields.id = latencyTraceID_;
        fields.generation = generation;
        fields.count = mailbox_->replacements();
        fields.depth = mailbox_->queuedCount();
        trace::record(trace::Point::delivery, fields);
    }
}

void NerimTerminalAttachment::finishEvents(std::exception_ptr error) {
    mailbox_->finish(std::move(error));
}

asio::awaitable<void> NerimTerminalAttachment::startReceiving(
    std::optional<NerimTerminalDatagramRouter::Registration> registration) {
    return onStrand(
        [registration = std::move(registration)](Self self) mutable -> asio::awaitable<void> {
            self->startReceivingIsolated(std::move(registration));
            co_return;
        });
}

// Does nothing after a detach or a second start. The attacher starts receiving in a separate task,
// so a detach or cancel can get here first. There is no suspension point inside, so no other work
// on the strand sees a half-started attachment.
void NerimTerminalAttachment::startReceivingIsolated(
    std::optional<NerimTerminalDatagramRouter::Registration> registration) {
    assertIsolated();
    if (detached_ || receiveTask_) {
        return;
    }
    // Renewal makes sense only for a negotiated lease on a writable attachment, and a lifetime of
    // 0 gives no interval to derive.
    if (parameters_.inputLeaseVersion != 0 && !parameters_.readOnly && leaseTTLMilliseconds_ != 0) {
        startLeaseRenewal();
    }
    if (registration) {
        // The tasks get a weak pointer, so they do not keep the attachment alive and its
        // destructor can run and cancel them. The datagram task holds its own copy of the
        // registration.
        auto body = [registration = *registration](Weak weak) {
            return receiveDatagrams(std::move(weak), registration);
        };
        datagramTask_ = Task<void>::spawn(executor(), weak_from_this(), std::move(body));
    }
    auto body = [](Weak weak) { return receiveEvents(std::move(weak)); };
    receiveTask_ = Task<void>::spawn(executor(), weak_from_this(), std::move(body));
}

asio::awaitable<void> NerimTerminalAttachment::unregisterDatagramRoute() {
    if (parameters_.datagramStateVersion < 2 || !datagramRouter_ || !datagramRegistration_) {
        co_return;
    }
    // Copied into locals so that the call does not depend on members that may change while it is
    // suspended.
    auto router = datagramRouter_;
    auto route = datagramRegistration_->lease->route();
    auto id = datagramRegistration_->lease->id();
    co_await router->unregister(std::move(route), id, nullptr);
}

asio::awaitable<void> NerimTerminalAttachment::detach() {
    return onStrand([](Self self) { return self->detachIsolated(); });
}

// The orderly end: it tells the other side before tearing down. Send failures are swallowed,
// because the local cleanup must happen even on a broken connection. A repeated call after
// `detached_` is set returns at once.
asio::awaitable<void> NerimTerminalAttachment::detachIsolated() {
    if (detached_) {
        co_return;
    }
    // Whoever waits for a lease release gets a cancellation now, as the answer may no longer
    // arrive.
    resolveRelease(std::make_exception_ptr(CancellationError()));
    stopLeaseRenewal();
    // The lease is given back explicitly only when input resume was not negotiated; otherwise no
    // release is sent on detach.
    if (writable_ && parameters_.inputLeaseVersion != 0 && parameters_.inputResumeVersion == 0) {
        try {
            co_await sendLeaseControl(v1::LeaseControl::RELEASE);
        } catch (...) {
        }
        writable_ = false;
    }
    detached_ = true;
    historyTimeoutTask_.cancel();
    co_await unregisterDatagramRoute();
    v1::TerminalCommand detach = command();
    detach.set_lease_id(leaseID_);
    detach.set_detach(true);
    try {
        // Goes out before the stream is closed below, and `finish` marks it as the last frame.
        co_await sendCommand(std::move(detach), FrameEnd::finish);
    } catch (...) {
    }
    receiveTask_.cancel();
    // Clearing the handle does not allow a restart, because startReceivingIsolated also checks
    // `detached_`.
    receiveTask_ = {};
    datagramTask_.cancel();
    datagramTask_ = {};
    stream_->close();
    finishEvents();
}

// Local teardown comes first, so the attachment is already stopped while the route's removal is
// awaited.
asio::awaitable<void> NerimTerminalAttachment::cancel() {
    return onStrand([](Self self) -> asio::awaitable<void> {
        self->cancelIsolated();
        co_await self->unregisterDatagramRoute();
    });
}

// Stops everything locally and sends nothing. Unlike detachIsolated it also cancels queued sends,
// and it does not return early when already detached. Without a suspension point it runs as one
// step on the strand.
void NerimTerminalAttachment::cancelIsolated() {
    resolveRelease(std::make_exception_ptr(CancellationError()));
    detached_ = true;
    writable_ = false;
    receiveTask_.cancel();
    receiveTask_ = {};
    datagramTask_.cancel();
    datagramTask_ = {};
    stopLeaseRenewal();
    historyTimeoutTask_.cancel();
    sendTail_.cancel();
    sendTail_ = {};
    stream_->close();
    finishEvents();
}

asio::awaitable<void> NerimTerminalAttachment::abort() {
    return onStrand([](Self self) { return self->abortIsolated(); });
}

// Used when an attachment has to be given up, as when storing its credential fails. The release is
// attempted whatever was negotiated, and must precede cancelIsolated, which closes the stream it
// travels on. Clearing `writable_` first makes isWritable answer false while the release is
// pending.
asio::awaitable<void> NerimTerminalAttachment::abortIsolated() {
    writable_ = false;
    stopLeaseRenewal();
    try {
        co_await sendLeaseControl(v1::LeaseControl::RELEASE);
    } catch (...) {
    }
    cancelIsolated();
    co_await unregisterDatagramRoute();
}

// Reads the shared counters without going through the strand, unlike the queries below. The
// coroutine does not hold the attachment, so the caller must keep it alive until the call
// completes.
asio::awaitable<NerimStreamingDiagnostics> NerimTerminalAttachment::streamingDiagnostics() {
    co_return diagnostics_->value();
}

// Read on the strand, where `writable_` changes; the answer may be out of date once the caller
// sees it.
asio::awaitable<bool> NerimTerminalAttachment::isWritable() {
    return onStrand([](Self self) -> asio::awaitable<bool> { co_return self->writable_; });
}

asio::awaitable<std::string> NerimTerminalAttachment::currentLeaseID() {
    return onStrand([](Self self) -> asio::awaitable<std::string> { co_return self->leaseID_; });
}

asio::awaitable<bool> NerimTerminalAttachment::hasHistoryRequestInFlight() {
    return onStrand([](Self self) -> asio::awaitable<bool> {
        co_return self->historyRequestInFlight_.has_value();
    });
}

} // namespace nerim
