// TCP forwarding: one FORWARD stream per forwarded connection, opened once acknowledged.
#include <core/client/nerim_client.h>
#include <protocol/nerim_protocol_error.h>
#include <protocol/protocol_capability.h>
#include <protocol/tcp_forwarding.h>

namespace nerim {

using Self = std::shared_ptr<NerimClient>;

asio::awaitable<bool> NerimClient::supportsTCPForwarding() {
    return onStrand([](Self self) -> asio::awaitable<bool> {
        // Both must be negotiated; a server with just one of them yields false.
        co_return self->supportsIsolated(NerimProtocolCapability::forwardTcp, 1) &&
            self->supportsIsolated(NerimProtocolCapability::transportStreamChannels, 1);
    });
}

asio::awaitable<std::shared_ptr<NerimTCPForwardStream>>
NerimClient::openTCPForward(NerimTCPForwardRule rule) {
    return onStrand([rule = std::move(rule)](Self self) mutable {
        return self->openTCPForwardIsolated(std::move(rule));
    });
}

asio::awaitable<std::shared_ptr<NerimTCPForwardStream>>
NerimClient::openTCPForwardIsolated(NerimTCPForwardRule rule) {
    // The rule and the negotiated capabilities are checked before a stream is opened, so a refusal
    // here leaves nothing to clean up. With no negotiation yet, requireSupport gets a default
    // value.
    rule.validate();
    NerimTcpForwarding::requireSupport(negotiatedProtocol_.value_or(NerimNegotiatedProtocol{}));
    v1::Request request = NerimTcpForwarding::makeOpenRequest(rule.id.lowercaseString(),
                                                              rule.targetHost, rule.targetPort);
    // Copied now, because request is moved away in the next step and the acknowledgement is
    // checked against this ID.
    const std::string requestID = request.request_id();
    auto stream = co_await openRequestStreamIsolated(std::move(request), FrameEnd::keepOpen);
    // From here on the forward stream owns the stream; a failure closes it before it leaves.
    auto forward = std::make_shared<NerimTCPForwardStream>(stream);
    std::exception_ptr failure;
    try {
        // The acknowledgement is read with its own size limit, and only once it is accepted does
        // the caller get the forward.
        const v1::WireMessage reply = co_await stream->receive(
            static_cast<std::int64_t>(NerimTcpForwarding::maximumAcknowledgementFrameBytes));
        NerimTcpForwarding::acceptAcknowledgement(requestID, reply);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        forward->cancel();
        std::rethrow_exception(failure);
    }
    co_return forward;
}

} // namespace nerim
