/*
 * Turns a rendered glyph image into the tightly packed, four-bytes-a-pixel bitmap that the glyph
 * atlases take. `rasterize` renders anew on each call, `glyphBitmapOfRendered` moves the bearing
 * to the bottom edge, and `glyphBitmapOf` copies the pixels; an empty image leaves the chain as
 * nullopt.
 */
#include <cstring>

#include <terminal/render/gl/glyph_rasterizer.h>
#include <terminal/text/glyph_image.h>

namespace brisel {

std::optional<GlyphBitmap> glyphBitmapOf(const QImage& image, double bearingX, double bearingY,
                                         bool isColor) {
    if (image.isNull() || image.width() < 1 || image.height() < 1) {
        return std::nullopt;
    }
    GlyphBitmap out;
    out.width = image.width();
    out.height = image.height();
    out.bearingX = bearingX;
    out.bearingY = bearingY;
    out.isColor = isColor;
    const auto w = static_cast<std::size_t>(out.width);
    out.pixels.resize(w * static_cast<std::size_t>(out.height) * 4);
    // Rows are copied one at a time because QImage may pad its scan lines while `pixels` has no
    // padding: an Alpha8 row 5 pixels wide can occupy 8 bytes, but its output row takes 20.
    if (image.format() == QImage::Format_Alpha8) {
        for (int y = 0; y < out.height; ++y) {
            const uchar* src = image.constScanLine(y);
            std::uint8_t* dst = out.pixels.data() + static_cast<std::size_t>(y) * w * 4;
            for (std::size_t x = 0; x < w; ++x) {
                // White premultiplied by the coverage.
                std::memset(dst + 4 * x, src[x], 4);
            }
        }
        return out;
    }
    // Premultiplied ARGB32 is B, G, R, A in memory on little-endian machines.
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < out.height; ++y) {
        std::memcpy(out.pixels.data() + static_cast<std::size_t>(y) * w * 4, argb.constScanLine(y),
                    w * 4);
    }
    return out;
}

std::optional<GlyphBitmap> FreeTypeGlyphRasterizer::rasterize(const FontFace& face, unsigned glyph,
                                                              double scale) const {
    return glyphBitmapOfRendered(renderGlyph(library_, face, glyph, scale, fontSmoothing));
}

// With bearingY 12 and an image 15 high, the result is 12 - 15 = -3: the bottom edge lies 3 pixels
// below the baseline.
std::optional<GlyphBitmap> glyphBitmapOfRendered(const GlyphImage& rendered) {
    if (rendered.image.isNull()) {
        return std::nullopt;
    }
    // The layout's bearing is the top-left corner; the atlases take the bottom-left one.
    return glyphBitmapOf(rendered.image, rendered.bearingX,
                         rendered.bearingY - rendered.image.height(), rendered.isColor);
}

} // namespace brisel
