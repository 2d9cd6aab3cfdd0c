// The search entry point: remembered term, options, last match and the range it covers.
#include <algorithm>

#include <terminal/emulator/search_service.h>
#include <terminal/emulator/terminal.h>

#include "search_query.h"

namespace brisel {

// The engine works on this service's own line cache, so a refresh or an invalidation here also
// holds for the engine's searches.
SearchService::SearchService(const Terminal& terminal, SearchClock clock)
    : terminal_(terminal), lineCache_(terminal, std::move(clock)), engine_(terminal, lineCache_) {}

// The first cell after the match, found by counting cells from the top of the buffer. With 80
// columns, column 78 of row 5 and size 4 give 482, so column 2 of row 6. A match that ends at the
// last column gives column 0 of the next row.
Position SearchService::endOf(const SearchResult& result, std::int64_t cols) {
    if (result.size <= 0) {
        return {result.col, result.row};
    }
    const std::int64_t w = std::max<std::int64_t>(cols, 1);
    const std::int64_t p = result.row * w + result.col + result.size;
    return {p % w, p / w};
}

std::optional<SearchResult> SearchService::findNext(std::string_view term,
                                                    const SearchOptions& options) {
    return runFind(term, options, Direction::forward);
}

std::optional<SearchResult> SearchService::findPrevious(std::string_view term,
                                                        const SearchOptions& options) {
    return runFind(term, options, Direction::backward);
}

std::optional<SearchResult>
SearchService::runFind(std::string_view term, const SearchOptions& options, Direction direction) {
    // An empty term ends the search session: result, selection, remembered term and options all
    // go.
    if (term.empty()) {
        lastResult_.reset();
        lastSelection_.reset();
        state_ = {};
        return std::nullopt;
    }
    state_.lastSearchOptions = options;
    auto result =
        direction == Direction::forward
            ? engine_.searchForward(term, options, state_.cachedSearchTerm, lastSelection_)
            : engine_.searchBackward(term, options, state_.cachedSearchTerm, lastSelection_);
    // Stored only after the search, because the engine compares the new term with the previous one
    // to decide whether to step on or stay in place.
    state_.cachedSearchTerm = std::string(term);
    lastResult_ = result;
    if (result) {
        lastSelection_ =
            SearchSelection{{result->col, result->row}, endOf(*result, terminal_.cols())};
    } else {
        // Without a match there is no selection to step from, so the next search starts afresh.
        lastSelection_.reset();
    }
    return result;
}

// Collects matches from the top down without wrapping, up to `maximum`, and leaves the remembered
// term and selection alone, so stepping with findNext goes on undisturbed.
std::vector<SearchResult>
SearchService::findAll(std::string_view term, const SearchOptions& options, std::size_t maximum) {
    std::vector<SearchResult> results;
    const auto query = engine_.prepare(term, options);
    if (query == nullptr) {
        return results;
    }
    lineCache_.refresh();
    const std::int64_t count = terminal_.buffer().lines().count();
    const std::int64_t w = std::max<std::int64_t>(terminal_.cols(), 1);
    // From the position, else from column 0 of each later row.
    const auto searchFrom = [&](Position start) {
        Position position = start;
        auto found = engine_.searchLine(*query, position, false);
        // A continuation row is searched from its own first column, as searchLine climbs to the
        // line's start with the matching offset.
        for (std::int64_t row = start.row + 1; !found && row < count; ++row) {
            position = {0, row};
            found = engine_.searchLine(*query, position, false);
        }
        return found;
    };
    auto found = searchFrom({0, 0});
    while (found && results.size() < maximum) {
        // The same cell twice in a row means the search no longer advances, so the loop ends.
        if (!results.empty() && results.back().col == found->col &&
            results.back().row == found->row) {
            break;
        }
        results.push_back(*found);
        // Goes on at the first cell after the match, at least one cell further even for a size of
        // 0. The division then splits the cell count into row and column, as in endOf.
        const std::int64_t p = found->row * w + found->col + std::max<std::int64_t>(found->size, 1);
        lineCache_.refresh();
        found = searchFrom({p % w, p / w});
    }
    return results;
}

// The selection and the last result hold row numbers, so they go together with the cached lines.
// The remembered term and options stay; reset() clears those as well.
void SearchService::invalidateCache() {
    lineCache_.invalidate();
    lastSelection_.reset();
    lastResult_.reset();
}

void SearchService::reset() {
    invalidateCache();
    state_ = {};
}

} // namespace brisel
