#pragma once

// Finding a term in the active buffer, scrollback included: the next or previous match from
// where the user is, with wrap-around, or every match from the top. Terms are plain text
// (canonically equivalent text matches) or ICU regular expressions, with or without case, and
// optionally whole words only.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <terminal/emulator/search_engine.h>
#include <terminal/emulator/search_line_cache.h>

namespace brisel {

class Terminal;

/// The term and options of the last search.
struct SearchState {
    std::optional<std::string> cachedSearchTerm;
    std::optional<SearchOptions> lastSearchOptions;
};

/// Thread: the terminal's; it must not outlive its terminal. Drop the cache
/// (`invalidateCache`) before the terminal's text changes.
class SearchService {
public:
    explicit SearchService(const Terminal& terminal, SearchClock clock = steadySearchClock());
    SearchService(const SearchService&) = delete;
    SearchService& operator=(const SearchService&) = delete;

    /// The match after the last one (or after `lastSelection`), wrapping around.
    std::optional<SearchResult> findNext(std::string_view term, const SearchOptions& options);
    std::optional<SearchResult> findPrevious(std::string_view term, const SearchOptions& options);
    /// At most `maximum` matches in buffer order from the top, without wrap-around; the
    /// remembered state stays as it was.
    std::vector<SearchResult> findAll(std::string_view term, const SearchOptions& options,
                                      std::size_t maximum);
    /// Drops the cached lines, the last selection and the last result; term and options stay.
    void invalidateCache();
    /// The same, and forgets the term and options.
    void reset();

    const SearchState& state() const { return state_; }
    const SearchLineCache& lineCache() const { return lineCache_; }
    /// Where the next search continues from.
    const std::optional<SearchSelection>& lastSelection() const { return lastSelection_; }
    void setLastSelection(std::optional<SearchSelection> selection) { lastSelection_ = selection; }
    const std::optional<SearchResult>& lastResult() const { return lastResult_; }

    /// The cell after a match, counting its cells on in reading order with rows of `cols`
    /// cells; its own start when it has no cells.
    static Position endOf(const SearchResult& result, std::int64_t cols);

private:
    enum class Direction : bool { forward, backward };
    std::optional<SearchResult> runFind(std::string_view term, const SearchOptions& options,
                                        Direction direction);

    const Terminal& terminal_;
    SearchState state_;
    SearchLineCache lineCache_;
    SearchEngine engine_;
    std::optional<SearchSelection> lastSelection_;
    std::optional<SearchResult> lastResult_;
};

} // namespace brisel
