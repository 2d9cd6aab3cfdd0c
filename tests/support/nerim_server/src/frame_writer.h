#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nerim/v1/envelope.pb.h>

#include <protocol/message_codec.h>

namespace nerim::test {

// Appends the frame of a message to `out`: a 4-byte big-endian length, then the message.
inline void appendFrame(const v1::WireMessage& message, std::vector<std::uint8_t>& out) {
    const std::string payload = NerimMessageCodec::encode(message);
    const auto n = static_cast<std::uint32_t>(payload.size());
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<std::uint8_t>(n >> shift));
    }
    out.insert(out.end(), payload.begin(), payload.end());
}

// The size of the frame of a message, without encoding it.
inline std::size_t frameSizeOf(const v1::WireMessage& message) {
    return message.ByteSizeLong() + 4;
}

// The frame of a message.
inline std::vector<std::uint8_t> frameOf(const v1::WireMessage& message) {
    std::vector<std::uint8_t> frame;
    frame.reserve(frameSizeOf(message));
    appendFrame(message, frame);
    return frame;
}

} // namespace nerim::test
