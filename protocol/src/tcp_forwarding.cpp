/*
 * Builds and checks the messages of TCP forwarding: the request that opens a forward, the reply to
 * it, and the frames that carry its data. A rejected value ends in a NerimProtocolError. Data and
 * end of stream share one frame type, where an empty frame, and no other, marks the end;
 * makeFrame() and acceptFrame() hold to the same rule and the same size limit.
 */
#include <string>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <protocol/canonical_uuid.h>
#include <protocol/nerim_protocol_error.h>
#include <protocol/protocol_capability.h>
#include <protocol/request_envelope.h>
#include <protocol/tcp_forwarding.h>
#include <protocol/utf8_validation.h>

namespace nerim::NerimTcpForwarding {

namespace {

// Walks the host by code point instead of by byte, so multi-byte whitespace and control characters
// are caught too. A space or newline inside the name is refused, while non-ASCII letters pass.
bool isAcceptableHost(std::string_view host) {
    if (host.empty() || host.size() > maximumHostBytes || !detail::isValidUTF8(host)) {
        return false;
    }
    const auto* bytes = reinterpret_cast<const uint8_t*>(host.data());
    const auto length = static_cast<int32_t>(host.size());
    int32_t offset = 0;
    while (offset < length) {
        UChar32 c;
        U8_NEXT(bytes, offset, length, c);
        if (c < 0 || u_isUWhiteSpace(c) || u_charType(c) == U_CONTROL_CHAR) {
            return false;
        }
    }
    return true;
}

} // namespace

void requireSupport(const NerimNegotiatedProtocol& negotiated) {
    // Forwarding needs the stream channel capability as well as its own; lacking either gives the
    // same error.
    if (!negotiated.supports(NerimProtocolCapability::forwardTcp, 1) ||
        !negotiated.supports(NerimProtocolCapability::transportStreamChannels, 1)) {
        throw NerimProtocolError::server("unsupported", "Server does not support TCP forwarding");
    }
}

v1::Request makeOpenRequest(std::string_view mappingID, std::string_view host, std::uint32_t port) {
    // The port arrives as 32 bits, so the upper bound needs its own check: 65535 passes, 65536
    // does not.
    if (!NerimCanonicalUUID::isCanonical(mappingID) || !isAcceptableHost(host) || port == 0 ||
        port > 65535) {
        throw NerimProtocolError::unexpectedMessage("Invalid forwarding rule");
    }
    v1::Request request;
    request.set_request_id(NerimRequestEnvelope::makeRequestID());
    v1::OpenTcpForwardRequest* open = request.mutable_open_tcp_forward();
    open->set_mapping_id(std::string(mappingID));
    open->set_host(std::string(host));
    open->set_port(port);
    return request;
}

void acceptAcknowledgement(std::string_view requestID, const v1::WireMessage& reply) {
    // The request ID is compared before the result is read, so an error meant for another request
    // is not reported as this one's.
    if (reply.body_case() != v1::WireMessage::kResponse ||
        reply.response().request_id() != requestID) {
        throw NerimProtocolError::unexpectedMessage("Invalid forwarding response");
    }
    const v1::Response& response = reply.response();
    if (response.result_case() == v1::Response::kError) {
        throw NerimProtocolError::server(response.error().code(), response.error().message());
    }
    if (response.result_case() != v1::Response::kAck) {
        throw NerimProtocolError::unexpectedMessage("Expected forwarding acknowledgment");
    }
}

v1::WireMessage makeFrame(std::string_view piece) {
    if (piece.size() > maximumDataBytes) {
        throw NerimProtocolError::unexpectedMessage("Oversized forwarding data");
    }
    v1::WireMessage envelope;
    v1::ForwardFrame* frame = envelope.mutable_forward_frame();
    frame->set_data(std::string(piece));
    // An empty piece becomes the end marker, so callers must not pass one merely because no data
    // is at hand.
    frame->set_eof(piece.empty());
    return envelope;
}

const v1::ForwardFrame& acceptFrame(const v1::WireMessage& envelope) {
    if (envelope.body_case() != v1::WireMessage::kForwardFrame) {
        throw NerimProtocolError::unexpectedMessage("Invalid forwarding frame");
    }
    const v1::ForwardFrame& frame = envelope.forward_frame();
    if (frame.data().size() > maximumDataBytes || frame.eof() != frame.data().empty()) {
        throw NerimProtocolError::unexpectedMessage("Invalid forwarding frame");
    }
    // The reference points into the envelope, so it must not outlive it.
    return frame;
}

} // namespace nerim::NerimTcpForwarding
