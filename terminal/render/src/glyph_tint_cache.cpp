/*
 * Caches glyph images ready to paint in a given colour. Lookup has two levels: `entries_` holds
 * finished images by colour and `masks_` holds the untinted render, so a new text colour costs one
 * tint rather than another render. Colour glyphs skip the tint and share one entry across text
 * colours. Each map is emptied outright when it reaches `maximumEntries`.
 */
#include <cmath>

#include <terminal/render/glyph_tint_cache.h>

namespace brisel {

std::size_t GlyphTintCache::KeyHash::operator()(const Key& key) const {
    std::uint64_t h = key.face * 0x9E3779B97F4A7C15ULL;
    h ^= (static_cast<std::uint64_t>(key.glyph) << 1) + 0x632BE59BD9B4E019ULL + (h << 6) + (h >> 2);
    h ^= static_cast<std::uint64_t>(key.size) * 0xC2B2AE3D27D4EB4FULL + (h << 6) + (h >> 2);
    h ^= (static_cast<std::uint64_t>(key.color) << 1 | (key.smoothing ? 1 : 0)) + (h << 6) +
         (h >> 2);
    return static_cast<std::size_t>(h);
}

// `coverage` must hold one byte per pixel. Adding 127 before dividing by 255 rounds to nearest:
// alpha 128 under coverage 128 gives 16511 / 255 = 64, and red 200 then becomes 12927 / 255 = 50.
QImage tintCoverage(const QImage& coverage, QRgb color) {
    QImage out(coverage.size(), QImage::Format_ARGB32_Premultiplied);
    const unsigned a = qAlpha(color);
    const unsigned r = qRed(color);
    const unsigned g = qGreen(color);
    const unsigned b = qBlue(color);
    for (int y = 0; y < coverage.height(); ++y) {
        const uchar* src = coverage.constScanLine(y);
        auto* dst = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < coverage.width(); ++x) {
            // Alpha = colour alpha x coverage; channels premultiplied by that alpha.
            const unsigned alpha = (a * src[x] + 127) / 255;
            dst[x] = qRgba(static_cast<int>((r * alpha + 127) / 255),
                           static_cast<int>((g * alpha + 127) / 255),
                           static_cast<int>((b * alpha + 127) / 255), static_cast<int>(alpha));
        }
    }
    return out;
}

// The returned reference points into `entries_`, so it dies when a later call finds the map full
// and clears it; use or copy it before asking for another glyph.
const TintedGlyph& GlyphTintCache::glyph(FT_Library library, const FontFace& face, unsigned glyph,
                                         double pixelScale, QRgb color, bool fontSmoothing) {
    // Size is keyed in 64ths of a device pixel: 13.5 at scale 2 becomes 1728.
    Key key{face.serial(), glyph, std::llround(face.pixelSize() * pixelScale * 64), color,
            fontSmoothing};
    // Text in its colour is found at once; colour glyphs, kept untinted, come through the mask.
    if (auto found = entries_.find(key); found != entries_.end()) {
        return found->second;
    }
    Key maskKey = key;
    maskKey.color = 0;
    auto mask = masks_.find(maskKey);
    if (mask == masks_.end()) {
        if (masks_.size() >= maximumEntries) {
            masks_.clear();
        }
        mask = masks_.emplace(maskKey, renderGlyph(library, face, glyph, pixelScale, fontSmoothing))
                   .first;
    }
    if (mask->second.isColor) {
        key.color = 0;
    }
    // Only a colour glyph can hit here, since its key has just changed to colour 0.
    if (auto found = entries_.find(key); found != entries_.end()) {
        return found->second;
    }
    if (entries_.size() >= maximumEntries) {
        entries_.clear();
    }
    TintedGlyph tinted = mask->second;
    if (!tinted.isColor && !tinted.image.isNull()) {
        tinted.image = tintCoverage(tinted.image, color);
    }
    return entries_.emplace(key, std::move(tinted)).first->second;
}

} // namespace brisel
