#pragma once

#include <cstdint>

#include <nerim/v1/envelope.pb.h>

#include <protocol/protocol_negotiation.h>

namespace nerim {

// The client's checks of the handshake on the control stream. Each failure throws
// NerimProtocolError. Pure functions: safe on any thread.
namespace NerimHandshake {

// The ServerHello of an envelope, or unexpectedMessage "expected ServerHello".
[[nodiscard]] const v1::ServerHello& expectServerHello(const v1::WireMessage& envelope);

// The AuthResult of an envelope, or unexpectedMessage "expected AuthResult".
[[nodiscard]] const v1::AuthResult& expectAuthResult(const v1::WireMessage& envelope);

// Judges the authentication result and gives the connection's stream epoch: the result's epoch
// when stream channels were negotiated (where it must not be 0), else 0.
[[nodiscard]] std::uint64_t acceptAuthResult(const v1::AuthResult& result,
                                             const NerimNegotiatedProtocol& negotiated);

} // namespace NerimHandshake

} // namespace nerim
