#pragma once

// One glyph of a FreeType face as the atlases take it: the text layout's own rendering (so the
// GPU path has the CPU path's coverage exactly), as premultiplied B, G, R, A rows, top first.
//
// Thread: the GUI thread.

#include <QImage>
#include <cstdint>
#include <optional>
#include <vector>

#include <terminal/text/font_face.h>
#include <terminal/text/glyph_image.h>

namespace brisel {

struct GlyphBitmap {
    int width = 1;
    int height = 1;
    /// The lower-left pixel corner, from the glyph origin on the baseline, y up, in pixels.
    double bearingX = 0;
    double bearingY = 0;
    /// width x height x 4 bytes: B, G, R, A premultiplied, top row first.
    std::vector<std::uint8_t> pixels;
    /// FreeType rendered the glyph from a colour bitmap: drawn untinted.
    bool isColor = false;
};

/// A drawn image (Alpha8 coverage, or premultiplied ARGB32) in the bitmap layout; none when it
/// is empty.
std::optional<GlyphBitmap> glyphBitmapOf(const QImage& image, double bearingX, double bearingY,
                                         bool isColor);

/// What `renderGlyph` made, in the bitmap layout; none for a glyph without ink.
std::optional<GlyphBitmap> glyphBitmapOfRendered(const GlyphImage& rendered);

class FreeTypeGlyphRasterizer {
public:
    explicit FreeTypeGlyphRasterizer(FT_Library library) : library_(library) {}

    /// Copied from the view at the start of every frame.
    bool fontSmoothing = true;

    /// `glyph` of `face` at `scale` pixels per point; none for a glyph without ink (a space).
    std::optional<GlyphBitmap> rasterize(const FontFace& face, unsigned glyph, double scale) const;

    FT_Library library() const { return library_; }

private:
    FT_Library library_;
};

} // namespace brisel
