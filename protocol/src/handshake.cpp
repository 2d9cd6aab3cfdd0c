/*
 * Checks the server's handshake messages and turns a refusal into a NerimProtocolError. The expect
 * functions unwrap the envelope, and acceptAuthResult then judges the unwrapped result against the
 * negotiated capabilities.
 */
#include <protocol/handshake.h>
#include <protocol/nerim_protocol_error.h>
#include <protocol/protocol_capability.h>

namespace nerim::NerimHandshake {

// The returned reference points into the envelope, which must outlive it.
const v1::ServerHello& expectServerHello(const v1::WireMessage& envelope) {
    if (envelope.body_case() != v1::WireMessage::kServerHello) {
        throw NerimProtocolError::unexpectedMessage("expected ServerHello");
    }
    return envelope.server_hello();
}

const v1::AuthResult& expectAuthResult(const v1::WireMessage& envelope) {
    if (envelope.body_case() != v1::WireMessage::kAuthResult) {
        throw NerimProtocolError::unexpectedMessage("expected AuthResult");
    }
    return envelope.auth_result();
}

std::uint64_t acceptAuthResult(const v1::AuthResult& result,
                               const NerimNegotiatedProtocol& negotiated) {
    if (!result.ok()) {
        // A refusal with a code keeps that code for the caller; one without becomes a plain
        // authentication failure.
        if (!result.error_code().empty()) {
            throw NerimProtocolError::server(result.error_code(), result.message());
        }
        throw NerimProtocolError::authenticationFailed(result.message());
    }
    // Returning 0 means that stream channels are not in use, which is why a zero epoch is rejected
    // below once they are negotiated.
    if (!negotiated.supports(NerimProtocolCapability::transportStreamChannels, 1)) {
        return 0;
    }
    if (result.stream_epoch() == 0) {
        throw NerimProtocolError::unexpectedMessage("AuthResult has no stream channel epoch");
    }
    return result.stream_epoch();
}

} // namespace nerim::NerimHandshake
