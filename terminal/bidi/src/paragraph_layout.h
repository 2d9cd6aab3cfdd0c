#pragma once

// Laying out a paragraph's cells: base direction, the one-unit-per-cell text for the algorithm,
// shaping, mirroring, and each row's visual cells and column maps.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <terminal/bidi/bidi_row_layout.h>
#include <terminal/bidi/terminal_bidi.h>

#include "paragraph_cells.h"
#include "row_order.h"

namespace brisel::bidi {

struct LaidOutParagraph {
    /// One slot per paragraph row; empty where the row was not laid out.
    std::vector<std::optional<BidiRowLayout>> rowsByOffset;
    BidiDirection baseDirection = BidiDirection::leftToRight;
};

/// The first strong direction of the cells' text; `fallback` when nothing decides.
BidiDirection firstStrongDirection(const std::vector<TerminalBidi::Cell>& cells,
                                   BidiDirection fallback);
/// The one UTF-16 unit the algorithm sees for a cell, so that string index i is cell i.
char16_t layoutCodeUnit(const std::u32string& text);
/// The mirrored glyph a right-to-left cell shows instead of its text, if any.
std::optional<std::u32string> mirroredDisplay(const std::u32string& text, bool boxMirroring);

LaidOutParagraph layoutParagraph(const ParagraphCells& paragraph, int cols,
                                 const BidiPresentationState& state, bool hasRightToLeft,
                                 std::int64_t revision);

/// Builds a row layout cell by cell, keeping both column maps in step.
class RowAssembler {
public:
    explicit RowAssembler(int cols);
    void appendBlank(std::int64_t logicalCol);
    void append(std::int64_t logicalCol, std::int64_t width, std::optional<std::u32string> display);
    BidiRowLayout finish(BidiDirection base, std::int64_t revision) &&;

private:
    int cols_;
    int visual_ = 0;
    BidiRowLayout layout_;
};

} // namespace brisel::bidi
