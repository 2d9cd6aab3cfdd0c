#pragma once

// One screen row as both drawing paths draw it: segments of cells of one width with their
// UTF-16 text and style runs, and the side lists of cells not drawn as text.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <terminal/model/terminal_image.h>
#include <terminal/text/cell_style.h>
#include <terminal/text/custom_glyphs.h>
#include <terminal/text/placeholder_placement.h>

namespace brisel {

/// A piece of a segment's text drawn with one style.
struct StyleRun {
    int utf16Start = 0;
    int utf16Length = 0;
    CellStylePtr style;
};

struct ViewLineSegment {
    /// Visual column of the first cell.
    int column = 0;
    /// Columns of every cell of the segment.
    int columnWidth = 1;
    /// Text pieces appended (a run, a placeholder space or an isolated character each count 1).
    int characterCount = 0;
    std::u16string text;
    std::vector<StyleRun> runs;
    /// For every UTF-16 unit, the ordinal of its cell within the segment.
    std::vector<int> utf16ToCellOrdinal;
    bool utf16IsCellIdentity = true;

    int cellCount() const { return utf16ToCellOrdinal.empty() ? 0 : utf16ToCellOrdinal.back() + 1; }
};

struct RowSegments {
    std::vector<ViewLineSegment> segments;
    std::optional<TerminalImageList> images;
    std::vector<KittyPlaceholderCell> placeholders;
    std::vector<BlockElementRenderItem> blockElements;
    std::vector<BoxDrawingRenderItem> boxDrawings;
    std::vector<PowerlineRenderItem> powerlines;
    /// The cells were walked in a bidirectional visual order (the row's paragraph decides it).
    bool reordered = false;
};

} // namespace brisel
