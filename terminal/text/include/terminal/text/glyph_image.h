#pragma once

// One glyph rendered by FreeType, for the CPU path and the GPU atlas alike: grayscale coverage,
// or premultiplied BGRA for colour bitmaps (scaled from the strike), with its bearing.

#include <QImage>

#include <terminal/text/font_face.h>

namespace brisel {

struct GlyphImage {
    /// Format_Alpha8 (coverage) or Format_ARGB32_Premultiplied (colour); null for blank glyphs.
    QImage image;
    /// Pixels from the pen position to the image's left edge, and from the baseline up to
    /// its top edge.
    int bearingX = 0;
    int bearingY = 0;
    bool isColor = false;
};

/// Renders `glyph` at `scale` device pixels per point. `fontSmoothing` off turns FreeType's
/// stem darkening off.
GlyphImage renderGlyph(FT_Library library, const FontFace& face, unsigned glyph, double scale,
                       bool fontSmoothing);

} // namespace brisel
