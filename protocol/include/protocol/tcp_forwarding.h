#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include <nerim/v1/envelope.pb.h>
#include <nerim/v1/forwarding.pb.h>
#include <nerim/v1/request.pb.h>

#include <protocol/protocol_negotiation.h>

namespace nerim {

// The messages of one forwarded TCP connection: the request that opens it, its acknowledgement
// and the frames that carry the bytes both ways. Each failure throws NerimProtocolError. Pure
// functions: safe on any thread.
namespace NerimTcpForwarding {

inline constexpr std::size_t maximumDataBytes = 32768;
// Frame bounds of the forward stream: the acknowledgement, then data frames.
inline constexpr std::size_t maximumAcknowledgementFrameBytes = 4096;
inline constexpr std::size_t maximumDataFrameBytes = maximumDataBytes + 64;
inline constexpr std::size_t maximumHostBytes = 253;

// server "unsupported" / "Server does not support TCP forwarding" unless both "forward.tcp"
// and "transport.stream_channels" version 1 were negotiated.
void requireSupport(const NerimNegotiatedProtocol& negotiated);

// The request that opens a forward of rule `mappingID` to host:port, with a fresh request id.
// "Invalid forwarding rule" when the mapping id is not canonical, the host is empty, longer
// than 253 bytes or holds white space or a control character, or the port is 0 or above 65535.
[[nodiscard]] v1::Request makeOpenRequest(std::string_view mappingID, std::string_view host,
                                          std::uint32_t port);

// The first frame on the stream: "Invalid forwarding response" unless it is a response to
// `requestID`; the server error for `error`; "Expected forwarding acknowledgment" unless `ack`.
void acceptAcknowledgement(std::string_view requestID, const v1::WireMessage& reply);

// A data frame for `piece`, or the end mark when it is empty; "Oversized forwarding data" for
// more than 32768 bytes.
[[nodiscard]] v1::WireMessage makeFrame(std::string_view piece);

// A received frame: "Invalid forwarding frame" unless the body is a forward frame with at most
// 32768 bytes of data and `eof` set exactly when the data is empty.
[[nodiscard]] const v1::ForwardFrame& acceptFrame(const v1::WireMessage& envelope);

} // namespace NerimTcpForwarding

} // namespace nerim
