// The attachment's receive loop: every frame of the attach stream, checked against the
// attachment's identity and negotiated versions, becomes events or changes of the lease.
#include <core/client/nerim_transport_error.h>
#include <core/platform/cancellation.h>
#include <core/streaming/terminal_attachment.h>
#include <core/streaming/terminal_latency_trace.h>
#include <protocol/nerim_protocol_error.h>

namespace nerim {

namespace trace = NerimTerminalLatencyTrace;
using Event = v1::TerminalEvent;

namespace {

// Reads frames one at a time until the stream fails, the terminal exits, or the attachment is
// detached or gone. Each frame must name this terminal and, where session objects are negotiated,
// this attachment. Semantic state chunks go through a decoder and then completeState; other events
// go through handleEvent. Errors thrown on either path are caught in the loop and handed to
// endReceiving, which fails a pending release and ends the events. The attachment is not held
// while the loop waits for a frame or for the decoder.
std::exception_ptr cancelled() {
    return std::make_exception_ptr(NerimTransportError::cancelled());
}

std::exception_ptr unexpected(std::string sentence) {
    return std::make_exception_ptr(NerimProtocolError::unexpectedMessage(std::move(sentence)));
}

} // namespace

asio::awaitable<void> NerimTerminalAttachment::receiveEvents(Weak weak) {
    for (;;) {
        std::shared_ptr<NerimFramedStream> stream;
        {
            auto self = weak.lock();
            if (!self) {
                co_return;
            }
            // After a detach no answer will be read here any more, so a pending release is failed
            // now and does not have to wait for its timeout.
            if (self->detached_) {
                self->resolveRelease(cancelled());
                co_return;
            }
            stream = self->stream_;
        }
        v1::WireMessage message;
        std::exception_ptr failure;
        try {
            message = co_await stream->receive();
        } catch (...) {
            failure = std::current_exception();
        }
        // The stream was held just for the wait; the next pass takes it from the attachment again.
        stream.reset();
        auto self = weak.lock();
        if (!self) {
            co_return;
        }
        if (failure) {
            self->endReceiving(failure);
            co_return;
        }
        if (!message.has_terminal_event() ||
            message.terminal_event().terminal_id() != self->parameters_.terminal.id) {
            self->endReceiving(unexpected("expected TerminalEvent"));
            co_return;
        }
        // Refers into message, which lives until the end of this pass, so the reference stays
        // valid across the decoder's await.
        const Event& event = message.terminal_event();
        // Without session objects the attachment id is not compared, and the terminal id alone
        // decides.
        if (self->parameters_.sessionObjectsVersion != 0 &&
            event.attachment_id() != self->parameters_.attachmentID) {
            self->endReceiving(unexpected("TerminalEvent targets a different Attachment"));
            co_return;
        }
        // State chunks are kept apart because they need awaits, and handleEvent is a plain
        // function that cannot suspend.
        if (event.event_case() != Event::kSemanticStateChunk) {
            Next next = Next::receive;
            try {
                next = self->handleEvent(event);
            } catch (...) {
                self->endReceiving(std::current_exception());
                co_return;
            }
            if (next == Next::end) {
                co_return;
            }
            continue;
        }
        if (self->parameters_.semanticStateVersion < 2) {
            self->endReceiving(
                unexpected("received semantic terminal state without negotiated capability"));
            co_return;
        }
        // The decoder works on its own strand; the attachment is not held meanwhile.
        auto decoder = self->stateChunks_;
        self.reset();
        std::optional<SharedTerminalState> state;
        try {
            state = co_await decoder->accept(event.semantic_state_chunk());
        } catch (...) {
            failure = std::current_exception();
        }
        self = weak.lock();
        if (!self) {
            co_return;
        }
        if (failure) {
            self->endReceiving(failure);
            co_return;
        }
        // No state came out of this chunk, so the loop goes on to the next frame.
        if (!state) {
            continue;
        }
        // The attachment may have been detached while the decoder worked, so this is checked again
        // before the state is published.
        const bool cancelledNow = co_await isTaskCancelled();
        if (self->detached_ || cancelledNow) {
            self->resolveRelease(cancelled());
            co_return;
        }
        try {
            // The next frame is read only after this returns, which on the datagram route includes
            // writing the acknowledgement.
            co_await self->completeState(std::move(*state));
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            self->endReceiving(failure);
            co_return;
        }
    }
}

void NerimTerminalAttachment::endReceiving(std::exception_ptr error) {
    assertIsolated();
    // A pending release can no longer be confirmed; it fails with what ended the stream, which
    // after a failed command write is that write's error, as for every later command.
    resolveRelease(error);
    // After a detach the error still fails a pending release but is not reported as the end of the
    // events.
    if (!detached_) {
        finishEvents(std::move(error));
    }
}

NerimTerminalAttachment::Next NerimTerminalAttachment::handleEvent(const Event& event) {
    namespace events = NerimTerminalEvents;
    const auto kind = event.event_case();
    // Protobuf reports a oneof field it does not know as not set, so an event kind added by a
    // newer server is skipped and does not end the attachment.
    if (kind == Event::EVENT_NOT_SET) {
        return Next::receive;
    }
    if (kind == Event::kOutput) {
        publish(events::Output{event.output()});
    } else if (kind == Event::kExited) {
        // Published before finishEvents, so the exit comes ahead of the end of the events.
        publish(events::Exited{event.exited()});
        finishEvents();
        resolveRelease(cancelled());
        return Next::end;
    } else if (kind == Event::kError) {
        // Any error event fails a pending release, whatever it is about. With none pending this
        // does nothing, and the event is published either way.
        resolveRelease(std::make_exception_ptr(
            NerimProtocolError::server("lease_release_failed", "server rejected input release")));
        publish(events::Error{event.error()});
    } else if (kind == Event::kInteractive) {
        publish(events::Interactive{event.interactive()});
    } else if (kind == Event::kSnapshot) {
        publish(events::Snapshot{NerimTerminalSnapshot::of(event.snapshot())});
    } else if (kind == Event::kLeaseChanged) {
        return handleLeaseChanged(event.lease_changed());
    } else if (kind == Event::kClipboardWrite) {
        // If the check throws, nothing is published and the receive loop ends the attachment with
        // that error.
        publish(handleClipboardWrite(event.clipboard_write(), parameters_.semanticStateVersion,
                                     parameters_.clipboardWriteVersion));
    } else if (kind == Event::kHistoryPageChunk) {
        return handleHistoryPageChunk(event.history_page_chunk());
    } else if (kind == Event::kSemanticStateDiffChunk) {
        return handleDiffChunk(event.semantic_state_diff_chunk());
    } else if (kind == Event::kViewportDatagram) {
        throw NerimProtocolError::unexpectedMessage(
            "received internal viewport datagram on the reliable attachment stream");
    }
    return Next::receive;
}

NerimTerminalAttachment::Next
NerimTerminalAttachment::handleLeaseChanged(const v1::LeaseChanged& change) {
    if (!change.read_only()) {
        // A regained lease is a new lease: its id and lifetime replace the old ones and it is
        // renewed from now on, whatever the attachment started as.
        if (!change.lease_id().empty()) {
            // An empty id means that the server only confirms write access; the old id and
            // lifetime then stay in use together.
            leaseID_ = change.lease_id();
            leaseTTLMilliseconds_ = change.lease_ttl_ms();
        }
        writable_ = true;
        // Lets releaseInput be called again after an earlier release failed.
        releaseFailure_ = nullptr;
        // Stopped even if it is not started again, for example when the new lifetime is 0, so a
        // loop with the old interval cannot go on.
        stopLeaseRenewal();
        if (parameters_.inputLeaseVersion != 0 && leaseTTLMilliseconds_ != 0 && !detached_) {
            startLeaseRenewal();
        }
        publish(NerimTerminalEvents::LeaseChanged{false});
        return Next::receive;
    }
    // The id is compared only from resume version 2 on; below that, a read-only change is taken to
    // mean the current lease.
    if (parameters_.inputResumeVersion >= 2) {
        if (change.lease_id() != leaseID_) {
            throw NerimProtocolError::unexpectedMessage(
                "lease revocation targets a different lease");
        }
        // This is the confirmation that releaseInput waits for. The hook runs before the waiter is
        // resumed, so recovery has been invalidated by the time the caller goes on, and an error
        // from the hook becomes the result of the release.
        if (change.reason() == "released") {
            std::exception_ptr hookFailure;
            if (parameters_.invalidateRecovery) {
                try {
                    parameters_.invalidateRecovery();
                } catch (...) {
                    hookFailure = std::current_exception();
                }
            }
            resolveRelease(hookFailure);
        } else {
            // Access was lost for some reason other than the release, so a pending release fails.
            resolveRelease(std::make_exception_ptr(
                NerimProtocolError::server("lease_conflict", "input lease is no longer current")));
        }
    }
    // Expiry is an error only while input is still on. After releaseInput has cleared writable_,
    // it falls through and is published as an ordinary change to read-only. The throw skips that
    // event and ends the attachment through the receive loop.
    if (parameters_.inputResumeVersion >= 1 && change.reason() == "expired" && writable_) {
        throw NerimProtocolError::server("lease_expired", "input lease expired; reconnecting");
    }
    writable_ = false;
    stopLeaseRenewal();
    publish(NerimTerminalEvents::LeaseChanged{true});
    return Next::receive;
}

NerimTerminalAttachment::Next
NerimTerminalAttachment::handleHistoryPageChunk(const v1::HistoryPageChunk& chunk) {
    if (parameters_.semanticStateVersion < 2 || parameters_.historyPagingVersion == 0) {
        throw NerimProtocolError::unexpectedMessage(
            "received terminal history page without negotiated capability");
    }
    // Gives a page only when its last chunk has arrived; until then the request stays in flight.
    auto page = historyPageChunks_.accept(chunk);
    if (!page) {
        return Next::receive;
    }
    // Example: a request times out and the count becomes 1. Its page then arrives with nothing in
    // flight, is dropped, and the count returns to 0. Another page after that throws.
    if (!historyRequestInFlight_) {
        if (expiredHistoryRequests_ > 0) {
            // The late page of a request that timed out.
            --expiredHistoryRequests_;
            return Next::receive;
        }
        throw NerimProtocolError::unexpectedMessage(
            "received an unsolicited terminal history page");
    }
    // Moved out first, because clearHistoryRequest resets the member. The request is published
    // with its page, so the receiver can see what the page answers.
    auto request = std::move(*historyRequestInFlight_);
    clearHistoryRequest();
    publish(NerimTerminalEvents::HistoryPage{SharedHistoryPage(std::move(*page)),
                                             CowMessage(std::move(request))});
    return Next::receive;
}

NerimTerminalAttachment::Next
NerimTerminalAttachment::handleDiffChunk(const v1::TerminalStateDiffChunk& chunk) {
    // Diffs need acknowledgements as well as their own version, so a diff throws if any of the
    // three was not negotiated.
    if (parameters_.semanticStateVersion < 2 || parameters_.stateAckVersion == 0 ||
        parameters_.semanticDiffVersion == 0) {
        throw NerimProtocolError::unexpectedMessage(
            "received semantic terminal diff without negotiated capability");
    }
    auto diff = stateDiffChunks_.accept(chunk);
    if (diff) {
        publish(NerimTerminalEvents::SemanticStateDiff{CowMessage(std::move(*diff))});
    }
    return Next::receive;
}

asio::awaitable<void> NerimTerminalAttachment::completeState(SharedTerminalState state) {
    // Recorded before the state is published, and even if the replica then finds it stale. History
    // requests are checked against this epoch and throw while none is set.
    lastPublishedStateEpoch_ = state->epoch();
    if (trace::isEnabled()) {
        trace::Fields fields;
        fields.id = latencyTraceID_;
        fields.generation = state->generation();
        fields.count = state->primary().included_rows_size();
        trace::record(trace::Point::received, fields);
    }
    // With datagrams the replica decides whether the state is applied and published, and the
    // acknowledgement follows from there. Otherwise the state is published directly, and
    // acknowledgeState remains a separate call.
    if (parameters_.datagramStateVersion >= 2) {
        co_await installStreamingKeyframe(std::move(state));
        co_return;
    }
    publish(NerimTerminalEvents::ValidatedSemanticState{
        NerimValidatedTerminalState::alreadyValidated(std::move(state))});
}

} // namespace nerim
