#pragma once

#include <optional>
#include <utility>

#include <terminal/emulator/parser_types.h>

namespace brisel {

struct DecodedRGBA {
    Bytes bytes; // straight (not premultiplied) alpha, rows top to bottom, width * 4 each
    int width = 0;
    int height = 0;
    friend bool operator==(const DecodedRGBA&, const DecodedRGBA&) = default;
};

/// Every chunk's declared length fits in the bytes, up to IEND. PNG decoders size their buffers
/// from those lengths before they find the data missing; check before handing one outside bytes.
bool pngChunksFitInData(ByteSpan png);
/// Width and height from the PNG header; no range check.
std::optional<std::pair<std::int64_t, std::int64_t>> kittyPNGPixelSize(ByteSpan png);
/// A PNG whose header reads and gives a width and a height in 1 ... 10,000.
bool isAcceptableKittyPNG(ByteSpan png);
/// The whole image as 8-bit RGBA; the size is checked against 10,000 per side after the header
/// and before the pixel buffer exists. A truncated or corrupt image gives nothing.
std::optional<DecodedRGBA> decodeKittyPNGToRGBA(ByteSpan png);

} // namespace brisel
