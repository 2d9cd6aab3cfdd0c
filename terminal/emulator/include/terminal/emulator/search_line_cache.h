#pragma once

// The text of the terminal's logical lines, kept between searches. A logical line is a row
// that does not continue the one above, with every wrapped row after it; its text is the rows'
// cells joined, and a table of where each cell's text starts maps text offsets back to cells
// exactly, also where neighbouring cells combine into one grapheme once joined.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace brisel {

class Terminal;

/// Seconds on a monotonic clock.
using SearchClock = std::function<double()>;

/// The platform's monotonic clock in seconds.
SearchClock steadySearchClock();

/// One logical line. Offsets are UTF-16 units of `text`.
struct SearchLineText {
    /// A form of `text` for plain search (canonical decomposition, case-folded when asked),
    /// cut into segments that start where a character starts; `segmentStarts` and
    /// `originalStarts` hold each segment's start in the form and in `text`, with a sentinel
    /// for the ends. An ASCII line's form is `ascii` alone, byte for unit.
    struct Folded {
        std::optional<std::string> ascii;
        std::u16string text;
        std::vector<std::int32_t> segmentStarts;
        std::vector<std::int32_t> originalStarts;
    };

    std::u16string text;
    /// Where each row of the line begins in `text`; the first is 0.
    std::vector<std::int32_t> lineOffsets;
    /// Where each cell's text begins, the rows' cells one after another (`rowCells` gives
    /// where each row's run begins, with a sentinel). A cell that adds no text (the right half
    /// of a wide character, a blank left where a wide character did not fit) holds the start
    /// of the text after it, so a cell's text runs to the next larger start.
    std::vector<std::int32_t> cellStarts;
    std::vector<std::int32_t> rowCells;
    /// Built on the first plain search in each case mode.
    std::optional<Folded> exact;
    std::optional<Folded> caseless;

    std::int32_t rowCount() const { return static_cast<std::int32_t>(lineOffsets.size()); }
    /// Where row k's text ends.
    std::int32_t rowEnd(std::int32_t k) const;
};

/// Thread: the terminal's; it must not outlive its terminal.
class SearchLineCache {
public:
    static constexpr double expirySeconds = 15;

    SearchLineCache(const Terminal& terminal, SearchClock clock)
        : terminal_(terminal), clock_(std::move(clock)) {}

    /// At the start of every search operation: drops the lines when none are held, when the
    /// last search is 15 seconds old or when the line count changed.
    void refresh();
    void invalidate();
    bool holdsLines() const { return linesCache_.has_value(); }
    double lastAccessTimestamp() const { return lastAccessTimestamp_; }

    /// The line that begins at `row`, built and stored on first use.
    SearchLineText& line(std::int64_t row);
    /// The text of the logical line that begins at `row`; trailing empty cells of its last
    /// row cut when `trim` is set. Rows outside the buffer give an empty line.
    SearchLineText buildLine(std::int64_t row, bool trim) const;
    void store(std::int64_t row, SearchLineText line);

private:
    const Terminal& terminal_;
    SearchClock clock_;
    std::optional<std::vector<std::unique_ptr<SearchLineText>>> linesCache_;
    double lastAccessTimestamp_ = 0;
    SearchLineText scratch_;
};

} // namespace brisel
