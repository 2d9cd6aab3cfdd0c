// The attachment's commands: numbering and ordered writes, input, resizes, history requests,
// acknowledgements and the input lease (renewal and release).
#include <core/client/nerim_transport_error.h>
#include <core/platform/cancellation.h>
#include <core/streaming/terminal_attachment.h>
#include <core/streaming/terminal_latency_trace.h>
#include <protocol/nerim_protocol_error.h>
#include <protocol/terminal_state_v2_limits.h>
#include <protocol/terminal_state_v2_validator.h>

namespace nerim {

namespace trace = NerimTerminalLatencyTrace;

namespace {

// Commands start on the attachment's strand, where the Isolated methods check its state and build
// the message. Each command gets its sequence number and its place in a chain of write tasks in
// one step, so numbers and wire order agree. After one write fails, those queued behind it fail
// too without touching the stream. Input, resize and lease messages carry the lease id; history
// requests and acknowledgements do not. The renewal and timeout tasks sleep with just a weak
// reference and check the state again when they wake.
constexpr std::uint32_t maximumPixelSize = 65'535;

// Writes one message after the previous command's write; fails with the previous failure
// without writing. Holds only the stream and its message.
asio::awaitable<void> writeAfter(Task<void> previous, std::shared_ptr<NerimFramedStream> stream,
                                 v1::WireMessage message, FrameEnd end) {
    // An empty handle means there is no earlier write to wait for. Otherwise an error rethrown
    // here skips the send below, which is how one failure stops the whole chain behind it.
    if (previous) {
        co_await previous.value(WhenAwaiterCancelled::keepWaiting);
    }
    co_await stream->send(std::move(message), end);
}

} // namespace

v1::TerminalCommand NerimTerminalAttachment::command() const {
    v1::TerminalCommand command;
    command.set_terminal_id(parameters_.terminal.id);
    command.set_attachment_id(parameters_.attachmentID);
    return command;
}

v1::TerminalCommand NerimTerminalAttachment::leaseCommand() const {
    v1::TerminalCommand leased = command();
    leased.set_lease_id(leaseID_);
    return leased;
}

// Must run on the strand, because it advances sequence_ and replaces sendTail_ without a lock.
// Nothing suspends between the two, so commands cannot swap places: with sequence_ at 7 this
// command carries 7, the next one carries 8 and its write waits for this one.
Task<void> NerimTerminalAttachment::enqueueCommand(v1::TerminalCommand command, FrameEnd end) {
    assertIsolated();
    command.set_sequence(sequence_++);
    v1::WireMessage message;
    *message.mutable_terminal_command() = std::move(command);
    // Captures the old tail and the stream but not the attachment, so a queued write neither needs
    // the attachment nor keeps it alive.
    auto write = [previous = sendTail_, stream = stream_, message = std::move(message),
                  end]() mutable { return writeAfter(previous, stream, std::move(message), end); };
    sendTail_ = Task<void>::spawn(environment_.executor, std::move(write));
    return sendTail_;
}

// Nothing is queued until the awaitable is awaited. It then waits for its own write, so an error
// from an earlier write in the chain also surfaces here.
asio::awaitable<void> NerimTerminalAttachment::sendCommand(v1::TerminalCommand command,
                                                           FrameEnd end) {
    Task<void> write = enqueueCommand(std::move(command), end);
    co_await write.value();
}

// Returns once the message is written, not when the server has answered it.
asio::awaitable<void> NerimTerminalAttachment::sendLeaseControl(v1::LeaseControl::Action action) {
    v1::TerminalCommand lease = leaseCommand();
    lease.mutable_lease_control()->set_action(action);
    co_await sendCommand(std::move(lease), FrameEnd::keepOpen);
}

asio::awaitable<void> NerimTerminalAttachment::send(std::string input) {
    return onStrand([input = std::move(input)](Self self) mutable {
        return self->sendIsolated(std::move(input));
    });
}

asio::awaitable<void> NerimTerminalAttachment::sendIsolated(std::string input) {
    // Input that cannot be sent is dropped without an error, so a normal return does not prove
    // that it reached the stream.
    if (!writable_ || detached_) {
        co_return;
    }
    // Read before the string is moved into the command, since its size is unspecified afterwards.
    const auto bytes = static_cast<std::int64_t>(input.size());
    v1::TerminalCommand typed = leaseCommand();
    typed.set_input(std::move(input));
    trace::Fields fields;
    fields.id = latencyTraceID_;
    fields.bytes = bytes;
    if (trace::isEnabled()) {
        trace::record(trace::Point::inputStarted, fields);
    }
    // A throw here skips the completed trace point, so a started point without a completed one
    // marks a failed send.
    co_await sendCommand(std::move(typed), FrameEnd::keepOpen);
    if (trace::isEnabled()) {
        trace::record(trace::Point::inputCompleted, fields);
    }
}

asio::awaitable<void> NerimTerminalAttachment::resize(NerimTerminalSize size) {
    return onStrand([size](Self self) { return self->resizeIsolated(size); });
}

asio::awaitable<void> NerimTerminalAttachment::resizeIsolated(NerimTerminalSize size) {
    // Both pixel sizes must be zero or both non-zero: 0 by 0 and 800 by 600 pair, 800 by 0 does
    // not.
    const bool pixelsPaired = (size.pixelWidth == 0) == (size.pixelHeight == 0);
    // A size that fails a check is ignored, not raised as an error. The pixel limit is inclusive,
    // so 65,535 passes and 65,536 does not; rows and columns need only be non-zero here.
    if (!writable_ || detached_ || size.rows == 0 || size.columns == 0 ||
        size.pixelWidth > maximumPixelSize || size.pixelHeight > maximumPixelSize ||
        !pixelsPaired) {
        co_return;
    }
    v1::TerminalCommand resized = leaseCommand();
    auto& resize = *resized.mutable_resize();
    resize.set_rows(size.rows);
    resize.set_cols(size.columns);
    resize.set_pixel_width(size.pixelWidth);
    resize.set_pixel_height(size.pixelHeight);
    co_await sendCommand(std::move(resized), FrameEnd::keepOpen);
}

asio::awaitable<void> NerimTerminalAttachment::requestHistory(terminal::v2::Anchor before,
                                                              std::uint32_t maximumRows) {
    return onStrand([before = std::move(before), maximumRows](Self self) mutable {
        return self->requestHistoryIsolated(std::move(before), maximumRows);
    });
}

asio::awaitable<void> NerimTerminalAttachment::requestHistoryIsolated(terminal::v2::Anchor before,
                                                                      std::uint32_t maximumRows) {
    // Repeats the guard of requestHistoryPageIsolated because it has to come before the epoch
    // check below: without paging the caller gets a quiet return, not an error about a missing
    // state.
    if (detached_ || parameters_.semanticStateVersion < 2 ||
        parameters_.historyPagingVersion == 0 || historyRequestInFlight_) {
        co_return;
    }
    if (!lastPublishedStateEpoch_) {
        throw NerimProtocolError::unexpectedMessage(
            "history requested before initial semantic state");
    }
    terminal::v2::HistoryPageRequest request;
    // Taking the last published epoch means the request passes the epoch comparison in
    // requestHistoryPageIsolated.
    request.set_epoch(*lastPublishedStateEpoch_);
    *request.mutable_before() = std::move(before);
    request.set_maximum_rows(maximumRows);
    co_await requestHistoryPageIsolated(std::move(request));
}

asio::awaitable<void>
NerimTerminalAttachment::requestHistoryPage(terminal::v2::HistoryPageRequest request) {
    return onStrand([request = std::move(request)](Self self) mutable {
        return self->requestHistoryPageIsolated(std::move(request));
    });
}

asio::awaitable<void>
NerimTerminalAttachment::requestHistoryPageIsolated(terminal::v2::HistoryPageRequest request) {
    // One request at a time: a second call while one is in flight returns without sending or
    // failing.
    if (detached_ || parameters_.semanticStateVersion < 2 ||
        parameters_.historyPagingVersion == 0 || historyRequestInFlight_) {
        co_return;
    }
    NerimTerminalStateV2Validator::validateHistoryRequest(request);
    if (!lastPublishedStateEpoch_) {
        throw NerimProtocolError::unexpectedMessage(
            "history requested before initial semantic state");
    }
    // A state with another epoch may have been published since the caller built the request; the
    // request is then dropped without an error.
    if (request.epoch() != *lastPublishedStateEpoch_) {
        co_return;
    }
    // Marks this request, so that its timer and its failure path can tell whether the stored
    // request is still theirs before they clear it.
    const UUID nonce = UUID::random();
    // Stored as a copy before the send suspends. A second call meanwhile sees it in flight, a page
    // that arrives early finds its request, and the original can still be moved into the command.
    historyRequestInFlight_ = request;
    historyRequestNonce_ = nonce;
    historyTimeoutTask_.cancel();
    auto expire = [clock = environment_.clock, nonce](Weak weak) {
        return expireHistoryRequest(std::move(weak), clock, nonce);
    };
    // The timer starts before the write, so time spent queued behind earlier commands counts
    // against the timeout.
    historyTimeoutTask_ = Task<void>::spawn(executor(), weak_from_this(), std::move(expire));
    v1::TerminalCommand paging = command();
    *paging.mutable_history_page() = std::move(request);
    std::exception_ptr failure;
    try {
        co_await sendCommand(std::move(paging), FrameEnd::keepOpen);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // A newer request stored while this one was being written stays in flight.
        if (historyRequestNonce_ == nonce) {
            clearHistoryRequest();
        }
        std::rethrow_exception(failure);
    }
}

// Used when the page has arrived or the write failed. No late page is then expected, so
// expiredHistoryRequests_ stays unchanged.
void NerimTerminalAttachment::clearHistoryRequest() {
    historyRequestInFlight_.reset();
    historyRequestNonce_.reset();
    historyTimeoutTask_.cancel();
    historyTimeoutTask_ = {};
}

asio::awaitable<void>
NerimTerminalAttachment::expireHistoryRequest(Weak weak, const ContinuousClock* clock, UUID nonce) {
    co_await clock->sleep(historyRequestTimeout);
    auto self = weak.lock();
    const bool cancelled = co_await isTaskCancelled();
    // The request may have been answered or replaced during the sleep. A different nonce means the
    // stored request belongs to someone else and must be left alone.
    if (!self || cancelled || self->historyRequestNonce_ != nonce) {
        co_return;
    }
    // The fields are reset directly because clearHistoryRequest would also cancel the task this
    // code is running in.
    self->historyRequestInFlight_.reset();
    self->historyRequestNonce_.reset();
    // Remembers that a page may still come. With the count at 1 and no request in flight,
    // handleHistoryPageChunk drops one complete page and sets the count back to 0.
    ++self->expiredHistoryRequests_;
}

asio::awaitable<void> NerimTerminalAttachment::acknowledgeState(std::string epoch,
                                                                std::uint64_t generation) {
    return onStrand([epoch = std::move(epoch), generation](Self self) mutable {
        return self->acknowledgeStateIsolated(std::move(epoch), generation);
    });
}

asio::awaitable<void> NerimTerminalAttachment::acknowledgeStateIsolated(std::string epoch,
                                                                        std::uint64_t generation) {
    if (detached_ || parameters_.stateAckVersion == 0) {
        co_return;
    }
    // Checked after the version guard, so a malformed acknowledgement throws only where
    // acknowledgements were negotiated. The epoch must have the exact length, and generation 0 is
    // refused.
    if (epoch.size() != NerimTerminalStateV2Limits::epochBytes || generation == 0) {
        throw NerimProtocolError::unexpectedMessage("invalid semantic state acknowledgement");
    }
    trace::Fields fields;
    fields.id = latencyTraceID_;
    fields.generation = generation;
    if (trace::isEnabled()) {
        trace::record(trace::Point::ackStarted, fields);
    }
    v1::TerminalCommand ack = command();
    ack.mutable_state_ack()->set_epoch(std::move(epoch));
    ack.mutable_state_ack()->set_generation(generation);
    co_await sendCommand(std::move(ack), FrameEnd::keepOpen);
    if (trace::isEnabled()) {
        trace::record(trace::Point::ackCompleted, fields);
    }
}

// Stops the previous loop first, so that two loops do not renew side by side.
void NerimTerminalAttachment::startLeaseRenewal() {
    stopLeaseRenewal();
    // The interval is worked out once, from the lifetime known now. A new lifetime takes effect
    // only through a restart, which handleLeaseChanged does when the lease is regained.
    auto body = [interval = renewalInterval(leaseTTLMilliseconds_)](Weak weak) {
        return runLeaseRenewal(std::move(weak), interval);
    };
    leaseRenewalTask_ = Task<void>::spawn(executor(), weak_from_this(), std::move(body));
}

void NerimTerminalAttachment::stopLeaseRenewal() {
    leaseRenewalTask_.cancel();
    leaseRenewalTask_ = {};
}

asio::awaitable<void> NerimTerminalAttachment::runLeaseRenewal(Weak weak,
                                                               std::chrono::milliseconds interval) {
    // Only the clock pointer is kept from the owner, so the loop does not hold the attachment
    // while it sleeps.
    const ContinuousClock* clock = lockOwner(weak)->environment_.clock;
    for (;;) {
        const bool cancelledBefore = co_await isTaskCancelled();
        if (cancelledBefore) {
            co_return;
        }
        std::exception_ptr failure;
        try {
            co_await clock->sleep(interval);
            Task<void> renewal;
            {
                // The strong reference ends with this block, so a slow write awaited below does
                // not keep the attachment alive. The state is checked after the sleep because the
                // lease may have been released or lost meanwhile.
                auto self = weak.lock();
                const bool cancelled = co_await isTaskCancelled();
                if (!self || cancelled || self->detached_ || !self->writable_) {
                    co_return;
                }
                v1::TerminalCommand renew = self->leaseCommand();
                renew.mutable_lease_control()->set_action(v1::LeaseControl::RENEW);
                renewal = self->enqueueCommand(std::move(renew), FrameEnd::keepOpen);
            }
            co_await renewal.value();
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            // stopLeaseRenewal ends the loop by cancelling it, so a cancellation is a normal end
            // and must not close the attachment.
            if (isCancellation(failure)) {
                co_return;
            }
            auto self = weak.lock();
            if (self && !self->detached_) {
                // A failed renewal ends the whole attachment. Input is turned off first, so later
                // sends return early and are not queued under a lease that is no longer renewed.
                self->writable_ = false;
                self->finishEvents(failure);
                self->stream_->close();
            }
            co_return;
        }
    }
}

asio::awaitable<void> NerimTerminalAttachment::releaseInput() {
    return onStrand([](Self self) { return self->releaseInputIsolated(); });
}

asio::awaitable<void> NerimTerminalAttachment::releaseInputIsolated() {
    co_await checkCancellation();
    // A failed release is remembered and rethrown on each later call until handleLeaseChanged sees
    // a regained lease and clears it.
    if (releaseFailure_) {
        std::rethrow_exception(releaseFailure_);
    }
    if (releaseWaiter_) {
        throw NerimProtocolError::unexpectedMessage("input release is already pending");
    }
    // With no lease to give up, the release counts as done.
    if (detached_ || !writable_ || parameters_.inputLeaseVersion == 0) {
        co_return;
    }
    // Cleared before anything is sent: send and resize now return early, and with the renewal
    // stopped as well none of them queues a new command behind the RELEASE.
    writable_ = false;
    stopLeaseRenewal();
    // Below version 2 the call is done when RELEASE is written. From version 2 on it waits for
    // resolveRelease, which runs on the server's answer, a failure, the timeout or a cancellation.
    if (parameters_.inputResumeVersion < 2) {
        co_await sendLeaseControl(v1::LeaseControl::RELEASE);
        co_return;
    }
    auto waiter = OneShotContinuation<void>::make();
    // Set before the timer and the write are started, since resolveRelease does nothing without a
    // waiter and their result would be lost.
    releaseWaiter_ = waiter;
    auto expire = [clock = environment_.clock](Weak weak) {
        return expireRelease(std::move(weak), clock);
    };
    releaseTimeoutTask_ = Task<void>::spawn(executor(), weak_from_this(), std::move(expire));
    auto release = [](Weak weak) { return sendRelease(std::move(weak)); };
    // The write runs as a task of its own, and its failure comes back through resolveRelease, so
    // the wait below is the one place where the result arrives.
    Task<void>::spawn(executor(), weak_from_this(), std::move(release));
    Weak weak = weak_from_this();
    asio::any_io_executor strand = executor();
    // resolveRelease asserts that it runs on the strand, so the handler does not call it directly
    // but spawns a task there.
    auto onCancel = [weak, strand] {
        auto resolve = [](Weak owner) -> asio::awaitable<void> {
            lockOwner(owner)->resolveRelease(std::make_exception_ptr(CancellationError()));
            co_return;
        };
        Task<void>::spawn(strand, weak, std::move(resolve));
    };
    co_await waiter->wait(std::move(onCancel));
}

asio::awaitable<void> NerimTerminalAttachment::expireRelease(Weak weak,
                                                             const ContinuousClock* clock) {
    co_await clock->sleep(releaseConfirmationTimeout);
    auto self = weak.lock();
    const bool cancelled = co_await isTaskCancelled();
    if (self && !cancelled) {
        // If the answer came first the waiter is gone, and this call changes nothing.
        self->resolveRelease(std::make_exception_ptr(NerimTransportError::timedOut()));
    }
}

asio::awaitable<void> NerimTerminalAttachment::sendRelease(Weak weak) {
    Task<void> release;
    {
        auto self = lockOwner(weak);
        v1::TerminalCommand command = self->leaseCommand();
        command.mutable_lease_control()->set_action(v1::LeaseControl::RELEASE);
        release = self->enqueueCommand(std::move(command), FrameEnd::keepOpen);
    }
    std::exception_ptr failure;
    try {
        co_await release.value();
    } catch (...) {
        failure = std::current_exception();
    }
    // Only a failure is passed on. A written RELEASE is not yet a confirmed one, so after success
    // the waiter stays until the server answers or the timeout runs out.
    auto self = weak.lock();
    if (failure && self) {
        self->resolveRelease(failure);
    }
}

// The first call settles the release: it takes the waiter, and later calls find none and return. A
// timeout that races with the confirmation therefore cannot resume the caller twice.
void NerimTerminalAttachment::resolveRelease(std::exception_ptr error) {
    assertIsolated();
    if (!releaseWaiter_) {
        return;
    }
    // Taken out of the member before it is resumed, so code that runs on resumption no longer sees
    // a pending release.
    auto waiter = std::move(releaseWaiter_);
    releaseWaiter_.reset();
    releaseTimeoutTask_.cancel();
    releaseTimeoutTask_ = {};
    // Success stores null, so releaseInputIsolated has an error to rethrow only after a failed
    // release.
    releaseFailure_ = error;
    if (error) {
        waiter->fail(std::move(error));
    } else {
        waiter->resume();
    }
}

} // namespace nerim
