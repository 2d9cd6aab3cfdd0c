#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nerim/v1/envelope.pb.h>

#include <protocol/message_codec.h>

namespace nerim::test {

// The frame of a message: a 4-byte big-endian length, then the message.
inline std::vector<std::uint8_t> frameOf(const v1::WireMessage& message) {
    const std::string payload = NerimMessageCodec::encode(message);
    std::vector<std::uint8_t> frame;
    frame.reserve(payload.size() + 4);
    const auto n = static_cast<std::uint32_t>(payload.size());
    for (int shift = 24; shift >= 0; shift -= 8) {
        frame.push_back(static_cast<std::uint8_t>(n >> shift));
    }
    frame.insert(frame.end(), payload.begin(), payload.end());
    return frame;
}

} // namespace nerim::test
