#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <base/error.h>
#include <nerim/v1/envelope.pb.h>

namespace nerim {

// The payload of a frame is not one well-formed WireMessage (truncated, malformed, nested too
// deep). Stands for the message runtime's own decoding failure, which callers pass on.
class NerimMessageDecodingError : public Error<void, NerimMessageDecodingError> {
public:
    NerimMessageDecodingError() : Error("Nerim message could not be decoded") {}
};

// A frame: a 4-byte big-endian payload length, then one WireMessage. Stateless; any thread.
namespace NerimFrameCodec {

inline constexpr std::int64_t headerSize = 4;
inline constexpr std::int64_t maximumFrameSize = 4'194'304;

// The whole frame, header included. Throws NerimProtocolError frameTooLarge for a payload above
// maximumFrameSize, and the encoder's own error unchanged.
[[nodiscard]] std::string encode(const v1::WireMessage& message);

// The payload length of exactly four header bytes: truncatedFrameHeader for any other count,
// frameTooLarge above maximumFrameSize.
[[nodiscard]] std::int64_t decodeHeader(std::string_view header);

// The message of a payload (header removed): frameTooLarge before any parse above
// maximumFrameSize, NerimMessageDecodingError when it does not parse; unknown fields are kept.
[[nodiscard]] v1::WireMessage decodeBody(std::string_view payload);

} // namespace NerimFrameCodec

} // namespace nerim
