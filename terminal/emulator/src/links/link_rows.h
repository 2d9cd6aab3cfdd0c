#pragma once

// Reading the active buffer's rows for link lookups: the characters cells show, the content
// bounds of rows, the soft-wrap test that joins rows a program broke itself, and the text of
// the logical line around a cell. Every walk over rows is bounded by
// Terminal::linkContextRadius, so a line of any length costs the same.
//
// Thread: the terminal's; one object per lookup, holding the buffer only for that lookup.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <terminal/emulator/terminal.h>

namespace brisel::links {

/// UTF-16 text with one cell reference per character.
struct LogicalLineText {
    std::u16string text;
    /// The UTF-16 offset where each character starts.
    std::vector<std::int32_t> unitStarts;
    std::vector<ImplicitLinkCellRef> cells;
    std::int64_t lookupColumn = 0;
    /// Whether the logical line goes on above the first row or below the last row taken.
    bool cutAbove = false;
    bool cutBelow = false;

    /// The character that starts at a UTF-16 offset (the count at the end); none inside one.
    std::optional<std::size_t> characterAt(std::int32_t unit) const;
};

struct RowSpan {
    std::int64_t first = 0;
    std::int64_t last = 0;
    bool cutAbove = false;
    bool cutBelow = false;
};

void appendUtf16(std::u16string& out, const std::u32string& character);
std::string utf8Of(std::u16string_view text);

class LinkRows {
public:
    explicit LinkRows(Terminal& terminal);

    bool hasRow(std::int64_t row) const { return row >= 0 && row < buffer.lines().count(); }
    std::int64_t usableWidth(std::int64_t row);
    /// The row's content end, limited to its usable width.
    std::int64_t contentLimit(std::int64_t row);
    bool isContinuationCell(std::int64_t row, std::int64_t col);
    /// The text of columns first ..< last, continuation cells skipped, NUL shown as a blank.
    std::u16string rowText(std::int64_t row, std::int64_t first, std::int64_t last);
    /// Whether rows u and u + 1 read as one logical line although u did not wrap.
    bool rowsJoinForLink(std::int64_t upper);
    /// The rows around `row` that the soft-wrap test joins.
    RowSpan softWrapRowRange(std::int64_t row);
    std::optional<LogicalLineText> implicitLinkContext(std::int64_t col, std::int64_t row);
    /// Most rows a walk takes away from the looked-up row.
    std::int64_t maximumRowsAway() const { return rowsAway; }

private:
    struct Bounds {
        std::int64_t first = 0;
        std::int64_t last = 0;
        std::u32string firstCharacter;
        std::u32string lastCharacter;
    };
    BufferLine& line(std::int64_t row) { return buffer.lineAt(row); }
    /// What a cell shows: its own character, or for an empty cell the wide character on its
    /// left; an empty cell elsewhere shows a blank.
    std::u32string shownCharacter(std::int64_t row, std::int64_t col);
    std::u32string textCharacter(const CharData& cell) const;
    std::optional<Bounds> rowContentBounds(std::int64_t row);
    bool linkSpansRowBoundary(std::int64_t upper, const Bounds& upperBounds,
                              const Bounds& lowerBounds);
    bool continuesPreviousRow(std::int64_t row, std::int64_t firstRow);
    bool testRowsJoin(std::int64_t upper);

    Terminal& terminal;
    Buffer& buffer;
    std::int64_t cols;
    std::int64_t rowsAway;
    /// Junctions already tested in this lookup: the row range and the context ask for the same.
    std::map<std::int64_t, bool> junctions;
};

} // namespace brisel::links
