#pragma once

// FreeType glyph images ready to composite: coverage masks tinted with their colour and
// premultiplied (what the GPU text pipelines blend), colour glyphs as rendered. Keyed by face,
// glyph, pixel size and colour; emptied wholesale when full.
//
// Thread: the GUI thread.

#include <QImage>
#include <QRgb>
#include <cstddef>
#include <cstdint>
#include <unordered_map>

#include <terminal/text/glyph_image.h>

namespace brisel {

/// A glyph ready to composite: its image is ARGB32 premultiplied (tinted coverage or the
/// colour bitmap); null for blank glyphs.
using TintedGlyph = GlyphImage;

class GlyphTintCache {
public:
    static constexpr std::size_t maximumEntries = 8192;

    /// The glyph at `pixelScale` device pixels per point (the backing scale times any fit
    /// scale) tinted with `color` (ignored for colour glyphs).
    const TintedGlyph& glyph(FT_Library library, const FontFace& face, unsigned glyph,
                             double pixelScale, QRgb color, bool fontSmoothing);
    std::size_t size() const { return entries_.size(); }

private:
    struct Key {
        std::uint64_t face = 0;
        unsigned glyph = 0;
        /// 26.6 pixel size.
        std::int64_t size = 0;
        QRgb color = 0;
        bool smoothing = false;
        friend bool operator==(const Key&, const Key&) = default;
    };
    struct KeyHash {
        std::size_t operator()(const Key& key) const;
    };
    std::unordered_map<Key, TintedGlyph, KeyHash> entries_;
    /// Untinted renderings, so a new colour of a known glyph skips FreeType.
    std::unordered_map<Key, GlyphImage, KeyHash> masks_;
};

/// Coverage (Alpha8) times the colour, premultiplied.
QImage tintCoverage(const QImage& coverage, QRgb color);

} // namespace brisel
