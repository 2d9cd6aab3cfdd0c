/*
 * Drives a terminal emulator with escape sequences and checks what they leave on the screen, in
 * its buffers and in the calls its delegate receives. Each test builds its own Harness, which
 * bundles the terminal with a recording delegate and a timer the test fires by hand, so no state
 * passes between tests. Bytes go in through feed, and results are read back as screen text, cursor
 * position as column then row from zero, dirty ranges or recorded notifications. State with no
 * public way in or out is reached through TerminalTestAccess.
 */
#include <gtest/gtest.h>

#include "emulator_harness.h"

namespace brisel::testing {
namespace {

using Range = std::optional<std::pair<std::int64_t, std::int64_t>>;
// Builds the pair inside the optional, so an expected range compares directly with dirtyRange(),
// where nullopt means that nothing is dirty.
Range range(std::int64_t a, std::int64_t b) {
    return std::pair{a, b};
}

TEST(TerminalCore, NewTerminalState) {
    Harness h(80, 24);
    const Terminal& t = *h.terminal;
    EXPECT_TRUE(t.wraparound());
    EXPECT_TRUE(t.alternateScrollMode());
    EXPECT_TRUE(t.reportedFocusState());
    EXPECT_TRUE(t.silentLog());
    EXPECT_EQ(t.mouseMode(), MouseMode::off);
    EXPECT_EQ(TerminalTestAccess::conformance(t), TerminalConformance::vt500);
    EXPECT_FALSE(t.lineFeedMode());
    EXPECT_EQ(t.dirtyRange(), std::nullopt);
    EXPECT_EQ(t.scrollInvariantDirtyRange(), std::nullopt);
    EXPECT_FALSE(t.isCurrentBufferAlternate());
    EXPECT_EQ(screenInvariantViolation(t), "");
}

// The constructor and resize apply the same floor of 2 columns by 1 row, and a later resize to a
// valid size works normally from there and is written back to the options.
TEST(TerminalCore, SizesBelowTheMinimum) {
    Harness h(1, 0);
    EXPECT_EQ(h.terminal->cols(), 2);
    EXPECT_EQ(h.terminal->rows(), 1);
    h.terminal->resize(0, 0);
    EXPECT_EQ(h.terminal->cols(), 2);
    EXPECT_EQ(h.terminal->rows(), 1);
    h.terminal->resize(30, 7);
    EXPECT_EQ(h.terminal->options().cols, 30);
    EXPECT_EQ(screenInvariantViolation(*h.terminal), "");
}

TEST(TerminalCore, SynchronizedOutput) {
    Harness h(10, 4);
    h.feed(CSI "?2026h");
    EXPECT_TRUE(h.terminal->synchronizedOutputActive());
    EXPECT_EQ(h.delegate->synchronized, std::vector<bool>{true});
    EXPECT_TRUE(h.timer->isPending());
    EXPECT_EQ(h.timer->delay(), std::chrono::milliseconds(1000));
    h.feed(CSI "?2026h");
    EXPECT_EQ(h.delegate->synchronized.size(), 1u) << "starting again only re-arms";
    h.terminal->resize(10, 4);
    EXPECT_TRUE(h.terminal->synchronizedOutputActive()) << "same size: nothing happens";
    // Clearing first makes the range checked below the work of the timeout alone: ending the mode
    // marks rows 0 to 3, the whole four-row screen, for repainting.
    h.terminal->clearDirtyRange();
    h.timer->fire();
    EXPECT_FALSE(h.terminal->synchronizedOutputActive());
    EXPECT_EQ(h.delegate->synchronized, (std::vector<bool>{true, false}));
    EXPECT_EQ(h.terminal->dirtyRange(), range(0, 3));
    // Ending a mode that is no longer active must not tell the delegate again, so the count stays
    // at 2.
    TerminalTestAccess::endSynchronizedOutput(*h.terminal);
    EXPECT_EQ(h.delegate->synchronized.size(), 2u);
    h.feed(CSI "?2026h");
    // A real change of size ends the mode at once and cancels the timer, which would otherwise
    // fire for a mode that is already over.
    h.terminal->resize(12, 4);
    EXPECT_FALSE(h.terminal->synchronizedOutputActive());
    EXPECT_FALSE(h.timer->isPending());
    EXPECT_EQ(h.delegate->synchronized, (std::vector<bool>{true, false, true, false}));
}

TEST(TerminalCore, DirtyRanges) {
    Harness h(10, 5);
    Terminal& t = *h.terminal;
    // Rows are given relative to the top visible row. With the top at 0, row -1 lies before the
    // buffer and is ignored; with the top at 5 it is buffer row 5 - 1 = 4, which the
    // scroll-invariant range records.
    t.markRowDirty(-1);
    EXPECT_EQ(t.dirtyRange(), std::nullopt);
    t.setTopVisibleRow(BufferRow(5));
    t.markRowDirty(-1);
    EXPECT_EQ(t.scrollInvariantDirtyRange(), range(4, 4));
    t.setTopVisibleRow(BufferRow(0));
    t.clearDirtyRange();
    t.markScreenDirty();
    // The end here is the row count, 5, one past the last row index 4.
    EXPECT_EQ(t.dirtyRange(), range(0, 5));
    t.clearDirtyRange();
    h.feed(CSI "3;1H"
               "x");
    // The cursor moves from row 0 to row 2 before the letter is printed, and the range spans both
    // rows although the text changed on row 2 alone.
    EXPECT_EQ(t.dirtyRange(), range(0, 2));
}

// Every handler that changes cells widens the dirty range over the rows it changed.
TEST(TerminalCore, CellChangesMarkTheirRows) {
    // Sequences count rows from 1 and the ranges from 0, so filling rows 2 to 3 is expected as 1
    // to 2. The copy from row 1 to row 4 marks just its target, row 3. The last two cases set
    // margins 2 to 4 and edit columns, which touches rows 1 to 3 whatever row the cursor is on
    // within them.
    const std::vector<std::pair<std::string, Range>> cases = {
        {CSI "2;1H" CSI "3X", range(1, 1)},
        {CSI "65;2;1;3;4$x", range(1, 2)},
        {CSI "3;1;4;4$z", range(2, 3)},
        {CSI "2;1;2;4${", range(1, 1)},
        {CSI "1;1;1;4;1;4;1;1$v", range(3, 3)},
        {CSI "2;4r" CSI "2;1H" CSI "'}", range(1, 3)},
        {CSI "2;4r" CSI "2;1H" CSI "'~", range(1, 3)},
    };
    for (const auto& [input, expected] : cases) {
        Harness h(6, 5);
        h.feed("abcdef\r\nabcdef\r\nabcdef\r\nabcdef\r\nabcdef");
        // Splits the input at its last CSI. What comes before it, cursor moves or margins, is fed
        // first and its marks are cleared, so the range belongs to the final sequence alone. With
        // a single CSI the first part is empty.
        h.feed(input.substr(0, input.rfind(CSI)));
        h.terminal->clearDirtyRange();
        h.feed(input.substr(input.rfind(CSI)));
        EXPECT_EQ(h.terminal->dirtyRange(), expected) << input;
    }
}

TEST(TerminalCore, AlternateScreen) {
    Harness h(20, 5);
    h.feed("normal" CSI "?1049h");
    EXPECT_TRUE(h.terminal->isCurrentBufferAlternate());
    EXPECT_EQ(h.screenText(), "");
    // Switching keeps the cursor where the six letters left it, so output on the alternate screen
    // does not start at the home position.
    EXPECT_EQ(h.cursor(), std::make_pair(6, 0));
    h.feed(CSI "4;11H"
               "alt");
    TerminalTestAccess::activateAltBuffer(*h.terminal);
    EXPECT_EQ(h.cursor(), std::make_pair(13, 3)) << "activating the active screen moves nothing";
    // Unlike 1049, mode 47 carries the cursor over to the other screen: column 10 plus three
    // letters gives 13, on row 3.
    h.feed(CSI "?47l");
    EXPECT_EQ(h.screenText(), "normal");
    EXPECT_EQ(h.cursor(), std::make_pair(13, 3));
    h.feed(CSI "?47h");
    EXPECT_EQ(h.line(3), "          alt") << "47 keeps the alternate screen";
    h.feed(CSI "?1049l");
    EXPECT_EQ(h.cursor(), std::make_pair(6, 0)) << "1049 restores the saved cursor";
    h.feed(CSI "?1049h");
    EXPECT_EQ(h.screenText(), "") << "1049 cleared the alternate screen on the way back";
    // One report for each of the five real switches: 1049h, 47l, 47h, 1049l and 1049h. The direct
    // activation of the screen already showing adds none.
    EXPECT_EQ(h.delegate->bufferChanges, 5);
}

TEST(TerminalCore, AlternateScreenHasNoScrollback) {
    Harness h(5, 3);
    h.feed(CSI "?1049h");
    // Twenty line feeds on three rows push many lines off the top. They must be dropped, so the
    // base stays 0 and the buffer holds exactly its three rows.
    for (int i = 0; i < 20; ++i) {
        h.feed("x\r\n");
    }
    EXPECT_EQ(h.terminal->buffer().yBase(), 0);
    EXPECT_EQ(h.terminal->buffer().lines().count(), 3);
}

TEST(TerminalCore, FullResetOnTheAlternateScreen) {
    Harness h(20, 5);
    h.feed("normal" CSI "?1049h" CSI "3;5H"
           "alt" CSI "?25l" ESC "c");
    EXPECT_FALSE(h.terminal->isCurrentBufferAlternate());
    EXPECT_EQ(h.screenText(), "");
    // The text began at column 4 and has three letters, so the cursor was at column 7 on row 2. A
    // reset from the alternate screen takes that position to the normal one instead of homing it.
    EXPECT_EQ(h.cursor(), std::make_pair(7, 2));
    EXPECT_TRUE(h.terminal->cursorHidden()) << "the cursor's visibility survives the reset";
    // Counts the entry by 1049h and the return made by the reset.
    EXPECT_EQ(h.delegate->bufferChanges, 2);
    TerminalTestAccess::activateAltBuffer(*h.terminal);
    EXPECT_EQ(h.line(2), "    alt") << "the alternate screen keeps its lines";
}

TEST(TerminalCore, FullResetOnTheNormalScreenHomesTheCursor) {
    Harness h(20, 5);
    h.feed(CSI "?1049h" CSI "4;9H" CSI "?1049l" CSI "3;3H"
               "text" ESC "c");
    // With the normal screen showing, the same reset does home the cursor, even after an earlier
    // visit to the alternate screen.
    EXPECT_EQ(h.cursor(), std::make_pair(0, 0));
    EXPECT_EQ(h.screenText(), "");
    EXPECT_EQ(TerminalTestAccess::charset(*h.terminal), nullptr);
}

TEST(TerminalCore, ScrollbackGrowsAndRecycles) {
    TerminalOptions options;
    options.scrollback = 3;
    Harness h(4, 2, options);
    // Three lines of scrollback and two screen rows hold five lines. Four numbered lines plus the
    // empty cursor line fill them exactly, so the base reaches 3.
    for (int i = 0; i < 4; ++i) {
        h.feed(std::to_string(i) + "\r\n");
    }
    EXPECT_EQ(h.terminal->buffer().yBase(), 3);
    EXPECT_EQ(h.terminal->buffer().yDisp(), 3);
    h.feed("4\r\n5\r\n");
    EXPECT_EQ(h.terminal->buffer().yBase(), 3) << "a full list recycles its oldest line";
    // Lines "0" and "1" were recycled by the two extra feeds. linesTop counts them, while index 0
    // now names the oldest line kept, "2".
    EXPECT_EQ(h.terminal->buffer().linesTop(), 2);
    EXPECT_EQ(h.screenText(), "5");
    EXPECT_EQ(h.terminal->buffer().lineAt(0).text(TrimRight::yes), "2");
}

TEST(TerminalCore, EraseScrollbackKeepsTheScreen) {
    Harness h(4, 2);
    h.feed("a\r\nb\r\nc\r\nd");
    EXPECT_EQ(h.terminal->buffer().yBase(), 2);
    h.feed(CSI "3J");
    EXPECT_EQ(h.terminal->buffer().yBase(), 0);
    EXPECT_EQ(h.terminal->buffer().lines().count(), 2);
    EXPECT_EQ(h.screenText(), "c|d");
    EXPECT_EQ(h.cursor(), std::make_pair(1, 1));
    // The cursor enters the alternate screen at column 1 of row 1, which is why the letter has a
    // blank before it.
    h.feed(CSI "?1049h"
               "x" CSI "3J");
    EXPECT_EQ(h.line(1), " x") << "no scrollback on the alternate screen: nothing happens";
}

TEST(TerminalCore, DeleteLinesResolvesAPendingWrapAnywhere) {
    Harness h(5, 4);
    // The cursor is on row 4, outside the margins 1 to 2. Five letters in five columns leave it
    // past the last column with a wrap pending, and the delete request must still bring it back to
    // column 4.
    h.feed(CSI "1;2r" CSI "4;1H"
               "abcde" CSI "M");
    EXPECT_EQ(h.cursor(), std::make_pair(4, 3));
}

TEST(TerminalCore, RepeatIsCapped) {
    Harness h(5, 2);
    h.feed("a" CSI "65535b");
    // The cap makes 21 letters in all, four full rows of five and one more, so the last rows hold
    // five and one.
    EXPECT_EQ(h.screenText(), "aaaaa|a") << "1 + 2 x 5 x 2 letters, the last two rows shown";
    EXPECT_EQ(screenInvariantViolation(*h.terminal), "");
}

TEST(TerminalCore, UserScrollingKeepsTheView) {
    Harness h(4, 2);
    h.feed("a\r\nb\r\nc\r\n");
    // While this flag is set, new output moves the base but not the displayed row; without it the
    // two move together, as the scrollback test above shows with both at 3.
    h.terminal->setUserScrolling(true);
    const auto before = h.terminal->buffer().yDisp();
    h.feed("d\r\ne\r\n");
    EXPECT_EQ(h.terminal->buffer().yDisp(), before);
}

TEST(TerminalCore, WrappedLinesAreMarked) {
    Harness h(4, 3);
    h.feed("abcdef\r\nx");
    // The mark sits on the continuation: "abcd" fills row 0, "ef" lands on row 1 and is marked,
    // and "x" follows a real line break and is not.
    EXPECT_TRUE(h.terminal->buffer().lineAt(1).isWrapped());
    EXPECT_FALSE(h.terminal->buffer().lineAt(2).isWrapped());
}

TEST(TerminalCore, LineFeedReportsAndNewLineMode) {
    Harness h(10, 2);
    h.feed("ab\n");
    // A plain line feed keeps the column; after mode 20 is set below, it also returns to column 0.
    EXPECT_EQ(h.cursor(), std::make_pair(2, 1));
    h.feed("\n");
    EXPECT_EQ(h.delegate->lineFeeds, 2) << "reported even when the screen scrolls";
    h.feed(CSI "20h"
               "cd\n");
    EXPECT_EQ(h.cursor(), std::make_pair(0, 1));
}

TEST(TerminalCore, CursorStyleNotifiesOnChange) {
    Harness h(10, 2);
    // The repeated 5 changes nothing, 7 is not an accepted style, and the last sequence lacks the
    // space that selects this function, so one notification is expected.
    h.feed(CSI "5 q" CSI "5 q" CSI "7 q" CSI "q");
    EXPECT_EQ(h.delegate->shapes, std::vector<CursorStyle>{CursorStyle::blinkBar});
    EXPECT_EQ(h.terminal->options().cursorStyle, CursorStyle::blinkBar);
}

TEST(TerminalCore, TitlesAndTheirStacks) {
    Harness h(10, 2);
    // The window title is pushed as "one", replaced, then popped, which reports "one" a second
    // time. The final pop asks for the icon title, whose stack is empty because the push named the
    // window title alone, so nothing is reported.
    h.feed(OSC "2;one\x07" CSI "22;2t" OSC "2;two\x07" CSI "23;2t" CSI "23;1t");
    EXPECT_EQ(h.delegate->titles, (std::vector<std::string>{"one", "two", "one"}));
    EXPECT_TRUE(h.delegate->iconTitles.empty());
    h.feed(OSC "0;\xff\x07");
    EXPECT_EQ(h.terminal->terminalTitle(), "") << "a title that is not UTF-8 is empty";
    // Form 0 pushes to both stacks, and each must stop growing at the limit however often a
    // program asks.
    for (int i = 0; i < 1000; ++i) {
        h.feed(CSI "22;0t");
    }
    EXPECT_EQ(TerminalTestAccess::terminalTitleStack(*h.terminal).size(),
              Terminal::maximumTitleStackDepth);
    EXPECT_EQ(TerminalTestAccess::terminalIconStack(*h.terminal).size(),
              Terminal::maximumTitleStackDepth);
}

TEST(TerminalCore, RegisteredOscHandlerReplacesTheBuiltIn) {
    Harness h(10, 2);
    std::string seen;
    // The handler receives the payload without the code and its semicolon, and the title stays
    // empty because the built-in handler no longer runs.
    h.terminal->registerOscHandler(0, [&](ByteSpan p) { seen.assign(p.begin(), p.end()); });
    h.feed(OSC "0;hello\x07");
    EXPECT_EQ(seen, "hello");
    EXPECT_EQ(h.terminal->terminalTitle(), "");
}

TEST(TerminalCore, WorksWithoutADelegate) {
    TerminalOptions options;
    options.cols = 10;
    options.rows = 3;
    // The weak pointer never yields a delegate, so queries, the bell and mode changes must all
    // cope with having nobody to tell. The three letters still print.
    Terminal t(std::weak_ptr<TerminalDelegate>{}, options);
    t.feed(std::string_view(CSI "c" CSI "6n"
                                "abc\x07" CSI "?2026h" CSI "22t"));
    EXPECT_EQ(t.cursorLocation(), std::make_pair(3, 0));
    EXPECT_TRUE(TerminalTestAccess::terminalTitleStack(t).empty());
}

TEST(TerminalCore, UntrustedHostGetsNoChecksum) {
    Harness h(4, 1);
    h.delegate->trusted = false;
    h.feed("A" CSI "7;1;1;1;1;1*y");
    // The reply still echoes request number 7, so the program is not left waiting, but it carries
    // zeros in place of a checksum.
    EXPECT_EQ(h.delegate->replies, DCS "7!~0000" ST);
}

// Plain forms go to their handlers by a table; the same final byte after a private marker or
// an intermediate is another function (or none) and must not edit the screen or move the
// cursor, except where it names an erase of its own (DECSEL, DECSED).
TEST(TerminalCore, IntermediatesKeepTablesFormsApart) {
    const std::string setup = "abcdefgh\r\nijklmnop\r\nqrstuvwx" CSI "2;4H";
    Harness reference(10, 4);
    reference.feed(setup);
    for (const char finalByte : std::string("@ABCDEFGHILMPSTXZ`abdefg")) {
        for (const std::string marker : {"?", ">", "!", "\"", "$"}) {
            Harness h(10, 4);
            // Parameter 3 lets J and K take part here: the private forms checked at the end do
            // erase with no parameter or with 1, while 3 leaves the screen as it was.
            h.feed(setup).feed(CSI + marker + "3" + finalByte);
            EXPECT_EQ(h.screenText(), reference.screenText()) << marker << finalByte;
            EXPECT_EQ(h.cursor(), reference.cursor()) << marker << finalByte;
        }
        if (finalByte == 'g') {
            continue; // clearing tab stops shows nothing
        }
        // Proves that the loop above can fail: from this setup the plain form must change the text
        // or the cursor, or an unchanged screen would say nothing.
        Harness plain(10, 4);
        plain.feed(setup).feed(CSI "3" + std::string(1, finalByte));
        EXPECT_TRUE(plain.screenText() != reference.screenText() ||
                    plain.cursor() != reference.cursor())
            << "plain " << finalByte << " does something";
    }
    // The cursor is on "l", column 3 of row 1. Erasing to the end keeps "ijk", erasing from the
    // start blanks columns 0 to 3 with the cursor's cell included, and ?J clears the row below as
    // well.
    const std::vector<std::pair<std::string, std::string>> selective = {
        {CSI "?K", "abcdefgh|ijk|qrstuvwx"},
        {CSI "?1K", "abcdefgh|    mnop|qrstuvwx"},
        {CSI "?J", "abcdefgh|ijk"},
    };
    for (const auto& [sequence, shown] : selective) {
        Harness h(10, 4);
        h.feed(setup).feed(sequence);
        EXPECT_EQ(h.screenText(), shown) << sequence;
    }
}

} // namespace
} // namespace brisel::testing
