// Feeds arbitrary bytes to a small terminal (wrapped rows, wide characters, graphemes), then
// searches the screen for a term taken from the input's first line, plain and as an
// expression, every way the find commands do. Each match must lie on the buffer's cells and
// cover at least one; the walk must end.
#include <string>

#include <terminal/emulator/search_service.h>
#include <terminal/emulator/terminal.h>

#include "broken_rule.h"
#include "screen_invariants.h"
#include "silent_delegate.h"

namespace {

[[noreturn]] void broken(const char* what, long a, long b) {
    fuzzing::broken("search answer", what, a, b);
}

void checkMatch(const brisel::Terminal& t, const std::optional<brisel::SearchResult>& match) {
    if (!match) {
        return;
    }
    const std::int64_t count = t.buffer().lines().count();
    if (match->row < 0 || match->row >= count || match->col < 0 || match->col >= t.cols()) {
        broken("match outside the buffer", static_cast<long>(match->col),
               static_cast<long>(match->row));
    }
    if (match->size < 1 || match->row * t.cols() + match->col + match->size > count * t.cols()) {
        broken("match size", static_cast<long>(match->size), static_cast<long>(match->row));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::size_t split = input.find('\n');
    const std::string term =
        split == std::string::npos ? input.substr(0, 8) : input.substr(0, split);
    fuzzing::SilentTerminal silent({.cols = 20, .rows = 6, .scrollback = 20});
    brisel::Terminal& t = silent.terminal();
    t.feed(brisel::ByteSpan(data, size));
    fuzzing::checkScreenInvariants(t);

    brisel::SearchService search(t);
    for (const bool regex : {false, true}) {
        for (const bool caseSensitive : {false, true}) {
            const brisel::SearchOptions o{caseSensitive, regex, !caseSensitive};
            for (int step = 0; step < 3; ++step) {
                checkMatch(t, search.findNext(term, o));
            }
            checkMatch(t, search.findPrevious(term, o));
            search.setLastSelection(brisel::SearchSelection{{3, 1}, {1, 0}});
            checkMatch(t, search.findPrevious(term.substr(0, 2), o));
            for (const auto& match : search.findAll(term, o, 50)) {
                checkMatch(t, match);
            }
        }
    }
    return 0;
}
