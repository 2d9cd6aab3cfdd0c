#pragma once

// One FreeType face at one pixel size, with its HarfBuzz font: what a style run draws with.
// Shared and immutable once made (glyph metrics and rendered colour glyphs are memoised as
// they are asked for); identified by a serial number that is never reused, so caches key on it
// rather than on an address.
//
// Thread: the GUI thread (FreeType faces are not thread-safe).

#include <QImage>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H

struct hb_font_t;

namespace brisel {

/// Where a face comes from: a font file, the face in it and the size asked for.
struct FontFaceSource {
    std::string path;
    int index = 0;
    double pixelSize = 13;
    std::string family;
    friend bool operator==(const FontFaceSource&, const FontFaceSource&) = default;
};

/// A FreeType library, kept alive by every face opened in it.
using SharedFreeType = std::shared_ptr<FT_LibraryRec_>;
SharedFreeType makeFreeTypeLibrary();

/// Extra FreeType sizes of one face, by 26.6 pixel size: a glyph rendered at another scale
/// activates one of them instead of setting the face's size there and back (for a CFF face
/// each size change rescales the hinting data of every subfont). The sizes belong to the face
/// and go with it; the owner keeps this beside the face.
class FaceSizes {
public:
    /// The face's size for `charSize`, made on first use; null when FreeType cannot make it.
    FT_Size sizeFor(FT_Face face, FT_F26Dot6 charSize);

private:
    std::vector<std::pair<FT_F26Dot6, FT_Size>> sizes_;
};

class FontFace {
public:
    /// Opens `source` in `library`; null when FreeType cannot read the file.
    static std::shared_ptr<const FontFace> open(const SharedFreeType& library,
                                                const FontFaceSource& source);
    ~FontFace();
    FontFace(const FontFace&) = delete;
    FontFace& operator=(const FontFace&) = delete;

    std::uint64_t serial() const { return serial_; }
    const FontFaceSource& source() const { return source_; }
    const std::string& family() const { return source_.family; }
    double pixelSize() const { return source_.pixelSize; }
    FT_Face ftFace() const { return face_; }
    hb_font_t* hbFont() const { return hbFont_; }
    /// The sizes `renderGlyph` renders at other scales with (the GUI thread's, as the face).
    FaceSizes& renderSizes() const { return renderSizes_; }
    /// A bitmap-only face (colour emoji): glyphs come from a fixed strike and are scaled.
    bool hasFixedStrike() const { return strikeScale_ != 1.0; }
    /// Pixel size asked for divided by the strike's size (1 for scalable faces).
    double strikeScale() const { return strikeScale_; }
    bool hasColor() const;
    bool hasGlyph(char32_t scalar) const;

    /// Unrounded size metrics in pixels (points at scale 1).
    double ascent() const;
    double descent() const;
    double leading() const;
    double underlineThickness() const;
    /// The advance of the glyph named "W", else that of U+0057.
    double advanceOfW() const;
    /// Horizontal advance of a glyph in pixels, unhinted.
    double glyphAdvance(unsigned glyph) const;
    /// Bounding box of a glyph in pixels, y up from the baseline: x, y (bottom), width, height.
    struct Box {
        double x = 0, y = 0, width = 0, height = 0;
    };
    Box glyphBounds(unsigned glyph) const;
    struct GlyphMetrics {
        double advance = 0;
        Box bounds;
    };
    /// Both of the above from one load, memoised (emptied wholesale at its limit).
    GlyphMetrics glyphMetrics(unsigned glyph) const;
    bool hasGlyphMetrics(unsigned glyph) const;
    /// Metrics loaded elsewhere (the glyph render pool's own face of the same file).
    void rememberGlyphMetrics(unsigned glyph, const GlyphMetrics& metrics) const;
    static constexpr std::size_t maximumMemoisedGlyphs = 65536;

    /// A colour glyph as `renderGlyph` made it: decoding a colour bitmap (a PNG strike) costs
    /// far more than drawing an outline, so each glyph and scale is decoded once.
    struct RenderedColorGlyph {
        QImage image;
        int bearingX = 0;
        int bearingY = 0;
    };
    const RenderedColorGlyph* renderedColorGlyph(unsigned glyph, double scale) const;
    void rememberColorGlyph(unsigned glyph, double scale, RenderedColorGlyph rendered) const;
    static constexpr std::size_t maximumMemoisedColorGlyphs = 2048;

private:
    FontFace(SharedFreeType library, FT_Face face, FontFaceSource source);

    SharedFreeType library_;
    FT_Face face_ = nullptr;
    hb_font_t* hbFont_ = nullptr;
    FontFaceSource source_;
    double strikeScale_ = 1.0;
    std::uint64_t serial_ = 0;
    struct ScaledGlyph {
        unsigned glyph = 0;
        double scale = 0;
        friend bool operator==(const ScaledGlyph&, const ScaledGlyph&) = default;
    };
    struct ScaledGlyphHash {
        std::size_t operator()(const ScaledGlyph& key) const;
    };
    mutable FaceSizes renderSizes_;
    mutable std::unordered_map<unsigned, GlyphMetrics> metrics_;
    mutable std::optional<double> advanceOfW_;
    mutable std::unordered_map<ScaledGlyph, RenderedColorGlyph, ScaledGlyphHash> colorGlyphs_;
};

using FontFacePtr = std::shared_ptr<const FontFace>;

} // namespace brisel
