/*
 * Turns wire messages into length-prefixed frames and back. A frame is a 32-bit big-endian payload
 * length followed by the encoded message: a reader gives the header to decodeHeader, reads that
 * many bytes and passes them to decodeBody. Both directions enforce maximumFrameSize, which counts
 * the payload without the header.
 */
#include <core/client/nerim_frame_codec.h>
#include <protocol/message_codec.h>
#include <protocol/nerim_protocol_error.h>

namespace nerim::NerimFrameCodec {

std::string encode(const v1::WireMessage& message) {
    // Zeros hold the header's place until the payload length is known.
    std::string frame(headerSize, '\0');
    frame.reserve(static_cast<std::size_t>(headerSize) + message.ByteSizeLong());
    NerimMessageCodec::encodeAppending(message, frame);
    const auto length = static_cast<std::int64_t>(frame.size()) - headerSize;
    if (length > maximumFrameSize) {
        throw NerimProtocolError::frameTooLarge(length);
    }
    const auto n = static_cast<std::uint32_t>(length);
    // Most significant byte first: a length of 300 is written as 0, 0, 1, 44.
    frame[0] = static_cast<char>(n >> 24);
    frame[1] = static_cast<char>(n >> 16);
    frame[2] = static_cast<char>(n >> 8);
    frame[3] = static_cast<char>(n);
    return frame;
}

std::int64_t decodeHeader(std::string_view header) {
    if (header.size() != static_cast<std::size_t>(headerSize)) {
        throw NerimProtocolError::truncatedFrameHeader();
    }
    std::uint32_t value = 0;
    for (char byte : header) {
        // Without the cast, bytes from 128 up could count as negative.
        value = value * 256 + static_cast<std::uint8_t>(byte);
    }
    if (value > maximumFrameSize) {
        throw NerimProtocolError::frameTooLarge(static_cast<std::int64_t>(value));
    }
    return static_cast<std::int64_t>(value);
}

v1::WireMessage decodeBody(std::string_view payload) {
    if (payload.size() > static_cast<std::size_t>(maximumFrameSize)) {
        throw NerimProtocolError::frameTooLarge(static_cast<std::int64_t>(payload.size()));
    }
    auto message = NerimMessageCodec::decode<v1::WireMessage>(payload);
    if (!message) {
        throw NerimMessageDecodingError();
    }
    return std::move(*message);
}

} // namespace nerim::NerimFrameCodec
