/*
 * Builds the text that link lookups search, with a cell reference for each character so that a
 * match can be mapped back to columns. implicitLinkContext gathers the rows around a cell, first
 * by their wrapped flags and, when those join nothing, by softWrapRowRange. That range grows
 * through rowsJoinForLink, which checks the edges of two neighbouring rows and then runs the link
 * pattern over their joined text. Junction results stay in the object, so it must not be used
 * after the buffer's rows change.
 */
#include "link_rows.h"

#include <algorithm>

#include <unicode/uchar.h>

namespace brisel::links {
namespace {

// The soft-wrap test reads at most this many cells on each side of a row junction.
constexpr std::int64_t junctionCells = 96;

// Only the first scalar counts, so a blank with a combining mark is still whitespace. An empty
// string is not.
bool isWhitespace(const std::u32string& character) {
    return !character.empty() &&
           u_hasBinaryProperty(static_cast<UChar32>(character[0]), UCHAR_WHITE_SPACE) != 0;
}

// A cell can hold several scalars, and one that is not a link character fails the whole cell. An
// empty string passes.
bool allLinkCharacters(const std::u32string& character) {
    return std::all_of(character.begin(), character.end(), LinkDetector::isLinkCharacter);
}

} // namespace

// The binary search relies on unitStarts being ascending. With characters of 1, 2 and 1 units the
// starts are 0, 1, 3: offset 3 gives character 2, offset 4 gives the count 3, and offset 2 lies
// inside a character and gives none.
std::optional<std::size_t> LogicalLineText::characterAt(std::int32_t unit) const {
    // Tested before the search because unitStarts has no entry for the end, yet a match that
    // reaches the end of the text needs an answer.
    if (unit == static_cast<std::int32_t>(text.size())) {
        return unitStarts.size();
    }
    const auto it = std::lower_bound(unitStarts.begin(), unitStarts.end(), unit);
    if (it == unitStarts.end() || *it != unit) {
        return std::nullopt;
    }
    return static_cast<std::size_t>(it - unitStarts.begin());
}

void appendUtf16(std::u16string& out, const std::u32string& character) {
    for (const char32_t c : character) {
        // Above U+FFFF a scalar takes a surrogate pair. For U+1F600 the remainder is 0xF600, whose
        // top bits 0x3D give 0xD83D and whose low ten bits 0x200 give 0xDE00.
        if (c >= 0x10000) {
            out.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(c));
        }
    }
}

std::string utf8Of(std::u16string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        // The bounds check comes before the look at the next unit, so a high surrogate at the end
        // of the text is handled alone. A pair is consumed as one scalar, hence the extra step of
        // i.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        }
        appendUtf8(out, isValidScalar(c) ? c : U'\uFFFD');
    }
    return out;
}

// The context radius is in cells, so it is divided by the width and rounded up: a radius of 200 at
// 80 columns would give 279 / 80 = 3 rows. At least one row is allowed however wide the terminal
// is.
LinkRows::LinkRows(Terminal& t)
    : terminal(t), buffer(*t.buffer_), cols(t.cols()),
      rowsAway(std::max<std::int64_t>(1, (Terminal::linkContextRadius + t.cols() - 1) / t.cols())) {
}

std::int64_t LinkRows::usableWidth(std::int64_t row) {
    return std::min<std::int64_t>(line(row).dataSize(), cols);
}

std::int64_t LinkRows::contentLimit(std::int64_t row) {
    return std::min<std::int64_t>(line(row).contentEnd(), usableWidth(row));
}

// A wide character fills two cells: the left one has width 2 and the right one has code 0. An
// empty cell with anything else on its left is a real blank, and column 0 has no left neighbour to
// belong to.
bool LinkRows::isContinuationCell(std::int64_t row, std::int64_t col) {
    const BufferLine& l = line(row);
    return col > 0 && col < l.dataSize() && l.cell(static_cast<int>(col)).code == 0 &&
           l.cell(static_cast<int>(col - 1)).width == 2;
}

std::u32string LinkRows::textCharacter(const CharData& cell) const {
    if (cell.code == 0) {
        return U" ";
    }
    return terminal.characterForCode(cell.code);
}

std::u32string LinkRows::shownCharacter(std::int64_t row, std::int64_t col) {
    const BufferLine& l = line(row);
    const CharData& cell = l.cell(static_cast<int>(col));
    // The right half reports the wide character rather than a blank, so content bounds include
    // both of its columns: one in columns 78 and 79 gives a last column of 79.
    if (cell.code == 0 && isContinuationCell(row, col)) {
        return textCharacter(l.cell(static_cast<int>(col - 1)));
    }
    return textCharacter(cell);
}

std::u16string LinkRows::rowText(std::int64_t row, std::int64_t first, std::int64_t last) {
    std::u16string out;
    const BufferLine& l = line(row);
    const std::int64_t end = std::min<std::int64_t>(l.dataSize(), last);
    for (std::int64_t col = std::max<std::int64_t>(0, first); col < end; ++col) {
        // Taking the right half as a blank would put a space after each wide character and break a
        // match there.
        if (isContinuationCell(row, col)) {
            continue;
        }
        appendUtf16(out, textCharacter(l.cell(static_cast<int>(col))));
    }
    return out;
}

std::optional<LinkRows::Bounds> LinkRows::rowContentBounds(std::int64_t row) {
    const std::int64_t end = contentLimit(row);
    std::optional<Bounds> bounds;
    for (std::int64_t col = 0; col < end; ++col) {
        std::u32string character = shownCharacter(row, col);
        if (isWhitespace(character)) {
            continue;
        }
        // The first visible character fills both ends, so a row with just one has equal bounds.
        // Later ones move only the last end, and a blank row leaves the result empty.
        if (!bounds) {
            bounds = Bounds{col, col, character, character};
        }
        bounds->last = col;
        bounds->lastCharacter = std::move(character);
    }
    return bounds;
}

// Trailing blanks of the upper row and the indentation of the lower one are left out, because the
// texts run from one content bound to the other. The junction is counted in UTF-16 units, as match
// offsets are. With a tail of 11 units and a head of 8, a match from 0 to 19 spans the rows, but
// one from 0 to 11 or from 11 to 19 does not.
bool LinkRows::linkSpansRowBoundary(std::int64_t upper, const Bounds& upperBounds,
                                    const Bounds& lowerBounds) {
    const std::int64_t l = upperBounds.last;
    const std::u16string tail =
        rowText(upper, std::max<std::int64_t>(0, l + 1 - junctionCells), l + 1);
    const std::int64_t lower = upper + 1;
    const std::int64_t f = lowerBounds.first;
    const std::int64_t e = std::min<std::int64_t>(line(lower).contentEnd(), cols);
    if (f >= e) {
        return false;
    }
    const std::u16string head = rowText(lower, f, std::min(f + junctionCells, e));
    if (tail.empty() || head.empty()) {
        return false;
    }
    const std::u16string joined = tail + head;
    const auto junction = static_cast<std::int32_t>(tail.size());
    for (const LinkDetector::Match& m : terminal.linkDetector_.matches(joined)) {
        if (m.start < junction && m.end > junction &&
            (m.start == 0 || joined[static_cast<std::size_t>(m.start) - 1] != u'$')) {
            return true;
        }
    }
    return false;
}

bool LinkRows::rowsJoinForLink(std::int64_t upper) {
    const auto known = junctions.find(upper);
    if (known != junctions.end()) {
        return known->second;
    }
    const bool joins = testRowsJoin(upper);
    junctions.emplace(upper, joins);
    return joins;
}

bool LinkRows::testRowsJoin(std::int64_t upper) {
    if (!hasRow(upper) || !hasRow(upper + 1)) {
        return false;
    }
    const auto a = rowContentBounds(upper);
    if (!a) {
        return false;
    }
    const auto b = rowContentBounds(upper + 1);
    if (!b) {
        return false;
    }
    // The upper row must reach close to the right edge, within a fifth of the width but never less
    // than 2 columns. At 80 columns its last character must be at column 64 or beyond; at 10
    // columns, at 8 or beyond.
    const std::int64_t fifth = cols / 5;
    const std::int64_t reach = fifth >= 3 ? fifth : 2;
    if (a->last < cols - reach) {
        return false;
    }
    if (!allLinkCharacters(a->lastCharacter) || !allLinkCharacters(b->firstCharacter)) {
        return false;
    }
    return linkSpansRowBoundary(upper, *a, *b);
}

RowSpan LinkRows::softWrapRowRange(std::int64_t row) {
    RowSpan span{row, row, false, false};
    while (span.first > 0 && rowsJoinForLink(span.first - 1)) {
        // The limit is checked only after the next junction has joined, so a cut flag means the
        // line really goes on. With a limit of 3 and row 10, the walk stops at row 7 and sets the
        // flag if row 6 joins it.
        if (row - span.first >= rowsAway) {
            span.cutAbove = true;
            break;
        }
        --span.first;
    }
    while (hasRow(span.last + 1) && rowsJoinForLink(span.last)) {
        if (span.last - row >= rowsAway) {
            span.cutBelow = true;
            break;
        }
        ++span.last;
    }
    return span;
}

bool LinkRows::continuesPreviousRow(std::int64_t row, std::int64_t firstRow) {
    return row > firstRow && (line(row).isWrapped() || rowsJoinForLink(row - 1));
}

std::optional<LogicalLineText> LinkRows::implicitLinkContext(std::int64_t col, std::int64_t row) {
    if (!hasRow(row)) {
        return std::nullopt;
    }
    const std::int64_t width = usableWidth(row);
    if (width < 1) {
        return std::nullopt;
    }
    LogicalLineText context;
    context.lookupColumn = std::clamp<std::int64_t>(col, 0, width - 1);
    // Only the left half of a wide character gets a cell reference, so the lookup column has to
    // move there to be found.
    if (isContinuationCell(row, context.lookupColumn)) {
        --context.lookupColumn;
    }

    RowSpan span{row, row, false, false};
    while (span.first > 0 && line(span.first).isWrapped()) {
        if (row - span.first >= rowsAway) {
            span.cutAbove = true;
            break;
        }
        --span.first;
    }
    while (hasRow(span.last + 1) && line(span.last + 1).isWrapped()) {
        if (span.last - row >= rowsAway) {
            span.cutBelow = true;
            break;
        }
        ++span.last;
    }
    // Rows that the terminal wrapped itself take precedence over the soft-wrap test. No cut flag
    // is lost here: the limit is at least one row, so a cut implies that the span has already
    // grown.
    if (span.first == row && span.last == row) {
        span = softWrapRowRange(row);
    }
    context.cutAbove = span.cutAbove;
    context.cutBelow = span.cutBelow;

    bool hit = false;
    for (std::int64_t r = span.first; r <= span.last; ++r) {
        const std::int64_t end = contentLimit(r);
        if (end <= 0) {
            continue;
        }
        std::int64_t start = 0;
        // Leading blanks of a continuing row would split the link, so they are dropped. The first
        // row keeps its own, since nothing precedes it.
        if (continuesPreviousRow(r, span.first)) {
            while (start < end && isWhitespace(shownCharacter(r, start))) {
                ++start;
            }
            if (start >= end) {
                continue;
            }
        }
        // A lookup in dropped indentation or past the content end is not on the text, and the
        // whole context is then refused.
        if (r == row && start <= context.lookupColumn && context.lookupColumn < end) {
            hit = true;
        }
        const BufferLine& l = line(r);
        for (std::int64_t c = start; c < end; ++c) {
            if (isContinuationCell(r, c)) {
                continue;
            }
            const CharData& cell = l.cell(static_cast<int>(c));
            // The offset is taken before the text grows, so it marks the character's start. One
            // entry goes into unitStarts and one into cells for each character, which keeps their
            // indexes equal.
            context.unitStarts.push_back(static_cast<std::int32_t>(context.text.size()));
            appendUtf16(context.text, textCharacter(cell));
            context.cells.push_back({r, c, std::max<std::int64_t>(1, cell.width)});
        }
    }
    if (context.text.empty() || context.cells.empty() || !hit) {
        return std::nullopt;
    }
    return context;
}

} // namespace brisel::links
