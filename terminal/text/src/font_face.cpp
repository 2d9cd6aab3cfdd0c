/*
 * Opens FreeType faces, sizes each once on construction and answers measurements in pixels. A
 * scalable face is set to the exact size; a bitmap-only face gets one of its strikes and a factor,
 * strikeScale_, that later results are multiplied by. Glyph metrics and rendered colour glyphs are
 * memoised in bounded maps per face. The size chosen at construction must stay active, because the
 * line metrics read it from the face; sizeFor() therefore restores it after preparing another one.
 */
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <stdexcept>

#include <hb-ft.h>
#include <hb.h>

#include <terminal/text/font_face.h>

#include "glyph_raster.h"

#include FT_SIZES_H
#include FT_TRUETYPE_TABLES_H

namespace brisel {

namespace {

// Serials start at 1 and are not reused, so a cache keyed by one cannot confuse a new face with a
// destroyed one at the same address.
std::uint64_t nextFaceSerial() {
    static std::atomic<std::uint64_t> counter{0};
    return ++counter;
}

// FreeType's 26.6 fixed point has 64 units to a pixel: 832 is 13.0.
double fromFixed26(FT_Pos value) {
    return static_cast<double>(value) / 64.0;
}

} // namespace

namespace detail {

// Returns the factor from the size set to the size asked for, 1.0 for outlines. At 72 dpi a point
// is a pixel, so 13.5 pixels go in as 864.
double applyFaceSize(FT_Face face, double pixelSize) {
    if (FT_IS_SCALABLE(face)) {
        FT_Set_Char_Size(face, 0, static_cast<FT_F26Dot6>(std::lround(pixelSize * 64)), 72, 72);
    } else if (face->num_fixed_sizes > 0) {
        // The strike nearest above the size asked for (else the largest), scaled down.
        int best = 0;
        // Asked for 24 with strikes of 20, 32 and 109, best moves from 20 to 32 and stays, giving
        // 24 / 32 = 0.75. Asked for 40 with 16 and 32, it ends at 32 with a factor of 1.25.
        for (int i = 0; i < face->num_fixed_sizes; ++i) {
            const double h = fromFixed26(face->available_sizes[i].y_ppem);
            const double bestH = fromFixed26(face->available_sizes[best].y_ppem);
            if ((h >= pixelSize && (bestH < pixelSize || h < bestH)) ||
                (bestH < pixelSize && h > bestH)) {
                best = i;
            }
        }
        FT_Select_Size(face, best);
        return pixelSize / fromFixed26(face->available_sizes[best].y_ppem);
    }
    return 1.0;
}

std::optional<FontFace::GlyphMetrics> loadGlyphMetrics(FT_Face face, double strikeScale,
                                                       unsigned glyph) {
    // Metrics only: a colour bitmap's PNG is decoded when the glyph is rendered, not here.
    if (FT_Load_Glyph(face, glyph,
                      FT_LOAD_NO_HINTING | FT_LOAD_COLOR | FT_LOAD_BITMAP_METRICS_ONLY) != 0) {
        return std::nullopt;
    }
    const FT_GlyphSlot slot = face->glyph;
    const FT_Glyph_Metrics& m = slot->metrics;
    const double s = strikeScale;
    FontFace::GlyphMetrics out;
    // The linear advance is 16.16 fixed point and keeps fractions of a pixel: 512000 is 7.8125. A
    // strike's advance is in strike pixels and needs the factor.
    out.advance = FT_IS_SCALABLE(face) ? static_cast<double>(slot->linearHoriAdvance) / 65536.0
                                       : fromFixed26(slot->advance.x) * s;
    // y points up from the baseline, so top minus height is the lower edge: a top of 640 and a
    // height of 768 give -128, two pixels below the baseline.
    out.bounds = {fromFixed26(m.horiBearingX) * s, fromFixed26(m.horiBearingY - m.height) * s,
                  fromFixed26(m.width) * s, fromFixed26(m.height) * s};
    return out;
}

} // namespace detail

// The list is keyed by size alone, so one FaceSizes must serve one face. FreeType frees the sizes
// along with that face.
FT_Size FaceSizes::sizeFor(FT_Face face, FT_F26Dot6 charSize) {
    for (const auto& [size, object] : sizes_) {
        if (size == charSize) {
            return object;
        }
    }
    const FT_Size active = face->size;
    FT_Size made = nullptr;
    if (FT_New_Size(face, &made) != 0) {
        return nullptr;
    }
    // FT_Set_Char_Size acts on the active size, so the new one is activated first and the former
    // one put back even when sizing fails.
    FT_Activate_Size(made);
    const bool sized = FT_Set_Char_Size(face, 0, charSize, 72, 72) == 0;
    FT_Activate_Size(active);
    if (!sized) {
        // A size that could not be set is not recorded, so a later call tries again.
        FT_Done_Size(made);
        return nullptr;
    }
    sizes_.emplace_back(charSize, made);
    return made;
}

SharedFreeType makeFreeTypeLibrary() {
    FT_Library library = nullptr;
    if (FT_Init_FreeType(&library) != 0) {
        throw std::runtime_error("FreeType could not be initialised");
    }
    // The last holder, be it the service or a face, shuts the library down.
    return SharedFreeType(library, [](FT_Library l) { FT_Done_FreeType(l); });
}

std::shared_ptr<const FontFace> FontFace::open(const SharedFreeType& library,
                                               const FontFaceSource& source) {
    FT_Face face = nullptr;
    if (FT_New_Face(library.get(), source.path.c_str(), source.index, &face) != 0) {
        return nullptr;
    }
    // The new object takes over the face and releases it in its destructor.
    return std::shared_ptr<const FontFace>(new FontFace(library, face, source));
}

FontFace::FontFace(SharedFreeType library, FT_Face face, FontFaceSource source)
    : library_(std::move(library)), face_(face), source_(std::move(source)),
      serial_(nextFaceSerial()) {
    // The size must be set before the HarfBuzz font is made, which takes its scale from the face
    // at that moment. The load flags match loadGlyphMetrics(), so shaping and measuring both see
    // unhinted glyphs.
    strikeScale_ = detail::applyFaceSize(face_, source_.pixelSize);
    hbFont_ = hb_ft_font_create_referenced(face_);
    hb_ft_font_set_load_flags(hbFont_, FT_LOAD_NO_HINTING | FT_LOAD_COLOR);
}

FontFace::~FontFace() {
    // The HarfBuzz font holds its own reference to the face, so both must be dropped. library_ is
    // released after this body, when the face no longer needs it.
    hb_font_destroy(hbFont_);
    FT_Done_Face(face_);
}

bool FontFace::hasColor() const {
    return FT_HAS_COLOR(face_);
}

bool FontFace::hasGlyph(char32_t scalar) const {
    return FT_Get_Char_Index(face_, scalar) != 0;
}

double FontFace::ascent() const {
    if (!FT_IS_SCALABLE(face_)) {
        return fromFixed26(face_->size->metrics.ascender) * strikeScale_;
    }
    // Scaled from font units because FreeType rounds a scalable size's own ascender to whole
    // pixels: 1900 of 2048 units at 16 pixels is 14.84 here, not 15.
    return fromFixed26(FT_MulFix(face_->ascender, face_->size->metrics.y_scale));
}

// FreeType's descender is negative below the baseline; the sign is turned so that callers get a
// positive distance.
double FontFace::descent() const {
    if (!FT_IS_SCALABLE(face_)) {
        return -fromFixed26(face_->size->metrics.descender) * strikeScale_;
    }
    return -fromFixed26(FT_MulFix(face_->descender, face_->size->metrics.y_scale));
}

double FontFace::leading() const {
    const double height = FT_IS_SCALABLE(face_)
                              ? fromFixed26(FT_MulFix(face_->height, face_->size->metrics.y_scale))
                              : fromFixed26(face_->size->metrics.height) * strikeScale_;
    // A line height of 18 with ascent 14 and descent 3 leaves 1; a height of 16 would leave -1 and
    // gives 0.
    return std::max(0.0, height - ascent() - descent());
}

double FontFace::underlineThickness() const {
    if (!FT_IS_SCALABLE(face_)) {
        return 1.0;
    }
    return fromFixed26(FT_MulFix(face_->underline_thickness, face_->size->metrics.y_scale));
}

double FontFace::glyphAdvance(unsigned glyph) const {
    return glyphMetrics(glyph).advance;
}

double FontFace::advanceOfW() const {
    if (advanceOfW_) {
        return *advanceOfW_;
    }
    // Both lookups return 0 for not found, so 0 is the signal to try the next one.
    FT_UInt glyph = 0;
    if (FT_HAS_GLYPH_NAMES(face_)) {
        glyph = FT_Get_Name_Index(face_, "W");
    }
    if (glyph == 0) {
        glyph = FT_Get_Char_Index(face_, U'W');
    }
    // Without either, glyph 0 (the missing glyph) gives the advance.
    advanceOfW_ = glyphAdvance(glyph);
    return *advanceOfW_;
}

FontFace::Box FontFace::glyphBounds(unsigned glyph) const {
    return glyphMetrics(glyph).bounds;
}

// Advance and bounds both come through here, so asking for the two costs one load. The result is a
// copy, since the map may be emptied later.
FontFace::GlyphMetrics FontFace::glyphMetrics(unsigned glyph) const {
    if (const auto found = metrics_.find(glyph); found != metrics_.end()) {
        return found->second;
    }
    const auto loaded = detail::loadGlyphMetrics(face_, strikeScale_, glyph);
    if (!loaded) {
        return {}; // not memoised: a failed load is tried again
    }
    rememberGlyphMetrics(glyph, *loaded);
    return *loaded;
}

bool FontFace::hasGlyphMetrics(unsigned glyph) const {
    return metrics_.contains(glyph);
}

void FontFace::rememberGlyphMetrics(unsigned glyph, const GlyphMetrics& metrics) const {
    // A full map is emptied whole, which bounds memory at the cost of reloading glyphs still in
    // use.
    if (metrics_.size() >= maximumMemoisedGlyphs) {
        metrics_.clear();
    }
    metrics_.insert_or_assign(glyph, metrics);
}

// The multiplication spreads small, neighbouring glyph numbers over the whole word before the
// scale is mixed in.
std::size_t FontFace::ScaledGlyphHash::operator()(const ScaledGlyph& key) const {
    return std::hash<double>{}(key.scale) ^ (key.glyph * 0x9E3779B97F4A7C15ULL);
}

// The pointer is into the map and holds only until rememberColorGlyph() empties it or replaces the
// entry, so copy what is needed at once.
const FontFace::RenderedColorGlyph* FontFace::renderedColorGlyph(unsigned glyph,
                                                                 double scale) const {
    const auto found = colorGlyphs_.find({glyph, scale});
    return found != colorGlyphs_.end() ? &found->second : nullptr;
}

void FontFace::rememberColorGlyph(unsigned glyph, double scale, RenderedColorGlyph rendered) const {
    if (colorGlyphs_.size() >= maximumMemoisedColorGlyphs) {
        colorGlyphs_.clear();
    }
    colorGlyphs_.insert_or_assign({glyph, scale}, std::move(rendered));
}

} // namespace brisel
