#pragma once

#include <optional>

#include <terminal/emulator/parser_types.h>

namespace brisel {

/// RFC 4648 base64 as the kitty graphics protocol sends it, decoded piece by piece: bytes
/// outside the alphabet (line breaks, spaces) are skipped; padding ends a group and decoding
/// goes on, so that the joined chunks of a client that encodes each chunk alone decode whole.
/// A group may span pieces. A dangling single character fails.
class KittyBase64Decoder {
public:
    /// Appends the bytes of `text` to `out`; false once the text cannot decode.
    bool feed(ByteSpan text, Bytes& out);
    /// The end of the text: an open group of two or three characters still makes bytes.
    bool finish(Bytes& out);

private:
    // Writes the open group's bytes (none for fewer than two characters) and closes it.
    std::uint8_t* writeOpenGroup(std::uint8_t* write);

    std::uint32_t group_ = 0;
    int count_ = 0;
};

/// The whole text at once; output above `maximumBytes` fails.
std::optional<Bytes> decodeKittyBase64(ByteSpan text, std::size_t maximumBytes);

} // namespace brisel
