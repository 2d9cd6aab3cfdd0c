/*
 * Turns a paragraph's logical cells into one visual layout per row. It settles the base direction,
 * reduces each cell to a single UTF-16 unit for the bidi algorithm, shapes Arabic over the whole
 * paragraph, then asks for each row's order and assembles the row from left to right. Because
 * there is exactly one unit per cell, an index into the units is also an index into the cells and
 * their display texts; the steps depend on that.
 */
#include "paragraph_layout.h"

#include <algorithm>

#include <unicode/uchar.h>

#include <terminal/bidi/shaping_tables.h>

#include "arabic_shaping.h"
#include "joining_tables.h"

namespace brisel::bidi {
namespace {

constexpr char32_t leftToRightMark = 0x200E;
constexpr char32_t rightToLeftMark = 0x200F;

// Letters the shaping step handles, and the zero-width joiner: the algorithm sees a strong
// right-to-left letter that neither joins nor ligates, so every cell keeps its own glyph.
bool isShapedArabic(char32_t c) {
    return (c >= 0x0620 && c <= 0x064A) || c == 0x066E || c == 0x066F ||
           (c >= 0x0671 && c <= 0x06D5) || c == 0x06EE || c == 0x06EF ||
           (c >= 0x06FA && c <= 0x06FF) || (c >= 0x0750 && c <= 0x077F) ||
           (c >= 0x0870 && c <= 0x088F) || (c >= 0x08A0 && c <= 0x08D2) || c == 0x200D;
}

} // namespace

// The first directional mark or alphabetic character decides, in logical order across all rows.
// For "12 " followed by a Hebrew letter, the digits and the space are skipped and the result is
// rightToLeft. Text with neither gives the fallback.
BidiDirection firstStrongDirection(const std::vector<TerminalBidi::Cell>& cells,
                                   BidiDirection fallback) {
    for (const TerminalBidi::Cell& cell : cells) {
        for (const char32_t c : cell.text) {
            if (c == leftToRightMark) {
                return BidiDirection::leftToRight;
            }
            if (c == rightToLeftMark) {
                return BidiDirection::rightToLeft;
            }
            if (isAlphabetic(c)) {
                return isRightToLeftScalar(c) ? BidiDirection::rightToLeft
                                              : BidiDirection::leftToRight;
            }
        }
    }
    return fallback;
}

// Only the first scalar of a cell counts, and the result stands in for its direction, not its
// glyph. It must remain a single unit, or later cells would no longer line up with their indices.
char16_t layoutCodeUnit(const std::u32string& text) {
    if (text.empty()) {
        return u' ';
    }
    const char32_t c = text.front();
    // A cell that begins with a mark has no base of its own here, so it is passed on as a neutral
    // middle dot.
    if (isMark(c)) {
        return u'\u00B7';
    }
    if (isShapedArabic(c)) {
        return u'\u0621';
    }
    // A paragraph separator would split ICU's paragraph and leave its row without a line;
    // the terminal's paragraphs end only where wrapping does.
    if (c == 0x2029) {
        return u'\u00B7';
    }
    if (c < 0x10000) {
        return static_cast<char16_t>(c);
    }
    // Scalars above 0xFFFF would need two units. Those in the right-to-left blocks become a
    // right-to-left mark, which keeps their strong direction; the rest become a neutral dot.
    if ((c >= 0x10800 && c <= 0x10FFF) || (c >= 0x1E800 && c <= 0x1EFFF)) {
        return u'\u200F';
    }
    return u'\u00B7';
}

std::optional<std::u32string> mirroredDisplay(const std::u32string& text, bool boxMirroring) {
    if (text.size() != 1) {
        return std::nullopt;
    }
    const auto c = static_cast<std::uint32_t>(text.front());
    // A result that is not a valid scalar is ignored, and the box-drawing lookup still gets its
    // turn.
    if (const auto mirror = bidiMirroredScalars(c);
        mirror && *mirror <= 0x10FFFF && !(*mirror >= 0xD800 && *mirror <= 0xDFFF)) {
        return std::u32string(1, static_cast<char32_t>(*mirror));
    }
    if (boxMirroring) {
        if (const auto mirror = boxMirror(c)) {
            return std::u32string(1, static_cast<char32_t>(*mirror));
        }
    }
    return std::nullopt;
}

RowAssembler::RowAssembler(int cols) : cols_(std::max(cols, 0)) {
    layout_.logicalToVisualCol.assign(static_cast<std::size_t>(cols_), 0);
    layout_.visualToLogicalCol.assign(static_cast<std::size_t>(cols_), 0);
    layout_.visualCells.reserve(static_cast<std::size_t>(cols_));
}

void RowAssembler::appendBlank(std::int64_t logicalCol) {
    append(logicalCol, 1, std::nullopt);
}

// Places a cell at the next free visual column and fills both maps. With visual_ at 5, a cell of
// width 2 at logical column 3 maps logical 3 and 4 to visual 5 and 6, while visual 5 and 6 both
// lead back to 3, the cell's first column.
void RowAssembler::append(std::int64_t logicalCol, std::int64_t width,
                          std::optional<std::u32string> display) {
    layout_.visualCells.push_back({logicalCol, width, std::move(display)});
    for (std::int64_t j = 0; j < width; ++j) {
        const std::int64_t logical = logicalCol + j;
        const std::int64_t visual = visual_ + j;
        // The two sides are checked separately, since a wide cell may hang over the edge in one
        // order and not in the other.
        if (logical >= 0 && logical < cols_) {
            layout_.logicalToVisualCol[static_cast<std::size_t>(logical)] =
                static_cast<int>(visual);
        }
        if (visual >= 0 && visual < cols_) {
            layout_.visualToLogicalCol[static_cast<std::size_t>(visual)] =
                static_cast<int>(logicalCol);
        }
    }
    visual_ += static_cast<int>(width);
}

// Moves the layout out, so it is the last call on an assembler, which the rvalue qualifier makes
// visible at the call.
BidiRowLayout RowAssembler::finish(BidiDirection base, std::int64_t revision) && {
    layout_.baseDirection = base;
    layout_.paragraphRevision = revision;
    return std::move(layout_);
}

LaidOutParagraph layoutParagraph(const ParagraphCells& paragraph, int cols,
                                 const BidiPresentationState& state, bool hasRightToLeft,
                                 std::int64_t revision) {
    LaidOutParagraph result;
    result.rowsByOffset.resize(paragraph.rows.size());
    result.baseDirection = state.autodetectDirection
                               ? firstStrongDirection(paragraph.cells, state.fallbackDirection)
                               : state.fallbackDirection;
    const BidiDirection base = result.baseDirection;
    // Purely left-to-right text needs no reordering: every row stays nullopt, and only the base
    // direction is filled in.
    if (base == BidiDirection::leftToRight && !hasRightToLeft) {
        return result;
    }
    std::u16string units;
    units.reserve(paragraph.cells.size());
    for (const TerminalBidi::Cell& cell : paragraph.cells) {
        units.push_back(layoutCodeUnit(cell.text));
    }
    std::vector<std::optional<std::u32string>> display = shapeArabic(paragraph.cells);
    const std::unique_ptr<ParagraphOrder> order = ParagraphOrder::make(std::move(units), base);

    for (std::size_t r = 0; r < paragraph.rows.size(); ++r) {
        const RowSpan& span = paragraph.rows[r];
        std::optional<RowOrder> rowOrder;
        // An empty row has no units to order, so it skips the call and does not depend on `order`
        // being there.
        if (span.start == span.end) {
            rowOrder = RowOrder{};
        } else if (order != nullptr) {
            rowOrder = order->rowOrder(span.start, span.end);
        }
        // Without an order the row stays nullopt, while the other rows are still laid out.
        if (!rowOrder) {
            continue;
        }
        const int contentEnd = static_cast<int>(std::min<std::int64_t>(span.contentEnd, cols));
        RowAssembler row(cols);
        // In a right-to-left row the unused columns come first, on the left. With 5 columns and
        // content up to 3, logical 4 and 3 take visual 0 and 1, and the content fills 2 to 4.
        if (base == BidiDirection::rightToLeft) {
            for (int c = cols - 1; c >= contentEnd; --c) {
                row.appendBlank(c);
            }
        }
        // `k` counts from the start of the row, as `directions` does; cells and display texts need
        // the span's start added.
        for (const std::size_t k : rowOrder->order) {
            const std::size_t index = span.start + k;
            const TerminalBidi::Cell& cell = paragraph.cells[index];
            std::optional<std::u32string>& shown = display[index];
            // Shaped text takes precedence, including the space left for an alef; only cells
            // without it are mirrored.
            if (!shown && rowOrder->directions[k] == BidiDirection::rightToLeft) {
                shown = mirroredDisplay(cell.text, state.boxMirroring);
            }
            row.append(cell.logicalCol, cell.width, shown);
        }
        // Here the unused columns follow the content on the right, in rising order.
        if (base == BidiDirection::leftToRight) {
            for (int c = contentEnd; c < cols; ++c) {
                row.appendBlank(c);
            }
        }
        result.rowsByOffset[r] = std::move(row).finish(base, revision);
    }
    return result;
}

} // namespace brisel::bidi
