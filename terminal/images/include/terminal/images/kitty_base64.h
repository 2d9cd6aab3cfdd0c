#pragma once

#include <optional>

#include <terminal/emulator/parser_types.h>

namespace brisel {

/// RFC 4648 base64 as the kitty graphics protocol sends it: bytes outside the alphabet (line
/// breaks, spaces) are skipped; padding ends a group and decoding goes on, so that the joined
/// chunks of a client that encodes each chunk alone decode whole. A dangling single character
/// fails, and so does output above `maximumBytes` (checked before it is written).
std::optional<Bytes> decodeKittyBase64(ByteSpan text, std::size_t maximumBytes);

} // namespace brisel
