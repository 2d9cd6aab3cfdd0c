// The bidirectional presentation controls (BDSM, the 2500/2501 modes, SPD, SCP, XTRESTORE) and
// the state the soft and full resets put back: the terminal's state, both screens' defaults and
// the lines of the paragraph under the cursor.
#include <gtest/gtest.h>

#include "emulator_harness.h"

namespace brisel::testing {
namespace {

// Four letters: support mode (I implicit, E explicit), autodetection (+/-), fallback direction
// (L/R), box mirroring (+/-). The initial state reads "I+L-".
std::string describe(const BidiPresentationState& s) {
    std::string text;
    text += s.supportMode == BidiSupportMode::implicit ? 'I' : 'E';
    text += s.autodetectDirection ? '+' : '-';
    text += s.fallbackDirection == BidiDirection::leftToRight ? 'L' : 'R';
    text += s.boxMirroring ? '+' : '-';
    return text;
}

// Counts rows from the top of the active screen; yBase is added because the buffer's lines start
// with the scrollback. This is the state held by the line, which can differ from the terminal's
// current one.
std::string rowState(Harness& h, int row) {
    Buffer& b = TerminalTestAccess::buffer(*h.terminal);
    return describe(b.lineAt(b.yBase() + row).bidiState());
}

// The input goes to a fresh 80 by 24 terminal. The rows list may be shorter than the screen: rows
// it does not name are not checked.
struct BidiCase {
    const char* name;
    std::string input;
    const char* terminal;          // currentBidiState and both screens' defaults
    std::vector<const char*> rows; // rows 0, 1, 2, ... of the active screen
};

TEST(BidiControls, ChangeTerminalDefaultsAndTheCursorParagraph) {
    // 100 characters fill row 0 and wrap into row 1 of the 80-column screen.
    const std::string wrapped = std::string(100, 'x') + "\r\n" + "y";
    // A change reaches the terminal's state and both screens' defaults wherever the cursor is, but
    // the paragraph's lines only when the cursor is at column 0 of its first row. After "hello"
    // the cursor is at column 5, so SCP 2 gives "I+R-" for the terminal while row 0 stays "I+L-".
    // In the same way a reset at column 5 puts the terminal back to "I+L-" and leaves row 0 at
    // "I+R-".
    const BidiCase cases[] = {
        {"SPD 3 at column 0", CSI "3 S", "I+R-", {"I+R-", "I+L-"}},
        {"SPD without a parameter", CSI "3 S" CSI " S", "I+L-", {"I+L-"}},
        {"SPD 0 after 3", CSI "3 S" CSI "0 S", "I+L-", {"I+L-"}},
        {"SPD 1 is ignored", CSI "1 S", "I+L-", {"I+L-"}},
        {"SPD reads only the first parameter", CSI "3;0 S", "I+R-", {"I+R-"}},
        {"SCP 2 at column 0", CSI "2 k", "I+R-", {"I+R-", "I+L-"}},
        {"SCP 2 at column 5 leaves the line", "hello" CSI "2 k", "I+R-", {"I+L-"}},
        {"SCP 1 after 2", CSI "2 k" CSI "1 k", "I+L-", {"I+L-"}},
        {"SCP 0 takes the initial fallback", CSI "2 k" CSI "0 k", "I+L-", {"I+L-"}},
        {"SCP 3 is ignored", CSI "3 k", "I+L-", {"I+L-"}},
        {"SCP on a wrapped paragraph",
         wrapped + CSI "H" CSI "2 k",
         "I+R-",
         {"I+R-", "I+R-", "I+L-"}},
        {"SCP on a continuation row",
         wrapped + CSI "2;1H" CSI "2 k",
         "I+R-",
         {"I+L-", "I+L-", "I+L-"}},
        {"SCP with a pending wrap", std::string(80, 'x') + CSI "2 k", "I+R-", {"I+L-"}},
        {"RM 8 selects explicit", CSI "8l", "E+L-", {"E+L-"}},
        {"SM 8 selects implicit", CSI "8l" CSI "8h", "I+L-", {"I+L-"}},
        {"DECSET 2500", CSI "?2500h", "I+L+", {"I+L+"}},
        {"DECRST 2501", CSI "?2501l", "I-L-", {"I-L-"}},
        // The line keeps its own fallback; only the changed member is copied.
        {"only the changed member reaches the line",
         "ab" CSI "2 k"
         "\r" CSI "?2500h",
         "I+R+",
         {"I+L+"}},
        {"XTRESTORE applies the restored member",
         CSI "?2500h" CSI "?2500s" CSI "?2500l" CSI "?2500r",
         "I+L+",
         {"I+L+"}},
        {"XTRESTORE of 1243 alone leaves the lines",
         "ab" CSI "2 k"
         "\r" CSI "?1243s" CSI "?1243r",
         "I+R-",
         {"I+L-"}},
        {"DECSTR puts back every member",
         CSI "?2500h" CSI "2 k" CSI "8l" CSI "!p",
         "I+L-",
         {"I+L-"}},
        {"DECSTR at column 5 leaves the line",
         CSI "2 k"
             "hello" CSI "!p",
         "I+L-",
         {"I+R-"}},
        {"RIS puts back every member", CSI "2 k" CSI "?2501l" ESC "c", "I+L-", {"I+L-"}},
        {"a new line takes the default",
         CSI "3 S"
             "\r\n",
         "I+R-",
         {"I+R-", "I+R-"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        h.feed(c.input);
        EXPECT_EQ(describe(h.terminal->currentBidiState()), c.terminal);
        // Both buffers are compared although only one is active, since the default of the screen
        // that is not shown must follow too.
        EXPECT_EQ(describe(h.terminal->normalBuffer().defaultBidiState()), c.terminal);
        EXPECT_EQ(describe(h.terminal->altBuffer().defaultBidiState()), c.terminal);
        for (std::size_t r = 0; r < c.rows.size(); ++r) {
            EXPECT_EQ(rowState(h, static_cast<int>(r)), c.rows[r]) << "row " << r;
        }
    }
}

TEST(BidiControls, InitialStateOfTheOptionsIsWhatResetsRestore) {
    TerminalOptions options;
    // With these options the initial state reads "I+R+", which differs from the built-in "I+L-" in
    // two members, so a reset to the built-in values would not pass.
    options.initialBidiState.fallbackDirection = BidiDirection::rightToLeft;
    options.initialBidiState.boxMirroring = true;
    options.initialBidiArrowKeySwap = true;
    Harness h(80, 24, options);
    // Moves all three configured settings away from their initial values, so that the checks below
    // cannot pass by default.
    h.feed(CSI "1 k" CSI "?2500l" CSI "?1243l");
    EXPECT_EQ(describe(h.terminal->currentBidiState()), "I+L-");
    EXPECT_FALSE(h.terminal->bidiArrowKeySwap());
    // Parameter 0 selects the fallback direction of the options, here right to left, and leaves
    // the mirroring off.
    h.feed(CSI "0 k");
    EXPECT_EQ(describe(h.terminal->currentBidiState()), "I+R-");
    for (const char* reset : {CSI "!p", ESC "c"}) {
        SCOPED_TRACE(reset);
        // Both resets run on the same terminal, so each pass has to move the settings away again.
        // The carriage return puts the cursor at column 0, where the reset also reaches the line.
        h.feed(CSI "1 k" CSI "?2500l" CSI "?1243l"
                   "\r");
        h.feed(reset);
        EXPECT_EQ(describe(h.terminal->currentBidiState()), "I+R+");
        EXPECT_EQ(rowState(h, h.cursor().second), "I+R+");
        EXPECT_TRUE(h.terminal->bidiArrowKeySwap());
    }
}

TEST(BidiControls, BothResetsForgetTheSavedPrivateModes) {
    for (const char* reset : {CSI "!p", ESC "c"}) {
        SCOPED_TRACE(reset);
        Harness h;
        // Saves mirroring while it is off. If the reset kept this entry, the restore below would
        // switch mirroring off again and the last check would fail.
        h.feed(CSI "?2500s");
        h.feed(reset);
        EXPECT_TRUE(TerminalTestAccess::savedBidiPrivateModes(*h.terminal).empty());
        // Nothing is saved any more, so the restore leaves mirroring on.
        h.feed(CSI "?2500h" CSI "?2500r");
        EXPECT_TRUE(h.terminal->currentBidiState().boxMirroring);
    }
}

TEST(BidiControls, AChangeRedrawsTheWholeScreenAndAnIgnoredOneNothing) {
    // SPD 2 and SCP 4 are values the terminal ignores, and mode 1243 concerns the arrow keys and
    // not the presentation of lines, so these inputs must leave the screen untouched.
    const struct {
        const char* input;
        bool redraws;
    } cases[] = {
        {CSI "3 S", true}, {CSI "2 S", false},   {CSI "2 k", true},     {CSI "4 k", false},
        {CSI "8l", true},  {CSI "?2501l", true}, {CSI "?1243h", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        Harness h(40, 10);
        h.feed(CSI "5;1H");
        // Drops what the set-up marked, so the range read below comes from the input of the case
        // alone.
        h.terminal->clearDirtyRange();
        const std::uint64_t before = h.terminal->buffer().lineAt(4).generation();
        h.feed(c.input);
        const auto dirty = h.terminal->dirtyRange();
        if (c.redraws) {
            // An assertion and not an expectation, because the lines below dereference the
            // optional.
            ASSERT_TRUE(dirty.has_value());
            EXPECT_EQ(dirty->first, 0);
            // The second number is one past the last row: 0 and 10 cover all ten rows.
            EXPECT_EQ(dirty->second, 10);
            EXPECT_NE(h.terminal->buffer().lineAt(4).generation(), before);
        } else {
            EXPECT_FALSE(dirty.has_value());
            EXPECT_EQ(h.terminal->buffer().lineAt(4).generation(), before);
        }
    }
}

TEST(BidiControls, OtherIntermediatesAreNotPresentationControls) {
    Harness h;
    // Without the space before the final byte this is SU, which scrolls the screen. The two inputs
    // below lack the space or add a private marker, so they are not SCP either.
    h.feed(CSI "3S");
    EXPECT_EQ(describe(h.terminal->currentBidiState()), "I+L-");
    h.feed(CSI "?2 k" CSI "2k");
    EXPECT_EQ(describe(h.terminal->currentBidiState()), "I+L-");
}

TEST(BidiControls, TheAlternateScreenParagraphChangesOnItsOwnScreen) {
    Harness h;
    // The change is made while the alternate screen is active, so row 0 of the normal screen must
    // still have its initial state after the switch back.
    h.feed(CSI "?1049h" CSI "2 k");
    EXPECT_EQ(rowState(h, 0), "I+R-");
    h.feed(CSI "?1049l");
    EXPECT_EQ(describe(h.terminal->normalBuffer().lineAt(0).bidiState()), "I+L-");
}

} // namespace
} // namespace brisel::testing
