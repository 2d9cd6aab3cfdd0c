#pragma once

// Sixel data (the body of a DCS "q" string) to one RGBA image: a measuring pass, one
// allocation at the final size, a painting pass. Pure function of the bytes and the default
// palette, so the handler, the fuzz target and the benchmark share it.

#include <cstdint>

#include <terminal/emulator/parser_types.h>
#include <terminal/model/color.h>

namespace brisel {

namespace sixel {
/// Width and height at most (the largest image the kitty protocol accepts); what lies beyond
/// is clipped, never painted, so a too-large image still shows its top left part.
inline constexpr std::int64_t maximumSide = 10'000;
/// Register numbers saturate here: the palette holds at most 65,536 registers.
inline constexpr std::int64_t maximumRegister = 65'535;
/// Numbers in the data saturate here instead of overflowing.
inline constexpr std::int64_t maximumNumber = 2'147'483'647;
} // namespace sixel

/// A decoded image: width x height x 4 bytes, RGBA, rows top to bottom. Every pixel is fully
/// opaque or fully transparent, so the bytes are straight and premultiplied at once.
struct SixelImage {
    Bytes pixels;
    int width = 0;
    int height = 0;
};

/// HLS in the DEC model (hue 0 blue, 120 red, 240 green; lightness and saturation in percent)
/// to red x 65536 + green x 256 + blue. Arguments outside their ranges are clamped.
std::uint32_t sixelHLSToRGB(std::int64_t hue, std::int64_t lightness, std::int64_t saturation);

/// Registers the data never defines take the default palette's colour of that number (each
/// 16-bit component's high byte), or transparent past its end.
SixelImage decodeSixel(ByteSpan data, const ColorTable& defaultColors);

} // namespace brisel
