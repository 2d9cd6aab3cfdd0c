#pragma once

// Shaping of a row's segments for the GPU path: each style run of a segment is shaped with the
// text layout's HarfBuzz shaping (left to right, fallback faces per cluster), and each result
// is kept in a first-in-first-out cache of 2048 entries keyed by the face's PostScript name,
// its size and the text. Lookups never refresh an entry.
//
// Thread: the GUI thread, inside the frame build.

#include <QPointF>
#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <terminal/text/font_service.h>
#include <terminal/text/row_segments.h>
#include <terminal/text/run_shaper.h>

namespace brisel {

/// The face's PostScript name ("" when it has none).
std::string postScriptName(const FontFace& face);

struct ShaperKey {
    std::string fontName;
    double fontSize = 0;
    std::u16string text;
    EmojiPresentation presentation = EmojiPresentation::textFace;
    /// Sizes compare numerically (+0 equals -0).
    friend bool operator==(const ShaperKey& a, const ShaperKey& b) {
        return a.fontName == b.fontName && a.fontSize == b.fontSize && a.text == b.text &&
               a.presentation == b.presentation;
    }
};

struct ShaperKeyHash {
    std::size_t operator()(const ShaperKey& key) const;
};

struct ShaperGlyphRun {
    /// The face used: the requested one or a fallback.
    FontFacePtr font;
    std::vector<unsigned> glyphs;
    /// Points, from the origin of the shaped text, y up.
    std::vector<QPointF> positions;
    /// UTF-16 offset within the shaped text of the character that produced each glyph.
    std::vector<int> stringIndices;
};

struct ShaperRun {
    std::vector<ShaperGlyphRun> glyphRuns;
    std::vector<QPointF> positions;
    std::vector<int> stringIndices;
    std::size_t glyphCount = 0;
};

struct ShapedRun {
    CellStylePtr style;
    int utf16Offset = 0;
    std::shared_ptr<const ShaperRun> shaperRun;
};

struct ShapedSegment {
    const ViewLineSegment* segment = nullptr;
    std::vector<ShapedRun> runs;
};

class ShaperCache {
public:
    static constexpr std::size_t maxEntries = 2048;

    explicit ShaperCache(FontService& fonts) : fonts_(fonts) {}

    /// Cached shaping of `text` in `font`; none for an empty text or one without glyph runs.
    std::shared_ptr<const ShaperRun>
    shape(const std::u16string& text, const FontFacePtr& font,
          EmojiPresentation presentation = EmojiPresentation::textFace);
    void insert(ShaperKey key, std::shared_ptr<const ShaperRun> run);

    std::size_t size() const { return cache_.size(); }
    /// Keys oldest first.
    const std::deque<ShaperKey>& order() const { return order_; }
    bool contains(const ShaperKey& key) const { return cache_.contains(key); }

private:
    FontService& fonts_;
    std::unordered_map<ShaperKey, std::shared_ptr<const ShaperRun>, ShaperKeyHash> cache_;
    std::deque<ShaperKey> order_;
};

/// The row's segments shaped run by run, in segment order; a run without a face takes
/// `normal`; segments without any shaped run are dropped. The result points into `segments`.
std::vector<ShapedSegment> shapeSegments(const std::vector<ViewLineSegment>& segments,
                                         const FontFacePtr& normal, ShaperCache& cache);

} // namespace brisel
