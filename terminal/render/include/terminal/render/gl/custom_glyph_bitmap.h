#pragma once

// Box drawing, block elements and the four solid powerline separators drawn at the exact pixel
// size of their cell, in white coverage, for the grayscale atlas.

#include <cstdint>
#include <optional>

#include <terminal/render/gl/glyph_rasterizer.h>

namespace brisel {

struct CustomGlyphRequest {
    std::uint32_t codePoint = 0;
    /// Pixels; the width covers every column of the character.
    int width = 0;
    int height = 0;
    int baseThickness = 1;
    bool antiAlias = false;
    /// Pixels per point, unrounded.
    double scale = 1;
};

/// None for a code point without a custom drawing or an empty cell.
std::optional<GlyphBitmap> drawCustomGlyphBitmap(const CustomGlyphRequest& request);

} // namespace brisel
