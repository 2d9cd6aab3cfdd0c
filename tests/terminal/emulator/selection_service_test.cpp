// The selection's gestures on real screens: words, brackets, drags after a double click,
// Shift-clicks, rows, select-all, restored ranges, the scroll-region adjustment and the text.
#include <gtest/gtest.h>

#include "emulator_harness.h"

namespace brisel::testing {
namespace {

// Runs the selection's gestures against a real terminal and checks the resulting span, mode,
// anchors and copied text. Each Screen builds a terminal, attaches a selection to it and counts
// redraw requests through this delegate, so tests can also tell when a call should leave the
// display alone. Positions are column first, then row, both from zero. A span's end column is
// normally the one after the last selected cell, but row selections end on the last column itself.
// Feeding text comes before selecting, as words and brackets are read from the buffer.
class RedrawCounter : public RecordingDelegate {
public:
    void requestRedraw(Terminal&) override { ++redraws; }
    int redraws = 0;
};

struct Screen {
    explicit Screen(int cols = 20, int rows = 5, TerminalOptions options = {}) {
        // Size arguments override whatever the passed options hold; other settings, such as
        // scrollback, are kept.
        options.cols = cols;
        options.rows = rows;
        terminal = std::make_unique<Terminal>(delegate, std::move(options));
        // The service is built on a reference to the terminal, so the terminal has to exist first.
        // The members are declared in the same order, so the fixture releases its selection before
        // its terminal.
        selection = std::make_shared<SelectionService>(*terminal);
        terminal->registerSelection(selection);
    }
    Screen& feed(std::string_view bytes) {
        terminal->feed(bytes);
        return *this;
    }
    void selectWord(std::int64_t col, std::int64_t row) {
        selection->selectWord(col, row, terminal->buffer());
    }
    // Returns the ends as stored, without sorting them, so a backwards selection shows its start
    // after its end.
    std::pair<Position, Position> span() const { return {selection->start(), selection->end()}; }

    std::shared_ptr<RedrawCounter> delegate = std::make_shared<RedrawCounter>();
    std::unique_ptr<Terminal> terminal;
    std::shared_ptr<SelectionService> selection;
};

using Span = std::pair<Position, Position>;

TEST(SelectionWords, DoubleClickSpans) {
    // Ends are exclusive: "foo.bar-baz_1" fills columns 2 to 14 and ends at 15. A wide character's
    // span counts its first cell only, giving 2 to 3 for a glyph that covers columns 2 and 3. In
    // "( [ ) ] )" the closer at column 4 is skipped because the square bracket is still open; the
    // one at column 8 completes the pair, so the end is 9. A plain count of open brackets would
    // stop at column 6.
    const struct {
        const char* name;
        std::string text; // on a 20x5 screen
        Position click;
        Span expected;
    } cases[] = {
        {"letters, digits and . _ - join a word", "x foo.bar-baz_1 y", {4, 0}, {{2, 0}, {15, 0}}},
        {"a lone full stop selects nothing", "a . b", {2, 0}, {{2, 0}, {2, 0}}},
        {"a run of spaces", "ab    cd", {4, 0}, {{2, 0}, {6, 0}}},
        {"beyond the text: the empty cells to the end of the row",
         "abc",
         {10, 0},
         {{3, 0}, {20, 0}}},
        {"past the last column is clamped to the column after it",
         "abc",
         {99, 0},
         {{3, 0}, {20, 0}}},
        {"a negative row is row 0", "abc", {1, -4}, {{0, 0}, {3, 0}}},
        {"non-ASCII letters and numbers are word characters", "é½x ok", {1, 0}, {{0, 0}, {3, 0}}},
        {"a wide character is a word of its own", "a 漢字 b", {2, 0}, {{2, 0}, {3, 0}}},
        {"so is the one after it", "a 漢字 b", {4, 0}, {{4, 0}, {5, 0}}},
        {"(: through its match two rows lower", "(a\r\nb\r\nc)", {0, 0}, {{0, 0}, {2, 2}}},
        {"( [ ) ] ): the first bracket matches the last", "( [ ) ] )", {0, 0}, {{0, 0}, {9, 0}}},
        {"an unmatched ( on screen selects nothing", "(abc", {0, 0}, {{0, 0}, {0, 0}}},
        {"): back to its opening bracket", "{x [y]}", {6, 0}, {{0, 0}, {7, 0}}},
        {") on a later row finds ( above", "f(\r\n1)", {1, 1}, {{1, 0}, {2, 1}}},
        {"an unmatched ] selects nothing", "ab]", {2, 0}, {{2, 0}, {2, 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Screen s;
        s.feed(c.text);
        // Output may have asked for redraws too; from zero, the check below shows that one double
        // click asks for exactly one.
        s.delegate->redraws = 0;
        s.selectWord(c.click.col, c.click.row);
        EXPECT_EQ(s.span(), c.expected);
        EXPECT_TRUE(s.selection->active());
        EXPECT_EQ(s.selection->selectionMode(), SelectionService::SelectionMode::word);
        // The anchor remembers the word first clicked, which later drags grow from and shrink back
        // to.
        EXPECT_EQ(s.selection->wordSelectionAnchor(), c.expected);
        // A click that selects nothing still leaves the selection active, so active() alone does
        // not mean there is text to copy.
        EXPECT_EQ(s.selection->hasSelectionRange(), c.expected.first != c.expected.second);
        EXPECT_EQ(s.delegate->redraws, 1);
    }
}

// A bracket below the shown rows (the view held back while output went on) has no match within
// them: the selection collapses at the click and keeps no end of the selection before it.
TEST(SelectionWords, ABracketBelowTheShownRowsSelectsNothing) {
    Screen s(20, 2);
    s.feed("a\r\nb\r\nc\r\n");
    // Holds the view in place, so the next output lands below the shown rows instead of scrolling
    // them.
    s.terminal->setUserScrolling(true);
    s.feed("d\r\n(x)");
    const Buffer& buffer = s.terminal->buffer();
    // The view stays at rows 2 and 3, so this is row 4, the first one beneath it.
    const std::int64_t below = buffer.yDisp() + buffer.rows();
    ASSERT_EQ(buffer.lines().peekLine(below)->text(TrimRight::yes), "(x)");
    // Leaves an end at column 1 of row 0. If the bracket click set only the start, that old end
    // would survive and the span would reach across rows.
    s.selectWord(0, 0);
    ASSERT_EQ(s.span(), (Span{{0, 0}, {1, 0}}));
    s.selectWord(0, below);
    EXPECT_EQ(s.span(), (Span{{0, below}, {0, below}}));
    EXPECT_FALSE(s.selection->hasSelectionRange());
}

TEST(SelectionWords, AWideCharacterCopiesAsItself) {
    Screen s;
    s.feed("a 漢字 b");
    s.selectWord(4, 0);
    // The span covers only column 4, the left half, yet the whole character is copied.
    EXPECT_EQ(s.selection->selectedText(), "字");
}

TEST(SelectionWords, DragAfterADoubleClickGrowsByWords) {
    Screen s(30);
    s.feed("one alpha beta");
    s.selectWord(6, 0); // alpha: columns 4..8
    ASSERT_EQ(s.span(), (Span{{4, 0}, {9, 0}}));
    s.selection->dragTo(11, 0); // into beta
    EXPECT_EQ(s.span(), (Span{{4, 0}, {14, 0}}));
    // The drag shrinks back to the anchor word. Growing from the current span instead would keep
    // "beta" selected.
    s.selection->dragTo(5, 0); // back inside alpha
    EXPECT_EQ(s.span(), (Span{{4, 0}, {9, 0}}));
    EXPECT_EQ(s.selection->selectedText(), "alpha");
    // Left of the anchor the start moves to the beginning of "one", while the end stays at 9 so
    // that "alpha" remains whole.
    s.selection->dragTo(1, 0); // left of it: whole words, alpha kept
    EXPECT_EQ(s.span(), (Span{{0, 0}, {9, 0}}));
    EXPECT_EQ(s.selection->selectedText(), "one alpha");
}

TEST(SelectionExtend, ShiftClickLeftOfAForwardSelectionKeepsItsFarEnd) {
    Screen s;
    s.feed(CSI "3;1H"
               "0123456789abc");
    s.selection->startAt(5, 2);
    s.selection->dragTo(10, 2);
    // The click is left of the selection, so the fixed end becomes column 10, not column 5 where
    // the gesture began. Otherwise the text already selected from 5 to 9 would be lost.
    s.selection->extendTo(1, 2);
    EXPECT_EQ(s.span(), (Span{{10, 2}, {1, 2}}));
    // Columns 1 to 9.
    EXPECT_EQ(s.selection->selectedText(), "123456789");
}

TEST(SelectionExtend, RowModeExtendsByRowsAndPivotSpans) {
    Screen s;
    s.selection->selectRow(3);
    EXPECT_TRUE(s.selection->selectingRows());
    // Only the row of the click counts in row mode: from anchor row 3 up to row 1, with full
    // columns 0 to 19.
    s.selection->extendTo(4, 1);
    EXPECT_EQ(s.span(), (Span{{0, 1}, {19, 3}}));
    // The span is rebuilt from anchor row 3, so rows 1 and 2 drop out once the drag goes below it.
    s.selection->dragTo(2, 4);
    EXPECT_EQ(s.span(), (Span{{0, 3}, {19, 4}}));

    Screen p;
    p.selection->startAt(6, 1);
    p.selection->setPivot(Position{6, 1});
    // A target before the pivot becomes the start and the pivot the end; past the pivot the roles
    // swap, so the span comes out in order both ways.
    p.selection->extendFromPivot(2, 1);
    EXPECT_EQ(p.span(), (Span{{2, 1}, {6, 1}}));
    p.selection->extendFromPivot(9, 2);
    EXPECT_EQ(p.span(), (Span{{6, 1}, {9, 2}}));
    p.selection->setActive(false);
    p.selection->extendFromPivot(1, 1); // the pivot went with the deactivation
    EXPECT_FALSE(p.selection->active());
}

TEST(SelectionRanges, SelectAllRestoreAndCollapse) {
    TerminalOptions options;
    options.scrollback = 100;
    Screen s(20, 5, options);
    s.selection->selectAll();
    // The line capacity (screen and scrollback), not the lines held now.
    EXPECT_EQ(s.span(), (Span{{0, 0}, {19, 104}}));
    EXPECT_EQ(s.terminal->buffer().lines().maxLength(), 105);

    s.feed("one\r\ntwo");
    s.selection->restoreRange(50, 99, 70, 99);
    // Columns 50 and 70 both clamp to 19 and row 99 to 4, far short of the capacity of 105 lines.
    // The ends meet, so no range is left.
    EXPECT_EQ(s.span(), (Span{{19, 4}, {19, 4}}));
    EXPECT_FALSE(s.selection->hasSelectionRange());

    s.selection->selectWord(0, 0, s.terminal->buffer());
    // Mode and word anchor have to go along with the range, or the next drag would still grow by
    // words from the old one.
    s.selection->collapseToStart();
    EXPECT_EQ(s.span(), (Span{{0, 0}, {0, 0}}));
    EXPECT_EQ(s.selection->selectionMode(), SelectionService::SelectionMode::character);
    EXPECT_FALSE(s.selection->wordSelectionAnchor().has_value());
}

TEST(SelectionText, OrderEmptinessAndTheLastColumn) {
    Screen s(10, 4);
    s.feed("0123456789abcdefghij\r\nshort");
    // Backwards equals forwards.
    s.selection->restoreRange(4, 1, 2, 0);
    const std::string backwards = s.selection->selectedText();
    s.selection->restoreRange(2, 0, 4, 1);
    EXPECT_EQ(s.selection->selectedText(), backwards);
    // Columns 2 to 9 of the first row, then 0 to 3 of the second. No line break comes between them
    // because the second row continues a wrapped line.
    EXPECT_EQ(backwards, "23456789abcd");
    // An empty selection, and one whose rows lie past the buffer.
    s.selection->startAt(3, 0);
    EXPECT_EQ(s.selection->selectedText(), "");
    s.selection->setStart({0, 40});
    s.selection->setEnd({3, 41});
    EXPECT_EQ(s.selection->selectedText(), "");
    // A triple click on a full row copies its last character, as the highlight shows it.
    s.selection->selectRow(0);
    EXPECT_EQ(s.selection->selectedText(), "0123456789");
    s.selection->selectAll();
    // The span reaches to the line capacity, but the text stops at the last line with no trailing
    // breaks. The one newline stands where the output itself broke the line.
    EXPECT_EQ(s.selection->selectedText(), "0123456789abcdefghij\nshort");
}

TEST(SelectionState, ActiveFlagPivotAndDebugText) {
    Screen s;
    s.selection->setPivot(Position{3, 1});
    EXPECT_EQ(s.selection->debugDescription(),
              "[Selection (active=false, start=col=0 row=0 end=col=0 row=0 hasSR=false "
              "pivot=col=3 row=1]");
    s.selection->setActive(true);
    // Exactly one: setting the pivot earlier asked for no redraw, and neither does activating an
    // active selection again below.
    EXPECT_EQ(s.delegate->redraws, 1);
    s.selection->setActive(true);
    EXPECT_EQ(s.delegate->redraws, 1);
    s.selection->setActive(false);
    EXPECT_EQ(s.delegate->redraws, 2);
    EXPECT_FALSE(s.selection->pivot().has_value());
    EXPECT_NE(s.selection->debugDescription().find("pivot=nil]"), std::string::npos);
    s.selection->selectWord(0, 0, s.terminal->buffer());
    s.selection->selectNone();
    EXPECT_FALSE(s.selection->active());
    EXPECT_FALSE(s.selection->wordSelectionAnchor().has_value());
    EXPECT_EQ(s.selection->selectionMode(), SelectionService::SelectionMode::character);
    // Taken after the first selectNone, so the repeat must find nothing to change and stay silent.
    const int redraws = s.delegate->redraws;
    s.selection->selectNone();
    EXPECT_EQ(s.delegate->redraws, redraws);
}

// A region of rows 2 to 20 scrolling up by one.
TEST(SelectionScroll, RegionRules) {
    // A selection survives if it lies wholly outside the region, or wholly inside it both before
    // and after the move. Rows 5 and 6 become 4 and 5; row 2 would become 1, above the region, so
    // that selection is dropped. Dropping only deactivates: the ends keep their old values.
    const struct {
        const char* name;
        Position start, end;
        bool survives;
        Position newStart, newEnd;
    } cases[] = {
        {"inside: moves with its text", {1, 5}, {4, 6}, true, {1, 4}, {4, 5}},
        {"its first row would leave the region", {1, 2}, {4, 6}, false, {1, 2}, {4, 6}},
        {"straddles the region's top", {1, 1}, {4, 3}, false, {1, 1}, {4, 3}},
        {"straddles the region's bottom", {1, 19}, {4, 21}, false, {1, 19}, {4, 21}},
        {"above the region: untouched", {0, 0}, {5, 0}, true, {0, 0}, {5, 0}},
        {"below the region: untouched", {0, 22}, {5, 23}, true, {0, 22}, {5, 23}},
        {"backwards inside", {4, 7}, {1, 5}, true, {4, 6}, {1, 4}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Screen s(10, 25);
        s.selection->setStart(c.start);
        s.selection->setEnd(c.end);
        s.selection->setActive(true);
        // A pivot that sits on one of the ends has to move with it, or a later extension would
        // start from the wrong row.
        s.selection->setPivot(c.start);
        s.selection->adjustForScroll(2, 20, 1);
        EXPECT_EQ(s.selection->active(), c.survives);
        EXPECT_EQ(s.span(), (Span{c.newStart, c.newEnd}));
        if (c.survives) {
            EXPECT_EQ(s.selection->pivot(), c.newStart);
        }
    }
}

TEST(SelectionScroll, AnchorsAndPivotMoveByTheirOwnRules) {
    Screen s(10, 25);
    s.feed(CSI "6;1H"
               "alpha beta");
    s.selection->selectWord(1, 5, s.terminal->buffer()); // alpha on row 5
    s.selection->dragTo(7, 5);
    s.selection->setPivot(Position{9, 9}); // not an end: stays where it is
    // A negative count scrolls the text down, so row 5 becomes row 7 for the span and the word
    // anchor alike.
    s.selection->adjustForScroll(2, 20, -2);
    ASSERT_TRUE(s.selection->active());
    EXPECT_EQ(s.span(), (Span{{0, 7}, {10, 7}}));
    EXPECT_EQ(s.selection->wordSelectionAnchor(), (Span{{0, 7}, {5, 7}}));
    EXPECT_EQ(s.selection->pivot(), (Position{9, 9}));
    // The row anchor follows its row; pushed out of the region, it clears.
    s.selection->selectRow(20);
    s.selection->adjustForScroll(2, 20, 1);
    EXPECT_EQ(s.selection->rowSelectionAnchor(), 19);
    // From row 19 two rows down is 21, past the region's bottom at 20, so the selection is dropped
    // with its ends still on row 19.
    s.selection->adjustForScroll(2, 20, -2);
    EXPECT_FALSE(s.selection->active());
    EXPECT_EQ(s.span(), (Span{{0, 19}, {9, 19}}));
}

} // namespace
} // namespace brisel::testing
