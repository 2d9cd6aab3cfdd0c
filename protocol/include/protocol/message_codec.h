#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include <google/protobuf/message.h>

namespace nerim {

// Decoding and encoding of every nerim.v1 and nerim.terminal.v2 message in proto3 wire form.
// Pure functions: safe on any thread.
namespace NerimMessageCodec {

// Messages nested deeper than this (groups of unknown fields count as levels too) fail the
// decode as a whole.
inline constexpr int maximumNesting = 100;

// Parses `bytes` into `message`, which is cleared first. On failure `message` is left cleared,
// so nothing partly decoded survives. Never logs, whatever the input.
[[nodiscard]] bool decodeInto(google::protobuf::Message& message, std::string_view bytes);

// Parses `bytes` into a fresh message, or gives nothing when the input is malformed: a
// truncated tag, varint or value, a length past the input, field number 0, wire types 6 and
// 7, a string that is not UTF-8, nesting past maximumNesting.
template <class Message>
[[nodiscard]] std::optional<Message> decode(std::string_view bytes) {
    static_assert(std::is_base_of_v<google::protobuf::Message, Message>);
    std::optional<Message> message(std::in_place);
    if (!decodeInto(*message, bytes)) {
        return std::nullopt;
    }
    return message;
}

// The wire form: declared fields in number order, then the retained unknown fields. Throws
// NerimMessageEncodingError when a string field holds bytes that are not UTF-8, since a peer
// would refuse the whole message.
[[nodiscard]] std::string encode(const google::protobuf::Message& message);

// Appends the wire form to `out`, with the same check.
void encodeAppending(const google::protobuf::Message& message, std::string& out);

// The retained unknown fields as they are written back: tag and value, in arrival order.
[[nodiscard]] std::string unknownFieldBytes(const google::protobuf::Message& message);

// Replaces the retained unknown fields by `bytes`, which must be well-formed fields; gives false
// (and leaves the store empty) when they are not.
[[nodiscard]] bool setUnknownFieldBytes(google::protobuf::Message& message, std::string_view bytes);

} // namespace NerimMessageCodec

} // namespace nerim
