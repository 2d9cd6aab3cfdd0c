#pragma once

#include <optional>

#include <terminal/emulator/parser_types.h>

namespace brisel {

/// A zlib stream (RFC 1950) inflated whole. Output above `maximumBytes` fails as soon as it
/// is produced, so a bomb costs no more than the bound; a stream that ends before its end
/// marker fails. `sizeHint` (the expected output, when known) saves regrowing.
std::optional<Bytes> inflateZlib(ByteSpan compressed, std::size_t maximumBytes,
                                 std::size_t sizeHint = 0);

/// None passes the bytes through, 'z' inflates within the payload bound, any other letter fails.
std::optional<Bytes> decompressKittyData(Bytes bytes, std::optional<char> compression,
                                         std::size_t sizeHint = 0);

} // namespace brisel
