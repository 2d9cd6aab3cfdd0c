// Explicit (OSC 8) and implicit links under a cell, across wrapped and program-broken rows,
// and the bound on what a lookup reads.
#include <gtest/gtest.h>

#include "emulator_harness.h"

namespace brisel::testing {
namespace {

using Rows = std::vector<LinkMatch::RowRange>;

// Feeds text and escape sequences to a terminal of known size, asks which link lies under a cell,
// and checks its text, columns and row segments. The table-driven tests build a fresh terminal for
// each entry, so no entry sees another's output. Lookups go through linkAt with a screen or buffer
// position, or directly to linkMatch and explicitLinkMatch with a buffer row. The later tests turn
// to scrolled-back positions and long lines, where the answer must be the whole link or none and
// the units searched must stay under a fixed bound.
std::optional<LinkMatch> implicitAt(Harness& h, std::int64_t col, std::int64_t screenRow) {
    return h.terminal->linkAt(LinkLookupLocation::screen({col, screenRow}),
                              LinkLookupMode::explicitAndImplicit);
}

// One lookup on row 0. An absent text means that no link may be found, and range is then ignored;
// otherwise range is in cells, with its end excluded.
struct SingleRowCase {
    const char* row;
    std::int64_t col;
    std::optional<std::string> text;
    ColumnRange range;
};

TEST(ImplicitLinks, SingleRowTable) {
    // "file:/a_(b)" has 11 characters from column 4, so its range is {4, 15}: column 14 still
    // finds it, while column 15, the full stop, does not. The bracket pair stays in the link. A
    // path may also run across a space, as "/usr/local/bin here" does from 5 to 24.
    const SingleRowCase cases[] = {
        {"see file:/a_(b). next", 4, "file:/a_(b)", {4, 15}},
        {"see file:/a_(b). next", 14, "file:/a_(b)", {4, 15}},
        {"see file:/a_(b). next", 15, std::nullopt, {}},
        {"tel:12345,", 3, "tel:12345", {0, 9}},
        {"tel:12345,", 9, std::nullopt, {}},
        {"open ./src/main.c:12:5 now", 10, "./src/main.c:12:5", {5, 22}},
        {"open ./src/main.c:12:5 now", 23, std::nullopt, {}},
        {"cd $HOME/work/x", 3, "$HOME/work/x", {3, 15}},
        {"echo $/tmp/x", 7, std::nullopt, {}},
        {"path /usr/local/bin here", 22, "/usr/local/bin here", {5, 24}},
        {"path /usr/local/bin here", 2, std::nullopt, {}},
        {"go https://[::1]:8080/x, ok", 10, "https://[::1]:8080/x", {3, 23}},
        {"see https://example.com/a,b.", 8, "https://example.com/a,b", {4, 27}},
        {"mail mailto:someone@example.com.", 12, "mailto:someone@example.com", {5, 31}},
        {"edit ~/notes.txt", 6, "~/notes.txt", {5, 16}},
        {"a~/x", 3, std::nullopt, {}},
        {"see docs/readme.md", 5, "docs/readme.md", {4, 18}},
        {"cat .config/app.toml", 6, ".config/app.toml", {4, 20}},
        {"go ../up/file.c:3", 4, "../up/file.c:3", {3, 17}},
        {"ends with /tmp/dir: ", 12, "/tmp/dir", {10, 18}},
        {"ssh://host gemini://x/y", 14, "gemini://x/y", {11, 23}},
        // Cells, not UTF-16 units: a wide character and a character outside the BMP before it.
        {"日本 https://x.jp/p", 7, "https://x.jp/p", {5, 19}},
        {"\xF0\x9F\x98\x80 http://a.b/c", 14, "http://a.b/c", {3, 15}},
    };
    for (const SingleRowCase& c : cases) {
        Harness h(80, 5);
        h.feed(c.row);
        const auto link = implicitAt(h, c.col, 0);
        SCOPED_TRACE(std::string(c.row) + " @" + std::to_string(c.col));
        if (!c.text) {
            // The streamed text is evaluated only if the expectation fails, so an empty result is
            // not dereferenced here.
            EXPECT_FALSE(link) << link->text;
            continue;
        }
        ASSERT_TRUE(link);
        EXPECT_EQ(link->text, *c.text);
        EXPECT_EQ(link->range, c.range);
        EXPECT_FALSE(link->isExplicit);
        EXPECT_EQ(link->rowRanges, (Rows{{0, c.range}}));
        // Implicit links are not found when only explicit ones are asked for.
        EXPECT_FALSE(h.terminal->linkAt(LinkLookupLocation::screen({c.col, 0}),
                                        LinkLookupMode::explicitOnly));
    }
}

struct MultiRowCase {
    const char* name;
    int cols;
    const char* output;
    std::int64_t col, row;
    std::optional<std::string> text;
    Rows rowRanges;
};

TEST(ImplicitLinks, AcrossRows) {
    // The first entry puts 10 digits and a 32-character URL into 20 columns, which gives segments
    // of 10, 20 and 2 cells. When the program breaks the line, the fill of the row decides: at 20
    // columns a row of 19 cells joins the next, a row of 16 does not. Even a row of 19 stays apart
    // if it ends in a quote or a blank row follows. The indentation of a continuation row belongs
    // to neither text nor segment, hence {4, 12}.
    const MultiRowCase cases[] = {
        {"wrapped by the terminal",
         20,
         "0123456789https://example.com/wrapped/path",
         3,
         1,
         "https://example.com/wrapped/path",
         {{0, {10, 20}}, {1, {0, 20}}, {2, {0, 2}}}},
        {"looked up on the first of the wrapped rows",
         20,
         "0123456789https://example.com/wrapped/path",
         12,
         0,
         "https://example.com/wrapped/path",
         {{0, {10, 20}}, {1, {0, 20}}, {2, {0, 2}}}},
        {"broken by the program in the last fifth",
         20,
         "see https://example\r\n.com/path",
         2,
         1,
         "https://example.com/path",
         {{0, {4, 19}}, {1, {0, 9}}}},
        {"broken by the program before the last fifth",
         20,
         "see https://exam\r\n.com/x",
         6,
         0,
         "https://exam",
         {{0, {4, 16}}}},
        {"narrow terminal: the last two columns",
         10,
         "https://a\r\nb.com/x",
         8,
         0,
         "https://ab.com/x",
         {{0, {0, 9}}, {1, {0, 7}}}},
        {"indented continuation row",
         20,
         "    https://example\r\n    .com/x/y",
         6,
         1,
         "https://example.com/x/y",
         {{0, {4, 19}}, {1, {4, 12}}}},
        {"a break at a character outside the URL set",
         20,
         "see \"https://examp\"\r\nle.com",
         1,
         1,
         std::nullopt,
         {}},
        {"a blank row ends the logical line",
         20,
         "see https://example\r\n\r\n.com/x",
         6,
         0,
         "https://example",
         {{0, {4, 19}}}},
    };
    for (const MultiRowCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Six rows hold each entry without scrolling, so the screen row passed to the lookup
        // equals the buffer row in the result.
        Harness h(c.cols, 6);
        h.feed(c.output);
        const auto link = implicitAt(h, c.col, c.row);
        if (!c.text) {
            EXPECT_FALSE(link) << link->text;
            continue;
        }
        ASSERT_TRUE(link);
        EXPECT_EQ(link->text, *c.text);
        EXPECT_EQ(link->row, c.row);
        EXPECT_EQ(link->rowRanges, c.rowRanges);
        // The match's own range covers just the row asked about. For the first entry, asked on row
        // 1, that is {0, 20} and not the {10, 20} where the link begins.
        for (const auto& r : c.rowRanges) {
            if (r.row == c.row) {
                EXPECT_EQ(link->range, r.range);
            }
        }
    }
}

TEST(ExplicitLinks, PayloadUriAndExtent) {
    Harness h(40, 4);
    // The URI holds a semicolon of its own, so the payload has to be split after the parameters
    // and nowhere else. The link's text fills columns 4 to 9.
    h.feed("abcd" OSC "8;id=7;file:/a;b" ST "efghij" OSC "8;;" ST "klm");
    for (std::int64_t col = 4; col < 10; ++col) {
        const auto link =
            h.terminal->linkAt(LinkLookupLocation::buffer({col, 0}), LinkLookupMode::explicitOnly);
        ASSERT_TRUE(link) << col;
        EXPECT_EQ(link->text, "file:/a;b");
        EXPECT_EQ(link->range, (ColumnRange{4, 10}));
        EXPECT_TRUE(link->isExplicit);
        EXPECT_EQ(link->rowRanges, (Rows{{0, {4, 10}}}));
    }
    EXPECT_FALSE(h.terminal->explicitLinkMatch(3, 0));
    EXPECT_FALSE(h.terminal->explicitLinkMatch(10, 0));
}

TEST(ExplicitLinks, CasesTable) {
    struct Case {
        const char* name;
        const char* output;
        std::int64_t col;
        std::optional<std::string> uri;
        ColumnRange range;
    };
    // In the first two entries 'x' sits at 2, the wide character at 3 and 4, and 'y' at 5, so
    // either half must give {2, 6}. Where one URI is printed twice, the unlinked space at column 2
    // separates the runs, so column 4 gives {3, 5} and not a range from 0.
    const Case cases[] = {
        {"the right half of a wide character",
         "ab" OSC "8;;https://w.example" ST "x日y" OSC "8;;" ST,
         4,
         "https://w.example",
         {2, 6}},
        {"a wide character's left half",
         "ab" OSC "8;;https://w.example" ST "x日y" OSC "8;;" ST,
         3,
         "https://w.example",
         {2, 6}},
        {"the shown text is not the target",
         OSC "8;;https://real.example" ST "https://shown.example" OSC "8;;" ST,
         3,
         "https://real.example",
         {0, 21}},
        {"neighbouring links stay apart",
         OSC "8;;https://a.example" ST "aaa" OSC "8;;https://b.example" ST "bbb" OSC "8;;" ST,
         3,
         "https://b.example",
         {3, 6}},
        {"one URI printed twice: only the run under the cell",
         OSC "8;;u:x" ST "aa" OSC "8;;" ST " " OSC "8;;u:x" ST "bb" OSC "8;;" ST,
         4,
         "u:x",
         {3, 5}},
        {"an empty URI is no link", OSC "8;id=1;" ST "text" OSC "8;;" ST, 1, std::nullopt, {}},
        {"a payload without parameters' separator", OSC "8;" ST "text", 1, std::nullopt, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h(40, 4);
        h.feed(c.output);
        const auto link = h.terminal->linkAt(LinkLookupLocation::buffer({c.col, 0}),
                                             LinkLookupMode::explicitAndImplicit);
        if (!c.uri) {
            // Implicit links are allowed in this lookup, so only an explicit result is ruled out.
            EXPECT_FALSE(link && link->isExplicit);
            continue;
        }
        ASSERT_TRUE(link);
        EXPECT_TRUE(link->isExplicit);
        EXPECT_EQ(link->text, *c.uri);
        EXPECT_EQ(link->range, c.range);
    }
}

TEST(ExplicitLinks, HyperlinkUriTakesEverythingAfterTheFirstSeparator) {
    EXPECT_EQ(Terminal::hyperlinkURI("id=7;file:/a;b"), "file:/a;b");
    EXPECT_EQ(Terminal::hyperlinkURI(";x"), "x");
    EXPECT_FALSE(Terminal::hyperlinkURI("no separator"));
}

TEST(LinkLookup, ScreenPositionsAndClamping) {
    TerminalOptions options;
    options.scrollback = 100;
    Harness h(20, 4, options);
    for (int i = 0; i < 10; ++i) {
        // The third line has 5 cells of prefix and a 24-character URL, 29 in all, so it wraps at
        // 20 and leaves 9 cells on the next row.
        h.feed("row" + std::to_string(i) + (i == 2 ? " https://scrolled.example" : "") + "\r\n");
    }
    Terminal& t = *h.terminal;
    EXPECT_FALSE(t.normalBuffer().lineAt(2).isWrapped());
    t.setTopVisibleRow(BufferRow(2)); // scrolled back: the top visible row is buffer row 2
    // Column 500 becomes the last one, 19, and screen row 0 becomes buffer row 2 through the
    // scroll position. The buffer lookups below ignore that position and stop at the first and
    // last line.
    EXPECT_EQ(t.clampLookupPosition(500, 0, LookupRow::screen), (Position{19, 2}));
    EXPECT_EQ(t.clampLookupPosition(-3, -1, LookupRow::buffer), (Position{0, 0}));
    EXPECT_EQ(t.clampLookupPosition(0, 1000, LookupRow::buffer),
              (Position{0, t.buffer().lines().count() - 1}));
    const auto link =
        t.linkAt(LinkLookupLocation::screen({8, 0}), LinkLookupMode::explicitAndImplicit);
    ASSERT_TRUE(link);
    EXPECT_EQ(link->row, 2);
    EXPECT_EQ(link->text, "https://scrolled.example");
    EXPECT_EQ(link->rowRanges.front(), (LinkMatch::RowRange{2, {5, 20}}));
}

TEST(LinkLookup, ALinkUpToTheRadiusIsFoundWholeALongerOneNotCut) {
    TerminalOptions options;
    options.scrollback = 1000;
    const int cols = 80;
    const std::string path(900, 'p');
    {
        Harness h(cols, 10, options);
        h.feed("https://long.example/" + path + " tail");
        const std::int64_t length = 21 + 900;
        const std::int64_t rowsUsed = (length + cols - 1) / cols;
        // The 921 cells of the link take 12 rows of 80, and " tail" still fits on the twelfth. The
        // cursor row is therefore the link's last row, and its first lies 11 rows above.
        const std::int64_t top =
            h.terminal->buffer().yBase() + h.terminal->buffer().y() - rowsUsed + 1;
        // Asks at both ends, since each makes the lookup read nearly the full length in one
        // direction.
        for (const std::int64_t row : {top, top + rowsUsed - 1}) {
            const auto link = h.terminal->linkMatch(3, row);
            ASSERT_TRUE(link) << row;
            EXPECT_EQ(link->text, "https://long.example/" + path);
            EXPECT_EQ(static_cast<std::int64_t>(link->rowRanges.size()), rowsUsed);
        }
    }
    {
        // Longer than what a lookup reads on either side: rather no link than a truncated one.
        const std::string longPath(Terminal::linkContextRadius * 3, 'q');
        Harness h(cols, 10, options);
        h.feed("https://long.example/" + longPath);
        // Goes up by half of the path's rows, so the link extends about one and a half radii to
        // either side.
        const std::int64_t middle = h.terminal->buffer().yBase() + h.terminal->buffer().y() -
                                    (Terminal::linkContextRadius * 3 / cols) / 2;
        EXPECT_FALSE(h.terminal->linkMatch(10, middle));
        // Near its start the window ends inside the link: what it holds is not the link.
        const std::int64_t first = middle - (Terminal::linkContextRadius * 3 / cols) / 2;
        // The integer halving above can lose a row, so this makes sure the row really starts with
        // the URL's first letter before the lookup on it is judged.
        ASSERT_EQ(h.terminal->buffer().lineAt(first).cell(0).code, 'h');
        EXPECT_FALSE(h.terminal->linkMatch(2, first));
    }
}

// What a lookup reads does not grow with the line: a line wrapped over thousands of rows, or
// rows that the soft-wrap test joins one after the other, cost the same as a short one.
TEST(LinkLookup, HostileLongLinesAreReadOnlyAroundTheCell) {
    const int cols = 80;
    // Rounds up, so a radius that ends inside a row counts the whole row. The bound built from it
    // depends on radius and width, not on the length of the output.
    const std::int64_t rowsAway = (Terminal::linkContextRadius + cols - 1) / cols;
    // The context's rows, and for every row a soft-wrap test of 96 cells a side.
    const std::int64_t bound = (2 * rowsAway + 1) * cols + (4 * rowsAway + 4) * 2 * 96;
    TerminalOptions options;
    options.scrollback = 20000;
    struct Hostile {
        const char* name;
        std::string output;
    };
    std::string joined;
    for (int i = 0; i < 4000; ++i) {
        // The 8 cells of the scheme and 72 letters fill all 80 columns, so each row ends in the
        // last column and the next one begins with URL characters.
        joined += "https://" + std::string(cols - 8, 'a') + "\r\n";
    }
    std::string repeated;
    for (int i = 0; i < 300000; ++i) {
        repeated += "a-";
    }
    const Hostile cases[] = {
        {"one line wrapped over 7,500 rows, the lookahead's worst case", repeated},
        {"4,000 program-broken rows that all join", joined},
        {"a path that never ends", "/" + std::string(500000, 'x')},
    };
    for (const Hostile& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h(cols, 24, options);
        h.feed(c.output);
        Terminal& t = *h.terminal;
        const std::int64_t count = t.buffer().lines().count();
        // Guards the setup: with too few rows kept in the buffer, the lookups would run on short
        // lines and prove nothing about long ones.
        ASSERT_GT(count, 3000);
        for (const std::int64_t row : {count / 2, count - 2, std::int64_t{0}}) {
            // The counter runs on from lookup to lookup, so the cost of one is the difference
            // taken around it. Whether a link is found does not matter here.
            const std::int64_t before = TerminalTestAccess::linkDetector(t).unitsSearched();
            (void)t.linkMatch(40, row);
            EXPECT_LE(TerminalTestAccess::linkDetector(t).unitsSearched() - before, bound) << row;
        }
    }
}

} // namespace
} // namespace brisel::testing
