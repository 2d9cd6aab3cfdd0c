// The datagram side of an attachment: reliable keyframes and viewport datagrams applied to the
// streaming replica, their publication, acknowledgements and repair requests.
#include <core/streaming/terminal_attachment.h>
#include <core/streaming/terminal_latency_trace.h>
#include <protocol/nerim_protocol_error.h>

namespace nerim {

namespace trace = NerimTerminalLatencyTrace;
using Counter = NerimStreamingDiagnostics::Counter;
using Disposition = NerimStreamingReplica::ApplyDisposition;

namespace {

// Keeps the streaming replica up to date from two sources: keyframes from the reliable stream and
// viewport datagrams read in a loop from a registration. When either one applies, the change is
// counted, the state is traced and published, and the replica's current generation is
// acknowledged. A datagram whose base is missing leads to a repair command instead. Both paths
// throw a protocol error when there is no replica, and an error in the datagram loop ends the
// attachment's events.
void recordCommitted(std::uint64_t id, std::uint64_t generation) {
    if (trace::isEnabled()) {
        trace::Fields fields;
        fields.id = id;
        fields.generation = generation;
        trace::record(trace::Point::committed, fields);
    }
}

} // namespace

asio::awaitable<void> NerimTerminalAttachment::acknowledgeCurrentStreamingState() {
    const NerimViewportGeneration* current =
        streamingReplica_ ? streamingReplica_->currentGeneration() : nullptr;
    if (!current) {
        co_return;
    }
    // Copied before the await, because current points into the replica, which can change or be
    // replaced while this coroutine is suspended.
    std::string epoch = current->epoch();
    const std::uint64_t generation = current->generation();
    co_await acknowledgeStateIsolated(std::move(epoch), generation);
}

asio::awaitable<void> NerimTerminalAttachment::installStreamingKeyframe(SharedTerminalState state) {
    if (!streamingReplica_) {
        throw NerimProtocolError::unexpectedMessage(
            "streaming keyframe arrived without a datagram route");
    }
    // The keyframe is tried on a copy that replaces the replica only if it applied, so a throw or
    // another disposition leaves the replica untouched.
    NerimStreamingReplica copy = *streamingReplica_;
    const Disposition disposition = copy.installKeyframe(*state);
    if (disposition == Disposition::applied) {
        streamingReplica_ = std::move(copy);
        diagnostics_->increment(Counter::reliableKeyframesCommitted);
        recordCommitted(latencyTraceID_, state->generation());
        std::string epoch = state->epoch();
        const std::uint64_t generation = state->generation();
        // Published before the awaits below, so a failing baseline update or acknowledgement does
        // not hold the state back.
        publish(NerimTerminalEvents::SemanticState{state});
        if (datagramRouter_ && datagramRegistration_) {
            // The local copy keeps the router alive during the await, even if the member is reset
            // meanwhile.
            auto router = datagramRouter_;
            co_await router->updateBaseline(*datagramRegistration_, std::move(epoch), generation);
        }
        // Acknowledges whatever the replica holds by now, which may be newer than this keyframe if
        // a datagram was applied during the await.
        co_await acknowledgeCurrentStreamingState();
    } else if (disposition == Disposition::stale) {
        // A stale keyframe changes nothing, but the server is still told which generation the
        // replica holds.
        co_await acknowledgeCurrentStreamingState();
    }
}

asio::awaitable<void>
NerimTerminalAttachment::receiveDatagrams(Weak weak,
                                          NerimTerminalDatagramRouter::Registration registration) {
    for (;;) {
        std::optional<v1::TerminalViewportDatagram> datagram;
        std::exception_ptr failure;
        try {
            datagram = co_await registration.stream.next();
        } catch (...) {
            failure = std::current_exception();
        }
        // The attachment is locked only after a datagram has arrived, so waiting on an idle route
        // does not keep it alive.
        auto self = weak.lock();
        if (!self) {
            co_return;
        }
        // The end of the datagram stream ends this loop alone; the events stay open for the
        // reliable stream.
        if (!failure && (!datagram || self->detached_)) {
            co_return;
        }
        if (!failure) {
            try {
                co_await self->applyDatagram(*datagram);
            } catch (...) {
                failure = std::current_exception();
            }
        }
        if (failure) {
            if (!self->detached_) {
                self->finishEvents(failure);
            }
            co_return;
        }
    }
}

asio::awaitable<void>
NerimTerminalAttachment::applyDatagram(const v1::TerminalViewportDatagram& datagram) {
    if (parameters_.datagramStateVersion < 2 || !streamingReplica_) {
        throw NerimProtocolError::unexpectedMessage(
            "received terminal viewport datagram without negotiated capability");
    }
    // A throwing apply leaves the replica as it was, so it needs no copy to fall back on.
    const Disposition disposition = streamingReplica_->apply(datagram);
    if (disposition == Disposition::applied) {
        auto current = streamingReplica_->publishedState();
        diagnostics_->increment(Counter::datagramsCommitted);
        if (current) {
            recordCommitted(latencyTraceID_, (*current)->generation());
            publish(NerimTerminalEvents::SemanticState{std::move(*current)});
        }
        co_await acknowledgeCurrentStreamingState();
    } else if (disposition == Disposition::missingBase) {
        // The repair request is built from the datagram that could not be applied. Nothing is
        // published or acknowledged here, and the counter rises only once the write has succeeded.
        v1::TerminalCommand repair = command();
        *repair.mutable_state_repair() = streamingReplica_->repairRequest(datagram);
        co_await sendCommand(std::move(repair), FrameEnd::keepOpen);
        diagnostics_->increment(Counter::repairRequests);
    }
}

} // namespace nerim
