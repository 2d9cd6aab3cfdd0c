#pragma once

// What a link lookup asks and what it finds: explicit OSC 8 links and links found in the text.

#include <cstdint>
#include <string>
#include <vector>

#include <terminal/model/position.h>

namespace brisel {

/// A half-open range of columns, lowerBound ..< upperBound.
struct ColumnRange {
    std::int64_t lowerBound = 0;
    std::int64_t upperBound = 0;

    bool isEmpty() const { return upperBound <= lowerBound; }
    friend bool operator==(const ColumnRange&, const ColumnRange&) = default;
};

/// Where to look: a buffer row (0 = oldest line of the scrollback) or a row counted from the
/// top visible row.
struct LinkLookupLocation {
    enum class Origin : std::uint8_t { buffer, screen };

    Origin origin = Origin::buffer;
    Position position;

    static LinkLookupLocation buffer(Position p) { return {Origin::buffer, p}; }
    static LinkLookupLocation screen(Position p) { return {Origin::screen, p}; }
    friend bool operator==(const LinkLookupLocation&, const LinkLookupLocation&) = default;
};

enum class LinkLookupMode : std::uint8_t { explicitOnly, explicitAndImplicit };

/// Whether a lookup row counts from the top visible row or is a buffer row.
enum class LookupRow : bool { buffer = false, screen = true };

struct LinkMatch {
    struct RowRange {
        std::int64_t row = 0;
        ColumnRange range;
        friend bool operator==(const RowRange&, const RowRange&) = default;
    };

    /// The URI of an explicit link or the matched text of an implicit one.
    std::string text;
    /// The buffer row looked up, and the columns the link covers on it.
    std::int64_t row = 0;
    ColumnRange range;
    bool isExplicit = false;
    /// Every row the link covers, ascending.
    std::vector<RowRange> rowRanges;

    friend bool operator==(const LinkMatch&, const LinkMatch&) = default;
};

/// The cell that produced one character of a logical line's text; width is at least 1.
struct ImplicitLinkCellRef {
    std::int64_t row = 0;
    std::int64_t col = 0;
    std::int64_t width = 1;
    friend bool operator==(const ImplicitLinkCellRef&, const ImplicitLinkCellRef&) = default;
};

} // namespace brisel
