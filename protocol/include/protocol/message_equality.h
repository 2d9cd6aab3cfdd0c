#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include <google/protobuf/message.h>
#include <nerim/terminal/v2/state.pb.h>

namespace nerim {

// Value equality and hashing of every nerim.v1 and nerim.terminal.v2 message, written once over
// reflection: each declared field with its presence where it has one, each oneof as one unit,
// strings as canonically equivalent text (NFC), bytes and enum numbers as they are, then the
// retained unknown fields as bytes in arrival order. Equal messages hash alike. Pure
// functions: safe on any thread.
//
// Anchors, styles, hyperlinks and palettes are the keys of hot hashed tables; their overloads
// below give the same results without reflection.

[[nodiscard]] bool messagesEqual(const google::protobuf::Message& a,
                                 const google::protobuf::Message& b);
[[nodiscard]] std::size_t messageHash(const google::protobuf::Message& message);

[[nodiscard]] bool messagesEqual(const terminal::v2::Anchor& a, const terminal::v2::Anchor& b);
[[nodiscard]] bool messagesEqual(const terminal::v2::Style& a, const terminal::v2::Style& b);
[[nodiscard]] bool messagesEqual(const terminal::v2::Hyperlink& a,
                                 const terminal::v2::Hyperlink& b);
[[nodiscard]] bool messagesEqual(const terminal::v2::Palette& a, const terminal::v2::Palette& b);

[[nodiscard]] std::size_t messageHash(const terminal::v2::Anchor& anchor);
[[nodiscard]] std::size_t messageHash(const terminal::v2::Style& style);
[[nodiscard]] std::size_t messageHash(const terminal::v2::Hyperlink& hyperlink);
[[nodiscard]] std::size_t messageHash(const terminal::v2::Palette& palette);

// Strings are equal when their NFC forms are; identical bytes need no normalisation.
[[nodiscard]] bool textsCanonicallyEqual(std::string_view a, std::string_view b);

// Function objects for hashed containers keyed by messages.
struct MessageEqual {
    template <class Message>
    bool operator()(const Message& a, const Message& b) const {
        return messagesEqual(a, b);
    }
};

struct MessageHash {
    template <class Message>
    std::size_t operator()(const Message& message) const {
        return messageHash(message);
    }
};

} // namespace nerim
