#pragma once

// One search step inside one logical line, and the walks over all rows with wrap-around.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <terminal/emulator/search_line_cache.h>
#include <terminal/model/position.h>

namespace brisel {

class Terminal;

struct SearchOptions {
    bool caseSensitive = false;
    bool regex = false;
    bool wholeWord = false;
    friend bool operator==(const SearchOptions&, const SearchOptions&) = default;
};

/// A match: its first cell and its length in cells, counted across rows laid end to end.
struct SearchResult {
    /// The term for a plain search, the matched text for a regular expression.
    std::string term;
    std::int64_t col = 0;
    std::int64_t row = 0;
    std::int64_t size = 0;
    friend bool operator==(const SearchResult&, const SearchResult&) = default;
};

/// The cells a match covers (`end` one past the last), or what the user had selected.
struct SearchSelection {
    Position start;
    Position end;
    friend bool operator==(const SearchSelection&, const SearchSelection&) = default;
};

/// A term made ready for one search operation: the regular expression compiled once, the plain
/// term normalized once. A pathological expression is cut off by a work limit and ends as no
/// match.
class SearchQuery;

/// Thread: the terminal's; it must not outlive its terminal or the cache.
class SearchEngine {
public:
    SearchEngine(const Terminal& terminal, SearchLineCache& lineCache);
    ~SearchEngine() = default;
    SearchEngine(const SearchEngine&) = delete;
    SearchEngine& operator=(const SearchEngine&) = delete;

    std::optional<SearchResult> searchForward(std::string_view term,
                                              const std::optional<SearchOptions>& options,
                                              const std::optional<std::string>& previousTerm,
                                              const std::optional<SearchSelection>& lastSelection);
    std::optional<SearchResult> searchBackward(std::string_view term,
                                               const std::optional<SearchOptions>& options,
                                               const std::optional<std::string>& previousTerm,
                                               const std::optional<SearchSelection>& lastSelection);

    /// None when the term is empty; a query that matches nothing when the expression does not
    /// compile.
    std::unique_ptr<SearchQuery> prepare(std::string_view term,
                                         const std::optional<SearchOptions>& options) const;
    /// One match in the logical line of `position`; a continuation row rewrites the position
    /// (forward: to the line's first row, the column counted from there; backward: its column
    /// raised by a row, with no match).
    std::optional<SearchResult> searchLine(SearchQuery& query, Position& position, bool backward);

    /// Whether [m, m + n) of `text` stands between word boundaries.
    static bool isWholeWord(std::int32_t m, std::u16string_view text, std::int32_t n);
    /// The offset in the line's text of `column` cells into the line (a column past the row
    /// continues on the rows the line wraps onto).
    std::int32_t stringOffset(const SearchLineText& line, std::int64_t column) const;
    /// The cell whose text holds `offset` (row relative to the line's first), and the column
    /// after it.
    struct CellSpan {
        std::int32_t row = 0;
        std::int32_t col = 0;
        std::int32_t start = 0;
        std::int32_t end = 0;
    };
    std::optional<CellSpan> cellAt(const SearchLineText& line, std::int32_t offset) const;

private:
    bool continuesAbove(std::int64_t row) const;
    /// The cells of the text range [start, end) of the line at `row`, when it starts and ends
    /// on whole cells.
    std::optional<SearchResult> resultFor(const SearchLineText& line, std::int64_t row,
                                          std::int32_t start, std::int32_t end,
                                          std::string term) const;

    const Terminal& terminal_;
    SearchLineCache& lineCache_;
};

} // namespace brisel
