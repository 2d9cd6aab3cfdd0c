// One search step in a logical line, mapped back to cells, and the walks with wrap-around.
#include <algorithm>

#include <terminal/emulator/search_engine.h>
#include <terminal/emulator/terminal.h>

#include "search_query.h"

namespace brisel {
namespace {

// The space and the ASCII punctuation but "_": they end a word.
bool isNonWordCharacter(char16_t c) {
    // Searched code unit by code unit, so a character outside this set, "_" and non-ASCII letters
    // among them, counts as part of a word.
    static constexpr std::u16string_view set = u" ~!@#$%^&*()+`-=[]{}|\\;:\"',./<>?";
    return set.find(c) != std::u16string_view::npos;
}

} // namespace

// The engine reads line texts through the cache it is given, and whoever calls searchLine directly
// must refresh that same cache first, as searchForward and searchBackward do here.
SearchEngine::SearchEngine(const Terminal& terminal, SearchLineCache& lineCache)
    : terminal_(terminal), lineCache_(lineCache) {}

// Null stands for an empty term and means there is nothing to search. An expression that does not
// compile still gives a query, but one whose searches find nothing, so callers need only the null
// check.
std::unique_ptr<SearchQuery>
SearchEngine::prepare(std::string_view term, const std::optional<SearchOptions>& options) const {
    if (term.empty()) {
        return nullptr;
    }
    return std::make_unique<SearchQuery>(term, options);
}

bool SearchEngine::continuesAbove(std::int64_t row) const {
    // Row 0 begins a line even when the line it continued has left the scrollback.
    if (row <= 0) {
        return false;
    }
    // The wrapped flag sits on the continuing row, not on the row it continues, so the question
    // about `row` is answered by its own line.
    const BufferLinePtr& line = terminal_.buffer().lines().peekLine(row);
    return line != nullptr && line->isWrapped();
}

// `m` is the start and `n` the length of the match, in UTF-16 units; the ends of the logical line
// count as word ends. In "foo bar" the match at 4 of length 3 has the space at 3 before it and the
// end at 7 after it, so it passes. In "foobar" the match at 3 has "o" before it and fails.
bool SearchEngine::isWholeWord(std::int32_t m, std::u16string_view text, std::int32_t n) {
    const auto length = static_cast<std::int32_t>(text.size());
    const bool before =
        m - 1 < 0 || m - 1 >= length || isNonWordCharacter(text[static_cast<std::size_t>(m - 1)]);
    const bool after =
        m + n >= length ||
        isNonWordCharacter(text[static_cast<std::size_t>(m) + static_cast<std::size_t>(n)]);
    return before && after;
}

// Turns a column counted from the first row of the logical line into a text offset; it may run
// past one row's width. With 80 columns, column 170 becomes row 2, column 10 after two
// subtractions. A column beyond the last row ends up at the end of the text, which searchBackward
// relies on.
std::int32_t SearchEngine::stringOffset(const SearchLineText& line, std::int64_t column) const {
    if (column <= 0) {
        return 0;
    }
    const std::int64_t cols = terminal_.cols();
    std::int32_t k = 0;
    // A column equal to the width stays on its row and means that row's end, not the start of the
    // next one.
    while (column > cols && k + 1 < line.rowCount()) {
        column -= cols;
        ++k;
    }
    column = std::min(column, cols);
    const std::int32_t first = line.rowCells[static_cast<std::size_t>(k)];
    const std::int32_t cells = line.rowCells[static_cast<std::size_t>(k) + 1] - first;
    // The table may hold fewer cells than the terminal has columns, since trailing blanks of the
    // last row can be trimmed; such a column maps to the row's end.
    if (column >= cells) {
        return line.rowEnd(k);
    }
    return line.cellStarts[static_cast<std::size_t>(first + column)];
}

// The inverse of stringOffset: finds the cell that holds a text offset, with the row counted from
// the line's first one. For "a", a wide character and "b" the starts are {0, 1, 2, 2}; offset 2
// gives the last cell, "b", and not the right half that shares its start.
std::optional<SearchEngine::CellSpan> SearchEngine::cellAt(const SearchLineText& line,
                                                           std::int32_t offset) const {
    if (offset < 0 || offset >= static_cast<std::int32_t>(line.text.size())) {
        return std::nullopt;
    }
    // Rows without text share their offset with the next row; the text is that row's.
    const auto rowIt = std::upper_bound(line.lineOffsets.begin(), line.lineOffsets.end(), offset);
    const auto k = static_cast<std::int32_t>(rowIt - line.lineOffsets.begin()) - 1;
    const auto begin = line.cellStarts.begin() + line.rowCells[static_cast<std::size_t>(k)];
    const auto end = line.cellStarts.begin() + line.rowCells[static_cast<std::size_t>(k) + 1];
    // Cells that add no text hold the next cell's start: the last cell starting at or before
    // the offset is the one that holds it.
    const auto it = std::upper_bound(begin, end, offset);
    // The row has no cells, or its first one starts after the offset.
    if (it == begin) {
        return std::nullopt;
    }
    const std::int32_t start = *(it - 1);
    const std::int32_t after = it == end ? line.rowEnd(k) : *it;
    return CellSpan{k, static_cast<std::int32_t>(it - 1 - begin), start, after};
}

// Accepts a text range only if it begins where a cell's text begins and ends where a cell's text
// ends, then measures it in cells across rows. searchLine also uses it as the filter for candidate
// matches.
std::optional<SearchResult> SearchEngine::resultFor(const SearchLineText& line, std::int64_t row,
                                                    std::int32_t start, std::int32_t end,
                                                    std::string term) const {
    if (end <= start) {
        return std::nullopt;
    }
    const auto first = cellAt(line, start);
    // `end` is exclusive, so the last cell is the one holding `end - 1`; the check above keeps
    // that offset inside the range.
    const auto last = cellAt(line, end - 1);
    if (!first || !last || first->start != start || last->end != end) {
        return std::nullopt; // part of a cell's text
    }
    // `last->row` counts from the line's first row, so `row` is added. The width makes a match
    // ending in a wide character cover both halves.
    const BufferLinePtr& lastLine = terminal_.buffer().lines().peekLine(row + last->row);
    const int width = lastLine != nullptr ? std::max<int>(1, lastLine->cell(last->col).width) : 1;
    const std::int64_t cols = std::max<std::int64_t>(terminal_.cols(), 1);
    const std::int64_t endCol = last->col + width;
    // The size counts cells across row breaks. With 80 columns, a match from column 78 to column 1
    // of the next row has an end column of 2 and a size of 2 + 80 - 78 = 4.
    return SearchResult{std::move(term), first->col, row + first->row,
                        endCol + (last->row - first->row) * cols - first->col};
}

// Searches the one logical line that `position` belongs to and changes `position` on the way to
// its first row, so callers pass a copy unless they want the moved value. Forward, it climbs to
// the first row at once. Backward, it only adds a row's width to the column and returns nothing,
// leaving it to the caller to come back with the row above; the text is searched when the first
// row is reached.
std::optional<SearchResult> SearchEngine::searchLine(SearchQuery& query, Position& position,
                                                     bool backward) {
    const std::int64_t count = terminal_.buffer().lines().count();
    const std::int64_t cols = terminal_.cols();
    while (true) {
        if (position.row < 0 || position.row >= count) {
            return std::nullopt;
        }
        if (!continuesAbove(position.row)) {
            break;
        }
        // The carried column keeps the place in the line. With 80 columns and a line on rows 4 to
        // 6, a start at column 10 of row 6 becomes 90, then 170, and row 4 is searched back from
        // column 170, the same cell.
        if (backward) {
            position.col += cols;
            return std::nullopt;
        }
        position = {position.col + cols, position.row - 1};
    }
    SearchLineText& line = lineCache_.line(position.row);
    const std::int32_t from =
        std::min(stringOffset(line, position.col), static_cast<std::int32_t>(line.text.size()));
    const std::int64_t row = position.row;
    // The filter rejects ranges that cut through a cell's text; the empty term is enough because
    // only the presence of a result matters here.
    const auto range = query.find(line, from, backward, [&](TextRange r) {
        return resultFor(line, row, r.start, r.end, {}).has_value();
    });
    if (!range) {
        return std::nullopt;
    }
    if (query.wholeWord() && !isWholeWord(range->start, line.text, range->end - range->start)) {
        return std::nullopt; // later occurrences in this line are not tried
    }
    // An expression reports the text it matched, a plain search the term as it was given.
    return resultFor(line, row, range->start, range->end,
                     query.regex() ? query.matchedText(line, *range) : query.term());
}

std::optional<SearchResult>
SearchEngine::searchForward(std::string_view term, const std::optional<SearchOptions>& options,
                            const std::optional<std::string>& previousTerm,
                            const std::optional<SearchSelection>& lastSelection) {
    const auto query = prepare(term, options);
    if (query == nullptr) {
        return std::nullopt;
    }
    lineCache_.refresh();
    Position start;
    if (lastSelection) {
        // Repeating the same term steps past the last match. A changed term starts at the match's
        // beginning, so going from "ab" to "abc" can match again in the same place.
        const bool stepping = previousTerm && *previousTerm == term;
        start = stepping ? lastSelection->end : lastSelection->start;
    }
    Position position = start;
    if (auto found = searchLine(*query, position, false)) {
        return found;
    }
    const std::int64_t count = terminal_.buffer().lines().count();
    // Each row gets its own position because searchLine moves it. For a continuation row the climb
    // adds the widths above, so the search begins at that row and not at the line's start.
    const auto fromRow = [&](std::int64_t row) {
        Position p{0, row};
        return searchLine(*query, p, false);
    };
    // The order is the rows below the start, then the rows above it from the top, which gives the
    // wrap-around.
    for (std::int64_t row = start.row + 1; row < count; ++row) {
        if (auto found = fromRow(row)) {
            return found;
        }
    }
    for (std::int64_t row = 0; row < start.row && row < count; ++row) {
        if (auto found = fromRow(row)) {
            return found;
        }
    }
    // Last comes the selection's own row from column 0, which covers matches before the start
    // column and lets a lone match be found again.
    if (lastSelection) {
        return fromRow(lastSelection->start.row);
    }
    return std::nullopt;
}

std::optional<SearchResult>
SearchEngine::searchBackward(std::string_view term, const std::optional<SearchOptions>& options,
                             const std::optional<std::string>& previousTerm,
                             const std::optional<SearchSelection>& lastSelection) {
    const auto query = prepare(term, options);
    if (query == nullptr) {
        return std::nullopt;
    }
    lineCache_.refresh();
    const std::int64_t last = terminal_.buffer().lines().count() - 1;
    const std::int64_t cols = terminal_.cols();
    // One past the last column of the last row, so matches up to the very end of the buffer count.
    Position position{cols, last};
    if (lastSelection) {
        if (previousTerm && *previousTerm == term) {
            position = lastSelection->start;
        } else {
            // A changed term is first tried forward from the old match, to stay in place while the
            // term grows. The copy keeps this try from moving the position of the backward walk.
            Position here = lastSelection->start;
            if (auto found = searchLine(*query, here, false)) {
                return found;
            }
            position = lastSelection->end;
        }
    }
    // Kept apart because atRow overwrites `position.row`, and the wrap-around still needs the
    // first row.
    const std::int64_t startRow = position.row;
    if (auto found = searchLine(*query, position, true)) {
        return found;
    }
    // Rows after the first are searched from their ends, so the column must be at least a full
    // width, but a larger one carried from a continuation row must survive. It is not lowered
    // later: stringOffset maps any excess to the end of the line.
    position.col = std::max(position.col, cols);
    const auto atRow = [&](std::int64_t row) {
        position.row = row;
        return searchLine(*query, position, true);
    };
    // The selection may lie below the end of a buffer that has become shorter. With a start row of
    // 900 and a last row of 499, the walk begins at row 499.
    for (std::int64_t row = std::min(startRow, last + 1) - 1; row >= 0; --row) {
        if (auto found = atRow(row)) {
            return found;
        }
    }
    if (startRow < last) {
        for (std::int64_t row = last; row >= startRow; --row) {
            if (auto found = atRow(row)) {
                return found;
            }
        }
    }
    return std::nullopt;
}

} // namespace brisel
