/*
 * Renders one glyph to a QImage with its bearings, as coverage in Alpha8 or as premultiplied
 * colour. renderGlyph() sets stem darkening on the library, then rasterizeGlyph() loads the glyph
 * at the scaled size and converts FreeType's bitmap. Colour glyphs of bitmap-only faces are kept
 * on the face and skip both steps the next time.
 */
#include <cmath>
#include <cstring>

#include "glyph_raster.h"

#include FT_MODULE_H
#include FT_SIZES_H

namespace brisel {

namespace detail {

// The property is a negative, so the flag is turned round. It belongs to the library's drivers,
// not to a face, hence renderGlyph() sets it before each rasterisation.
void setStemDarkening(FT_Library library, bool on) {
    FT_Bool noDarkening = on ? 0 : 1;
    FT_Property_Set(library, "cff", "no-stem-darkening", &noDarkening);
    FT_Property_Set(library, "autofitter", "no-stem-darkening", &noDarkening);
}

GlyphImage rasterizeGlyph(FT_Face ft, FaceSizes& sizes, double pixelSize, double strikeScale,
                          unsigned glyph, double scale) {
    const FT_Size own = ft->size;
    // 13 pixels at scale 2 is 1664 against the face's own 832, so another size is needed; at scale
    // 1 the two agree and nothing is switched.
    const auto charSize = static_cast<FT_F26Dot6>(std::lround(pixelSize * scale * 64));
    // The face's own size is this one at scale 1 (`applyFaceSize`).
    const bool otherSize =
        FT_IS_SCALABLE(ft) && charSize != static_cast<FT_F26Dot6>(std::lround(pixelSize * 64));
    GlyphImage out;
    if (otherSize) {
        const FT_Size size = sizes.sizeFor(ft, charSize);
        if (size == nullptr) {
            return out;
        }
        FT_Activate_Size(size);
    }
    const FT_Error error =
        FT_Load_Glyph(ft, glyph, FT_LOAD_RENDER | FT_LOAD_COLOR | FT_LOAD_TARGET_LIGHT);
    // The own size returns before the error check, so a failed load cannot leave the face at the
    // wrong size for ascent() and the like. The rendered bitmap stays in the glyph slot.
    if (otherSize) {
        FT_Activate_Size(own);
    }
    if (error != 0) {
        return out;
    }
    const FT_Bitmap& bitmap = ft->glyph->bitmap;
    const int w = static_cast<int>(bitmap.width);
    const int h = static_cast<int>(bitmap.rows);
    // A space has no pixels and gives the empty image, as a failed load does.
    if (w == 0 || h == 0) {
        return out;
    }
    if (bitmap.pixel_mode == FT_PIXEL_MODE_BGRA) {
        QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
        // Copied row by row, since FreeType's pitch and QImage's line length may differ.
        for (int y = 0; y < h; ++y) {
            std::memcpy(image.scanLine(y), bitmap.buffer + y * bitmap.pitch,
                        static_cast<std::size_t>(w) * 4);
        }
        const double s = strikeScale * scale;
        // A strike glyph 136 wide with strike factor 0.2 at scale 2 becomes 54 wide; the lower
        // limit of 1 keeps a tiny one from vanishing.
        const int sw = std::max(1, static_cast<int>(std::lround(w * s)));
        const int sh = std::max(1, static_cast<int>(std::lround(h * s)));
        out.image = image.scaled(sw, sh, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        out.bearingX = static_cast<int>(std::lround(ft->glyph->bitmap_left * s));
        out.bearingY = static_cast<int>(std::lround(ft->glyph->bitmap_top * s));
        out.isColor = true;
        return out;
    }
    QImage image(w, h, QImage::Format_Alpha8);
    for (int y = 0; y < h; ++y) {
        const unsigned char* src = bitmap.buffer + y * bitmap.pitch;
        uchar* dst = image.scanLine(y);
        if (bitmap.pixel_mode == FT_PIXEL_MODE_MONO) {
            for (int x = 0; x < w; ++x) {
                // One bit per pixel, leftmost in the high bit: x = 10 reads byte 1 with mask 0x20.
                dst[x] = (src[x / 8] & (0x80 >> (x % 8))) ? 255 : 0;
            }
        } else {
            std::memcpy(dst, src, static_cast<std::size_t>(w));
        }
    }
    out.image = image;
    out.bearingX = ft->glyph->bitmap_left;
    out.bearingY = ft->glyph->bitmap_top;
    return out;
}

} // namespace detail

GlyphImage renderGlyph(FT_Library library, const FontFace& face, unsigned glyph, double scale,
                       bool fontSmoothing) {
    const bool scalable = FT_IS_SCALABLE(face.ftFace());
    // A bitmap-only face's colour glyphs do not depend on the smoothing setting.
    if (const auto* memo = scalable ? nullptr : face.renderedColorGlyph(glyph, scale)) {
        // Only colour glyphs are remembered, so isColor is true without being stored.
        return {memo->image, memo->bearingX, memo->bearingY, true};
    }
    detail::setStemDarkening(library, fontSmoothing);
    GlyphImage out = detail::rasterizeGlyph(face.ftFace(), face.renderSizes(), face.pixelSize(),
                                            face.strikeScale(), glyph, scale);
    // Glyphs of scalable faces are left out because the memo's key does not hold the smoothing
    // setting.
    if (out.isColor && !scalable) {
        face.rememberColorGlyph(glyph, scale, {out.image, out.bearingX, out.bearingY});
    }
    return out;
}

} // namespace brisel
