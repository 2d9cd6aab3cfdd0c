// Finding terms on real screens: wrapped rows, wide characters, cells that combine once
// joined, case, whole words, expressions, the walk's order and wrap-around, all matches, the
// line cache and the selection a match installs.
#include <chrono>
#include <optional>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include <terminal/emulator/search_service.h>
#include <terminal/emulator/selection_service.h>

#include "emulator_harness.h"

namespace brisel::testing {
namespace {

struct SearchScreen {
    explicit SearchScreen(int cols = 20, int rows = 5, int scrollback = 0) {
        TerminalOptions options;
        options.cols = cols;
        options.rows = rows;
        options.scrollback = scrollback;
        terminal = std::make_unique<Terminal>(delegate, std::move(options));
        search.emplace(*terminal, [this] { return now; });
    }
    SearchScreen& feed(std::string_view bytes) {
        terminal->feed(bytes);
        search->invalidateCache();
        return *this;
    }
    /// Writes cells by hand: screen arrangements printing never makes.
    void plant(std::int64_t row, int col, std::u32string cluster, int width) {
        std::int32_t code = 0; // an empty cluster: the right half of a wide character
        if (cluster.size() == 1) {
            code = static_cast<std::int32_t>(cluster[0]);
        } else if (!cluster.empty()) {
            code = terminal->codeForCharacter(cluster);
        }
        CharData cell;
        cell.setValue(code, width);
        TerminalTestAccess::buffer(*terminal).lines().getLine(row).setCell(col, cell);
        search->invalidateCache();
    }
    std::optional<SearchResult> next(std::string_view term, SearchOptions options = {}) {
        return search->findNext(term, options);
    }

    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
    std::unique_ptr<Terminal> terminal;
    double now = 100;
    std::optional<SearchService> search;
};

SearchResult match(std::string term, std::int64_t col, std::int64_t row, std::int64_t size) {
    return {std::move(term), col, row, size};
}

struct FindCase {
    const char* name;
    std::string text; // fed to a 10-column screen
    std::string term;
    SearchOptions options;
    std::optional<SearchResult> expected;
};

// Cases print as their names.
void PrintTo(const FindCase& example, std::ostream* out) {
    *out << example.name;
}

class FirstMatch : public ::testing::TestWithParam<FindCase> {};

TEST_P(FirstMatch, FromTheTop) {
    const FindCase& c = GetParam();
    SearchScreen s(10, 4);
    s.feed(c.text);
    EXPECT_EQ(s.next(c.term, c.options), c.expected);
}

constexpr SearchOptions caseSensitive{true, false, false};
constexpr SearchOptions regex{false, true, false};
constexpr SearchOptions wholeWord{false, false, true};

INSTANTIATE_TEST_SUITE_P(
    Search, FirstMatch,
    ::testing::Values(
        FindCase{"wrappedTerm", "0123456abcdef", "abcdef", {}, match("abcdef", 7, 0, 6)},
        FindCase{"wideCharacterBefore", "漢字x", "x", {}, match("x", 4, 0, 1)},
        FindCase{"wideCharacterInside", "a漢b", "漢b", {}, match("漢b", 1, 0, 3)},
        FindCase{
            "wideCharacterPushedToTheNextRow", "012345678漢z", "漢z", {}, match("漢z", 0, 1, 3)},
        FindCase{"insensitiveByDefault", "xx abc", "ABC", {}, match("ABC", 3, 0, 3)},
        FindCase{"caseSensitive", "xx abc", "ABC", caseSensitive, std::nullopt},
        FindCase{"caseSensitiveSameCase", "xx ABC", "ABC", caseSensitive, match("ABC", 3, 0, 3)},
        FindCase{"wholeWordBeforeFullStop", "a foo.", "foo", wholeWord, match("foo", 2, 0, 3)},
        FindCase{"hyphenEndsAWord", "foo-bar", "foo", wholeWord, match("foo", 0, 0, 3)},
        FindCase{"underscoreJoinsAWord", "foo_bar", "foo", wholeWord, std::nullopt},
        FindCase{"firstOccurrenceDecidesTheLine", "foobar foo", "foo", wholeWord, std::nullopt},
        FindCase{"regexTermIsTheMatchedText", "caaat", "a+", regex, match("aaa", 1, 0, 3)},
        FindCase{"regexCaseInsensitive", "cAAat", "a+", regex, match("AAa", 1, 0, 3)},
        FindCase{"unbalancedRegexFindsNothing", "(a)", "(a", regex, std::nullopt},
        FindCase{"emptyRegexMatchIsNone", "abc", "x*", regex, std::nullopt},
        FindCase{"regexAcrossTheWrap", "0123456abcdef", "c.*e", regex, match("cde", 9, 0, 3)},
        FindCase{"decomposedTermFindsComposed",
                 "x\xc3\xa9y",
                 "e\xcc\x81",
                 {},
                 match("e\xcc\x81", 1, 0, 1)},
        FindCase{"composedTermFindsDecomposed",
                 "xe\xcc\x81y",
                 "\xc3\xa9",
                 {},
                 match("\xc3\xa9", 1, 0, 1)},
        FindCase{"halfACharacterIsNoMatch", "x\xc3\xa9y", "e", {}, std::nullopt},
        FindCase{"foldedSharpS",
                 "Stra\xc3\x9f"
                 "e",
                 "STRASSE",
                 {},
                 match("STRASSE", 0, 0, 6)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SearchCells, CellsThatCombineOnceJoinedKeepTheirOwnColumns) {
    const struct {
        const char* name;
        std::u32string first;
        int firstWidth;
        std::u32string second;
        int secondWidth;
    } cases[] = {
        {"a combining mark in its own cell", U"e", 1, U"\u0301", 1},
        {"two regional indicators", U"\U0001F1FA", 2, U"\U0001F1F8", 2},
        {"a cell ending in a zero-width joiner", U"\U0001F468\u200D", 2, U"\U0001F469", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SearchScreen s(20, 3);
        s.feed("\r\n      abc");
        // The two cells, then "abc" right after them.
        int col = 0;
        s.plant(1, col, c.first, c.firstWidth);
        col += c.firstWidth;
        if (c.firstWidth == 2) {
            s.plant(1, col - 1, U"", 0);
        }
        s.plant(1, col, c.second, c.secondWidth);
        col += c.secondWidth;
        if (c.secondWidth == 2) {
            s.plant(1, col - 1, U"", 0);
        }
        for (const char32_t ch : std::u32string(U"abc")) {
            s.plant(1, col++, std::u32string(1, ch), 1);
        }
        const int abcAt = c.firstWidth + c.secondWidth;
        EXPECT_EQ(s.next("abc"), match("abc", abcAt, 1, 3));
        // Both cells' text together is a match of both cells.
        std::string both;
        for (const char32_t ch : c.first + c.second) {
            appendUtf8(both, ch);
        }
        s.search->reset();
        EXPECT_EQ(s.next(both), match(both, 0, 1, abcAt));
    }
}

TEST(SearchWalk, StepsWrapsAndStartsFromTheSelection) {
    SearchScreen s(20, 4);
    s.feed("foo one\r\nbar foo\r\nfoo");
    // Find next twice steps on; a third time wraps to the top.
    EXPECT_EQ(s.next("foo"), match("foo", 0, 0, 3));
    EXPECT_EQ(s.next("foo"), match("foo", 4, 1, 3));
    EXPECT_EQ(s.next("foo"), match("foo", 0, 2, 3));
    EXPECT_EQ(s.next("foo"), match("foo", 0, 0, 3));
    // A changed term starts at the selection's start, so the match there is found again.
    EXPECT_EQ(s.next("fo"), match("fo", 0, 0, 2));
    // Previous from the first wraps to the last.
    EXPECT_EQ(s.search->findPrevious("fo", {}), match("fo", 0, 2, 2));
    EXPECT_EQ(s.search->findPrevious("fo", {}), match("fo", 4, 1, 2));
    EXPECT_EQ(s.search->state().cachedSearchTerm, "fo");

    // Without a selection, previous starts at the end of the last line.
    s.search->setLastSelection(std::nullopt);
    EXPECT_EQ(s.search->findPrevious("o", {}), match("o", 2, 2, 1));
    // A single match is found again both ways.
    s.search->setLastSelection(std::nullopt);
    EXPECT_EQ(s.next("bar"), match("bar", 0, 1, 3));
    EXPECT_EQ(s.next("bar"), match("bar", 0, 1, 3));
    EXPECT_EQ(s.search->findPrevious("bar", {}), match("bar", 0, 1, 3));

    // Nothing found forgets the last match; an empty term forgets the term as well.
    EXPECT_EQ(s.next("zzz"), std::nullopt);
    EXPECT_FALSE(s.search->lastSelection().has_value());
    EXPECT_FALSE(s.search->lastResult().has_value());
    EXPECT_EQ(s.next(""), std::nullopt);
    EXPECT_FALSE(s.search->state().cachedSearchTerm.has_value());
    EXPECT_FALSE(s.search->state().lastSearchOptions.has_value());
}

TEST(SearchWalk, BackwardOverWrappedLinesFindsTheLastMatch) {
    SearchScreen s(10, 4);
    // One logical line over three rows with "ab" in each row, then a short line.
    s.feed("ab........ab........ab\r\nzz");
    s.search->setLastSelection(std::nullopt);
    EXPECT_EQ(s.search->findPrevious("ab", {}), match("ab", 0, 2, 2));
    EXPECT_EQ(s.search->findPrevious("ab", {}), match("ab", 0, 1, 2));
    EXPECT_EQ(s.search->findPrevious("ab", {}), match("ab", 0, 0, 2));
    EXPECT_EQ(s.search->findPrevious("ab", {}), match("ab", 0, 2, 2));
}

TEST(SearchWalk, MatchEndingOnTheLastColumnEndsAtTheNextRowsStart) {
    SearchScreen s(10, 3);
    s.feed("0123456abc\r\nx");
    EXPECT_EQ(s.next("abc"), match("abc", 7, 0, 3));
    EXPECT_EQ(s.search->lastSelection(), (SearchSelection{{7, 0}, {0, 1}}));
}

TEST(SearchAll, InBufferOrderUpToTheMaximum) {
    SearchScreen s(20, 4);
    s.feed("ab ab\r\nab\r\nxx ab ab");
    const SearchOptions none;
    const auto all = s.search->findAll("ab", none, 10);
    ASSERT_EQ(all.size(), 5U);
    EXPECT_EQ(all[2], match("ab", 0, 1, 2));
    EXPECT_EQ(all[4], match("ab", 6, 2, 2));
    const auto two = s.search->findAll("ab", none, 2);
    EXPECT_EQ(two, (std::vector<SearchResult>{match("ab", 0, 0, 2), match("ab", 3, 0, 2)}));
    EXPECT_TRUE(s.search->findAll("ab", none, 0).empty());
    EXPECT_TRUE(s.search->findAll("", none, 10).empty());
    // The remembered state is untouched.
    EXPECT_FALSE(s.search->lastResult().has_value());
    EXPECT_FALSE(s.search->state().cachedSearchTerm.has_value());
    // Expressions too.
    EXPECT_EQ(s.search->findAll("a.", {false, true, false}, 10).size(), 5U);
}

TEST(SearchCache, ExpiresAfterFifteenSecondsAndWithTheLineCount) {
    SearchScreen s(20, 3, 10);
    s.feed("abc");
    EXPECT_EQ(s.next("abc"), match("abc", 0, 0, 3));
    // A change the cache was not told of stays unseen while the cache is fresh ...
    s.terminal->feed("\rxyz");
    s.now += 14;
    EXPECT_EQ(s.next("xyz"), std::nullopt);
    // ... and is read once 15 seconds passed without a search.
    s.now += 15;
    EXPECT_EQ(s.next("xyz"), match("xyz", 0, 0, 3));
    EXPECT_EQ(s.search->lineCache().lastAccessTimestamp(), s.now);
    // A new line changes the line count: the cache is dropped.
    s.terminal->feed("\r\n\r\n\r\nnew");
    EXPECT_EQ(s.next("new"), match("new", 0, 3, 3));
    s.search->invalidateCache();
    EXPECT_FALSE(s.search->lineCache().holdsLines());
    EXPECT_EQ(s.search->lineCache().lastAccessTimestamp(), 0);
    EXPECT_EQ(s.search->state().cachedSearchTerm, "new");
}

TEST(SearchSelectionRange, AMatchFillingTheLastRowIsSelectedWhole) {
    SearchScreen s(10, 3);
    s.feed("\r\n\r\n      abcd");
    const auto found = s.next("abcd");
    ASSERT_EQ(found, match("abcd", 6, 2, 4));
    const Position end = SearchService::endOf(*found, 10);
    EXPECT_EQ(end, (Position{0, 3}));
    SelectionService selection(*s.terminal);
    selection.restoreRange(found->col, found->row, end.col, end.row);
    EXPECT_EQ(selection.start(), (Position{6, 2}));
    EXPECT_EQ(selection.end(), (Position{9, 2}));
    EXPECT_EQ(selection.selectedText(), "abcd");
}

TEST(SearchRegex, APathologicalExpressionEndsAsNoMatch) {
    SearchScreen s(200, 60);
    s.feed(std::string(10'000, 'a') + "b");
    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(s.next("(a+)+$", regex), std::nullopt);
    EXPECT_TRUE(s.search->findAll("(a+)+$", regex, 10).empty());
    const auto took = std::chrono::steady_clock::now() - began;
    // Unbounded, this runs for longer than the universe has existed.
    EXPECT_LT(took, std::chrono::seconds(30));
    // An ordinary expression on the same line still works afterwards.
    EXPECT_EQ(s.next("a{3}b", regex), match("aaab", 9997 % 200, 9997 / 200, 4));
}

} // namespace
} // namespace brisel::testing
