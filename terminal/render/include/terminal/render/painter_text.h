#pragma once

// Glyph runs of a row segment on the cell grid: shaped with HarfBuzz (cached per face and
// text), each glyph placed at its cell's left edge (combining marks keep their distance from
// their base), fitted into wide cells, and composited from the tint cache; then the run's
// decorations at the same grid positions. Also the cell backgrounds of a segment.
//
// Thread: the GUI thread.

#include <QColor>
#include <QPointF>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <terminal/render/glyph_tint_cache.h>
#include <terminal/render/painter_decorations.h>
#include <terminal/text/row_segments.h>
#include <terminal/text/run_shaper.h>
#include <terminal/text/terminal_text_layout.h>

class QPainter;

namespace brisel {

/// Where one row is drawn, in points, y down.
struct RowGeometry {
    double cellWidth = 0;
    double cellHeight = 0;
    double scale = 1;
    double rowTop = 0;
    /// ceil(descent + leading) of the normal face: the baseline's height above the row's bottom.
    double baselineOffset = 0;
    double baseline() const { return rowTop + cellHeight - baselineOffset; }
};

struct TextColors {
    /// For runs without a foreground.
    QColor foreground;
    /// Cells in this background are not filled.
    QColor background;
    /// Decorations without their own colour: the native foreground (background under reverse
    /// video).
    QColor decoration;
};

class PainterText {
public:
    static constexpr std::size_t maximumShapedRuns = 8192;

    PainterText(FontService& fonts, TerminalTextLayout& layout);

    /// Cell backgrounds of the segment's runs (the selection's wins); antialiasing off.
    void drawBackgrounds(QPainter& painter, const ViewLineSegment& segment, const RowGeometry& row,
                         const TextColors& colors) const;
    /// The segment's glyphs and decorations; returns how far up and down they reached (glyph
    /// images exactly, decorations by `decorationInk`), in the painter's points.
    InkSpan drawText(QPainter& painter, const ViewLineSegment& segment, const RowGeometry& row,
                     const TextColors& colors, bool fontSmoothing);
    /// One piece of text fitted into `columns` cells with its left edge at `x` (the caret's
    /// character).
    void drawFitted(QPainter& painter, const std::u16string& text, const CellStyle& style,
                    int columns, double x, const RowGeometry& row, bool fontSmoothing);

    GlyphTintCache& glyphCache() { return glyphs_; }
    std::size_t shapedRunCount() const { return shaped_.size(); }

private:
    struct Placed {
        FontFacePtr face;
        unsigned glyph = 0;
        QPointF pen;
        /// The cell's grid position (decorations), before any fit.
        int ordinal = 0;
        double fitScale = 1;
    };
    std::shared_ptr<const ShapedLine> shape(const std::u16string& text, const FontFacePtr& face,
                                            EmojiPresentation presentation);
    void place(const ViewLineSegment& segment, const StyleRun& run, int& glyphsBefore,
               const RowGeometry& row, std::vector<Placed>& out);
    /// Each glyph moved and scaled into a slot of `columns` cells (nothing for one column).
    void fitIntoCells(std::vector<Placed>& glyphs, int columns) const;
    void composite(QPainter& painter, const std::vector<Placed>& glyphs, const QColor& color,
                   double scale, bool fontSmoothing, InkSpan* ink = nullptr);

    struct Key {
        std::uint64_t face = 0;
        std::u16string text;
        EmojiPresentation presentation = EmojiPresentation::textFace;
        friend bool operator==(const Key&, const Key&) = default;
    };
    struct KeyHash {
        std::size_t operator()(const Key& key) const {
            return std::hash<std::u16string>{}(key.text) ^
                   ((key.face * 2 + static_cast<std::uint64_t>(key.presentation)) *
                    0x9E3779B97F4A7C15ULL);
        }
    };

    FontService& fonts_;
    TerminalTextLayout& layout_;
    GlyphTintCache glyphs_;
    std::unordered_map<Key, std::shared_ptr<const ShapedLine>, KeyHash> shaped_;
    std::vector<Placed> scratch_;
};

} // namespace brisel
