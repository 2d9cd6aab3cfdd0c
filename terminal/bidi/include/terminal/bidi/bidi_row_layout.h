#pragma once

// One buffer row in visual order, with its two column maps: what both drawing paths, the caret
// and the pointer read of the bidirectional layout.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <terminal/model/bidi.h>

namespace brisel {

/// One visual cell.
struct BidiCell {
    /// The first logical column of the cell shown here.
    std::int64_t logicalCol = 0;
    /// Columns covered, at least 1.
    std::int64_t width = 1;
    /// Drawn instead of the cell's own text when present: a presentation form, a ligature, a
    /// mirrored glyph, or a space.
    std::optional<std::u32string> display;
    friend bool operator==(const BidiCell&, const BidiCell&) = default;
};

struct BidiRowLayout {
    /// Left edge to right edge; the widths add up to the column count.
    std::vector<BidiCell> visualCells;
    /// Entry c: the visual column that shows logical column c.
    std::vector<int> logicalToVisualCol;
    /// Entry v: the first logical column of the cell shown at visual column v.
    std::vector<int> visualToLogicalCol;
    BidiDirection baseDirection = BidiDirection::leftToRight;
    /// The paragraph revision the layout belongs to; an explicit row's line generation.
    std::int64_t paragraphRevision = 0;
    friend bool operator==(const BidiRowLayout&, const BidiRowLayout&) = default;
};

/// The layout of one implicit paragraph: only the rows that were laid out.
struct ParagraphResult {
    /// Buffer row to its layout; a missing row is shown in logical order.
    std::map<std::int64_t, BidiRowLayout> rows;
    BidiDirection baseDirection = BidiDirection::leftToRight;
    friend bool operator==(const ParagraphResult&, const ParagraphResult&) = default;
};

} // namespace brisel
