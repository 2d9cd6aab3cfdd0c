// Link lookups: explicit OSC 8 links from the cells' payload atoms, implicit links found by
// the link pattern in the logical line around a cell.
#include <algorithm>
#include <map>

#include <terminal/emulator/terminal.h>

#include "link_rows.h"

namespace brisel {

// Screen rows count from the top of the display, so the scroll offset is added before clamping.
// Positions outside the buffer move to the nearest cell; only an empty buffer gives none.
std::optional<Position> Terminal::clampLookupPosition(std::int64_t col, std::int64_t row,
                                                      LookupRow origin) const {
    if (origin == LookupRow::screen) {
        row += buffer_->yDisp();
    }
    const std::int64_t count = buffer_->lines().count();
    if (count == 0) {
        return std::nullopt;
    }
    return Position{std::clamp<std::int64_t>(col, 0, cols_ - 1),
                    std::clamp<std::int64_t>(row, 0, count - 1)};
}

// An explicit link wins over the pattern. If the cell has a payload without a usable URI, the
// implicit search still gets its turn when the mode allows it.
std::optional<LinkMatch> Terminal::linkAt(LinkLookupLocation location, LinkLookupMode mode) {
    const auto position = clampLookupPosition(location.position.col, location.position.row,
                                              location.origin == LinkLookupLocation::Origin::screen
                                                  ? LookupRow::screen
                                                  : LookupRow::buffer);
    if (!position) {
        return std::nullopt;
    }
    if (auto link = explicitLinkMatch(position->col, position->row)) {
        return link;
    }
    if (mode == LinkLookupMode::explicitAndImplicit) {
        return linkMatch(position->col, position->row);
    }
    return std::nullopt;
}

// Only the first semicolon separates the parameters from the URI, so later ones stay in it:
// "id=a;x;y" gives "x;y". The result can be empty, which the caller has to check.
std::optional<std::string> Terminal::hyperlinkURI(std::string_view payload) {
    const std::size_t separator = payload.find(';');
    if (separator == std::string_view::npos) {
        return std::nullopt;
    }
    return std::string(payload.substr(separator + 1));
}

std::optional<std::uint16_t> Terminal::hyperlinkAtomAt(std::int64_t col, std::int64_t row) {
    if (row < 0 || row >= buffer_->lines().count()) {
        return std::nullopt;
    }
    const BufferLine& line = buffer_->lineAt(row);
    const std::int64_t width = std::min<std::int64_t>(line.dataSize(), cols_);
    if (width == 0) {
        return std::nullopt;
    }
    const int c = static_cast<int>(std::clamp<std::int64_t>(col, 0, width - 1));
    const CharData& cell = line.cell(c);
    if (cell.payload.code != 0) {
        return cell.payload.code;
    }
    // The right half of a wide character may carry no atom of its own. Taking the one on its left
    // keeps both columns in the same link.
    if (cell.code == 0 && c > 0 && line.cell(c - 1).width == 2 &&
        line.cell(c - 1).payload.code != 0) {
        return line.cell(c - 1).payload.code;
    }
    return std::nullopt;
}

// The range grows from the cell in both directions while neighbours carry the same atom, and it
// stays within this row. With one atom on columns 3 to 6, a lookup at 5 gives first 3 and last 7,
// the end being exclusive.
std::optional<LinkMatch> Terminal::explicitLinkMatch(std::int64_t col, std::int64_t row) {
    const auto atom = hyperlinkAtomAt(col, row);
    if (!atom) {
        return std::nullopt;
    }
    const BufferLine& line = buffer_->lineAt(row);
    const std::int64_t end = std::min<std::int64_t>(line.dataSize(), cols_);
    // The atom lookup clamps the column in the same way, and it has already ruled out a row
    // without cells, so the upper limit here is at least 0.
    col = std::clamp<std::int64_t>(col, 0, end - 1);
    std::int64_t first = col;
    while (first > 0 && hyperlinkAtomAt(first - 1, row) == atom) {
        --first;
    }
    std::int64_t last = col;
    while (last < end && hyperlinkAtomAt(last, row) == atom) {
        ++last;
    }
    if (last <= first) {
        return std::nullopt;
    }
    const auto payloadText = [&](std::int64_t c) -> std::optional<std::string> {
        const int index = static_cast<int>(std::clamp<std::int64_t>(c, 0, line.dataSize() - 1));
        return line.cell(index).payloadValue();
    };
    auto text = payloadText(col);
    // On the right half of a wide character the atom may have come from the left cell, so the
    // payload is looked for there too.
    if (!text) {
        text = payloadText(col - 1);
    }
    if (!text) {
        return std::nullopt;
    }
    auto uri = hyperlinkURI(*text);
    // An empty URI names nothing to open.
    if (!uri || uri->empty()) {
        return std::nullopt;
    }
    const ColumnRange range{first, last};
    return LinkMatch{std::move(*uri), row, range, true, {{row, range}}};
}

// Goes through the matches in order and returns the first that covers the cell and passes the
// checks. The result can span several rows, while its main range covers just the looked-up row.
std::optional<LinkMatch> Terminal::linkMatch(std::int64_t col, std::int64_t row) {
    links::LinkRows linkRows(*this);
    const auto context = linkRows.implicitLinkContext(col, row);
    if (!context || !linkDetector_.isAvailable()) {
        return std::nullopt;
    }
    const std::size_t characters = context->cells.size();
    for (const LinkDetector::Match& m : linkDetector_.matches(context->text)) {
        if (m.end <= m.start) {
            continue;
        }
        const auto first = context->characterAt(m.start);
        const auto end = context->characterAt(m.end);
        // An offset inside a cell's character has no cell boundary to map to, for instance when a
        // match ends before a combining mark.
        if (!first || !end) {
            continue;
        }
        // The same rule applies in the soft-wrap test, so rows are not joined for a match that
        // would be refused here.
        if (m.start > 0 && context->text[static_cast<std::size_t>(m.start) - 1] == u'$') {
            continue;
        }
        // A match that runs into a part of the line that was not read may be cut short.
        if ((context->cutAbove && *first == 0) || (context->cutBelow && *end == characters)) {
            continue;
        }
        std::map<std::int64_t, ColumnRange> spans;
        bool hit = false;
        for (std::size_t i = *first; i < std::min(*end, characters); ++i) {
            const ImplicitLinkCellRef& ref = context->cells[i];
            // Each row gets one range, opened by its first cell and widened by the rest. A match
            // on columns 70 to 79 of row 4 and 2 to 9 of row 5 gives 70 ..< 80 and 2 ..< 10,
            // leaving the indentation out.
            auto [it, inserted] =
                spans.try_emplace(ref.row, ColumnRange{ref.col, ref.col + ref.width});
            if (!inserted) {
                it->second.lowerBound = std::min(it->second.lowerBound, ref.col);
                it->second.upperBound = std::max(it->second.upperBound, ref.col + ref.width);
            }
            // The whole width of the cell counts, so both columns of a wide character hit.
            if (ref.row == row && context->lookupColumn >= ref.col &&
                context->lookupColumn <= ref.col + ref.width - 1) {
                hit = true;
            }
        }
        const auto onRow = spans.find(row);
        if (!hit || onRow == spans.end() || onRow->second.isEmpty()) {
            continue;
        }
        LinkMatch match;
        // The slice comes from the joined text, so a link broken over rows is returned in one
        // piece, without line breaks or indentation.
        match.text = links::utf8Of(std::u16string_view(context->text)
                                       .substr(static_cast<std::size_t>(m.start),
                                               static_cast<std::size_t>(m.end - m.start)));
        match.row = row;
        match.range = onRow->second;
        match.isExplicit = false;
        // The map is ordered by row, which puts the ranges in order from top to bottom.
        for (const auto& [r, range] : spans) {
            match.rowRanges.push_back({r, range});
        }
        return match;
    }
    return std::nullopt;
}

} // namespace brisel
