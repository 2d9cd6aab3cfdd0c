#pragma once

// HarfBuzz shaping of a segment's text, always left to right (rows are in visual order
// already): a style run is split where the face changes (primary, else the fallback per
// character cluster), and each piece keeps its face. Short strings are cached (`cachedLine`).
//
// Thread: the GUI thread.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <terminal/text/font_service.h>

namespace brisel {

struct ShapedGlyph {
    unsigned glyph = 0;
    /// UTF-16 index of the glyph's cluster in the shaped string.
    int cluster = 0;
    double xAdvance = 0;
    double xOffset = 0;
    double yOffset = 0;
};

struct ShapedPiece {
    FontFacePtr face;
    std::vector<ShapedGlyph> glyphs;
};

struct ShapedLine {
    std::vector<ShapedPiece> pieces;
};

/// Whether a cluster with U+FE0F (emoji presentation) draws from the colour emoji font: in the
/// two columns an emoji takes; a one-column cell keeps the text face.
enum class EmojiPresentation : bool { textFace = false, colourFace = true };

/// The presentation of a segment of cells `columnWidth` wide.
inline EmojiPresentation emojiPresentationFor(int columnWidth) {
    return columnWidth >= 2 ? EmojiPresentation::colourFace : EmojiPresentation::textFace;
}

/// Where a glyph after the first of its cell is drawn, as an offset from the cell's origin,
/// given HarfBuzz's (`offset`: the advances since the cell's first glyph plus its own offset).
/// A monospaced font's combining mark that HarfBuzz did not attach (its advance zeroed or
/// kept) is drawn for the origin of its own cell: where its ink would start at or past the
/// right edge of the cell's `span`, it moves back by whole spans onto its cell.
double markOffsetInCell(double offset, const FontFace& face, unsigned glyph, double span);

/// Shapes `text` with `primary`, falling back per cluster where it lacks a character.
ShapedLine shapeText(FontService& fonts, const std::u16string& text, const FontFacePtr& primary,
                     EmojiPresentation presentation = EmojiPresentation::textFace);

/// `shapeText`, cached by face and text for strings of at most 8 UTF-16 units; the cache is
/// emptied wholesale when it holds 2048 entries and another is about to be added.
class LineCache {
public:
    std::shared_ptr<const ShapedLine> cachedLine(FontService& fonts, const std::u16string& text,
                                                 const FontFacePtr& primary);
    std::size_t size() const { return lines_.size(); }
    static constexpr std::size_t maximumEntries = 2048;
    static constexpr std::size_t maximumCachedLength = 8;

private:
    struct Key {
        std::uint64_t face;
        std::u16string text;
        friend bool operator==(const Key&, const Key&) = default;
    };
    struct KeyHash {
        std::size_t operator()(const Key& k) const {
            return std::hash<std::u16string>{}(k.text) ^ (k.face * 0x9E3779B97F4A7C15ULL);
        }
    };
    std::unordered_map<Key, std::shared_ptr<const ShapedLine>, KeyHash> lines_;
};

} // namespace brisel
