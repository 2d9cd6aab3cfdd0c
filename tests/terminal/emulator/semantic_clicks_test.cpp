// A click inside the prompt's input moves the shell cursor (cursor keys or a mouse report);
// clicks that do not qualify send nothing. The prompt queries; the bound on the prompt layout.
#include <gtest/gtest.h>

#include "emulator_harness.h"

namespace brisel::testing {
namespace {

// In order, the values say whether a selection existed at the press, whether a drag followed, how
// many clicks were made and whether the view took the press. EligibilityTable below changes them
// one at a time, and each single change makes the click ineligible.
const SemanticPromptPointerSnapshot plainClick{false, false, 1, true};
const SemanticPromptClickModifiers noModifiers{};

std::string repeat(const std::string& bytes, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) {
        out += bytes;
    }
    return out;
}

// A prompt "$ " on the first row with the given OSC 133 A options, then the input typed.
Harness promptWithInput(const std::string& options, const std::string& input, int cols = 40) {
    Harness h(cols, 10);
    // The options are joined straight to the A, so they bring their own leading semicolon, and an
    // empty string gives a mark without options. "$ " fills columns 0 and 1, so input starts at
    // column 2; after "hello" the cursor rests at column 7.
    h.feed(OSC "133;A" + options + ST "$ " OSC "133;B" ST + input);
    return h;
}

struct ClickCase {
    const char* name;
    std::string options;
    std::string input;
    std::string setup; // fed after the input
    // Both are zero-based. The row counts from the oldest line of the buffer, which equals the
    // screen row here because nothing has scrolled yet.
    std::int64_t col, row;
    std::optional<std::string> sent; // none: the click is refused
};

TEST(SemanticClick, CursorKeysAndReports) {
    // These are the keys for the normal cursor key mode. After CSI ?1h the left key becomes ESC O
    // D, and special_keys=1 replaces left with CSI 1;1u and right with CSI 1u.
    const std::string left = CSI "D", right = CSI "C", up = CSI "A";
    // The number of keys is the distance in input steps between the cursor and the click. For
    // "hello" the cursor is at column 7, so a click at column 4 takes 3 lefts. In the three-line
    // input, "one" and "two" take 3 steps plus 1 for the break, so the end is step 13; column 4 of
    // row 0 is step 2, which makes 11 lefts. A wide character is one step whichever half is hit.
    // Absolute reports count column and row from 1, while relative ones count the row from 0 at
    // the segment's first row.
    const ClickCase cases[] = {
        {"left within the line", ";cl=line", "hello", "", 4, 0, repeat(left, 3)},
        {"right after moving the cursor back", ";cl=line", "hello", CSI "5D", 5, 0,
         repeat(right, 3)},
        {"application cursor keys", ";cl=line", "hello", CSI "?1h", 3, 0, repeat(ESC "OD", 4)},
        {"special cursor keys", ";cl=line;special_keys=1", "hello", CSI "3D", 7, 0,
         repeat(CSI "1u", 3)},
        {"special cursor keys, left", ";cl=line;special_keys=1", "hello", "", 5, 0,
         repeat(CSI "1;1u", 2)},
        {"a click at the cursor sends nothing", ";cl=line", "hello", "", 7, 0, std::nullopt},
        {"a click past the input lands at its end", ";cl=line", "hello", CSI "4D", 30, 0,
         repeat(right, 4)},
        {"line mode: another logical line is refused", ";cl=line", "one\r\ntwo\r\nthree", "", 4, 0,
         std::nullopt},
        {"multiple: the break counts one step", ";cl=m", "one\r\ntwo\r\nthree", "", 4, 0,
         repeat(left, 11)},
        {"multiple: down across lines", ";cl=m", "one\r\ntwo\r\nthree", CSI "2A" CSI "2G", 1, 2,
         repeat(right, 9)},
        {"conservative vertical: home, up, right", ";cl=v", "one\r\ntwo\r\nthree", "", 4, 0,
         repeat(left, 5) + repeat(up, 2) + repeat(right, 2)},
        {"smart vertical with special keys moves along the input", ";cl=w;special_keys=1",
         "one\r\ntwo\r\nthree", "", 4, 0, repeat(CSI "1;1u", 11)},
        {"the right half of a wide character", ";cl=line", "日本", "", 5, 0, left},
        {"the right half of the first wide character", ";cl=line", "日本", "", 3, 0,
         repeat(left, 2)},
        {"absolute click report", ";click_events=1", "one\r\ntwo\r\nthree", "", 4, 2,
         CSI "<0;5;3M"},
        {"relative click report on the segment's first row", ";click_events=2",
         "one\r\ntwo\r\nthree", "", 4, 0, CSI "<0;5;0M"},
        {"relative click report two rows down", ";click_events=2", "one\r\ntwo\r\nthree", "", 1, 2,
         CSI "<0;2;2M"},
        {"no click mode", "", "hello", "", 4, 0, std::nullopt},
        {"a row outside the prompt", ";cl=m", "hello", "", 4, 5, std::nullopt},
        {"after the command was submitted", ";cl=m", "hello", OSC "133;C" ST, 4, 0, std::nullopt},
        {"a column outside the screen", ";cl=m", "hello", "", 40, 0, std::nullopt},
    };
    for (const ClickCase& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h = promptWithInput(c.options, c.input);
        // The setup moves the cursor or changes a mode after the input is in place. For example,
        // CSI 5D takes the cursor from column 7 to column 2, so a click at column 5 needs 3
        // rights.
        h.feed(c.setup);
        // Anything the terminal answered while the prompt was set up must go, or it would be
        // compared with the bytes of the click.
        h.delegate->replies.clear();
        const bool sent = h.terminal->handleSemanticClick(c.col, c.row, noModifiers, plainClick);
        EXPECT_EQ(sent, c.sent.has_value());
        // A refused click is expected to leave the replies empty as well as to return false, so
        // nullopt is compared as an empty string.
        EXPECT_EQ(h.delegate->replies, c.sent.value_or(""));
    }
}

// Each case is put to the query and to the click itself, because the two must agree. The prompt
// accepts clicks in every case, which leaves the behavior, the modifiers and the snapshot as the
// only reasons to refuse.
TEST(SemanticClick, EligibilityTable) {
    struct Case {
        const char* name;
        SemanticPromptClickBehavior behavior;
        SemanticPromptClickModifiers modifiers;
        SemanticPromptPointerSnapshot snapshot;
        bool eligible;
    };
    const auto command = SemanticPromptClickModifiers::command();
    const auto shift = SemanticPromptClickModifiers::shift();
    // Modifiers must match exactly: with command required, command alone passes, while command
    // with shift and no modifier at all are both refused. With plain clicks enabled, holding shift
    // is refused too.
    const Case cases[] = {
        {"a plain click", SemanticPromptClickBehavior::enabled(), {}, plainClick, true},
        {"a double click",
         SemanticPromptClickBehavior::enabled(),
         {},
         {false, false, 2, true},
         false},
        {"after a drag", SemanticPromptClickBehavior::enabled(), {}, {false, true, 1, true}, false},
        {"with a selection at the press",
         SemanticPromptClickBehavior::enabled(),
         {},
         {true, false, 1, true},
         false},
        {"a press the view did not take",
         SemanticPromptClickBehavior::enabled(),
         {},
         {false, false, 1, false},
         false},
        {"a modifier while none is wanted", SemanticPromptClickBehavior::enabled(), shift,
         plainClick, false},
        {"the required modifier", SemanticPromptClickBehavior::requireModifier(command), command,
         plainClick, true},
        {"the required modifier and another", SemanticPromptClickBehavior::requireModifier(command),
         command | shift, plainClick, false},
        {"the required modifier missing",
         SemanticPromptClickBehavior::requireModifier(command),
         {},
         plainClick,
         false},
        {"clicks disabled", SemanticPromptClickBehavior::disabled(), {}, plainClick, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h = promptWithInput(";cl=line", "hello");
        h.terminal->setSemanticPromptClickBehavior(c.behavior);
        EXPECT_EQ(h.terminal->isSemanticClickEligible(c.modifiers, c.snapshot), c.eligible);
        // Column 3 lies 4 steps left of the cursor at column 7, so an eligible click has keys to
        // send. A click on the cursor's own cell would return false even when eligible.
        EXPECT_EQ(h.terminal->handleSemanticClick(3, 0, c.modifiers, c.snapshot), c.eligible);
        EXPECT_EQ(h.delegate->replies.empty(), !c.eligible);
    }
}

// Here the click and its modifiers are fine, and it is the terminal's state that refuses. The
// query has to say so as well, not just the click.
TEST(SemanticClick, StateThatRefusesEveryClick) {
    const std::pair<const char*, const char*> cases[] = {
        {"the alternate screen", CSI "?1049h"},
        {"no click mode asked for", OSC "133;A" ST "$ " OSC "133;B" ST},
        {"the prompt shown but no input yet", OSC "133;A;cl=m" ST},
    };
    for (const auto& [name, output] : cases) {
        SCOPED_TRACE(name);
        Harness h(40, 10);
        // This case needs a prompt that would take the click, so that the switch to the alternate
        // screen is the sole reason for the refusal. The other two cases feed their whole prompt
        // through the output string. The string_view makes this a comparison of text, since
        // comparing two char pointers would compare addresses.
        if (std::string_view(name) == "the alternate screen") {
            h.feed(OSC "133;A;cl=m" ST "$ " OSC "133;B" ST "hello");
        }
        h.feed(output);
        h.delegate->replies.clear();
        EXPECT_FALSE(h.terminal->isSemanticClickEligible(noModifiers, plainClick));
        EXPECT_FALSE(h.terminal->handleSemanticClick(3, 0, noModifiers, plainClick));
        EXPECT_EQ(h.delegate->replies, "");
    }
}

TEST(SemanticPromptLayout, RowsLogicalLinesAndOffsets) {
    Harness h = promptWithInput(";cl=m", "one\r\ntwo\r\nthree");
    const auto layout = h.terminal->promptInputLayout();
    ASSERT_TRUE(layout);
    EXPECT_EQ(layout->rows, (std::vector<std::int64_t>{0, 1, 2}));
    // Each of the first two lines takes 3 cells and 1 step for its break, so the rows start at 0,
    // 4 and 8. The last line adds 5 cells and no break, which gives the total of 13.
    EXPECT_EQ(layout->rowStarts, (std::vector<std::int64_t>{0, 4, 8}));
    EXPECT_EQ(layout->logicalLines, (std::vector<std::int64_t>{0, 1, 2}));
    EXPECT_EQ(layout->logicalLineStarts, (std::vector<std::int64_t>{0, 4, 8}));
    EXPECT_EQ(layout->total, 13);
    EXPECT_TRUE(layout->hasInput);
    // Column 3 of row 1 is the end of "two": row start 4 plus 3 cells gives offset 7. Row 3 is on
    // the screen but not part of the input, so the next check gets no offset.
    EXPECT_EQ(h.terminal->inputOffset(3, 1, *layout), (SemanticInputOffset{7, 1, 3}));
    EXPECT_FALSE(h.terminal->inputOffset(3, 3, *layout));

    // A wrapped row continues its logical line.
    Harness w = promptWithInput(";cl=m", "0123456789abcdefghijklmnopqrstuvwxyz", 20);
    // With 20 columns, "$ " leaves room for 18 of the 36 characters on the first row, so the
    // second row starts at offset 18. A wrap adds no step of its own, unlike a line break, so the
    // total stays 36.
    const auto wrapped = w.terminal->promptInputLayout();
    ASSERT_TRUE(wrapped);
    EXPECT_EQ(wrapped->rows, (std::vector<std::int64_t>{0, 1}));
    EXPECT_EQ(wrapped->logicalLines, (std::vector<std::int64_t>{0, 0}));
    EXPECT_EQ(wrapped->rowStarts, (std::vector<std::int64_t>{0, 18}));
    EXPECT_EQ(wrapped->total, 36);
}

// A program that keeps the prompt armed while it prints makes every line join the prompt;
// the layout still reads no more than the screen and one screen above it, and a click on the
// screen still moves the cursor by the cells between.
TEST(SemanticPromptLayout, BoundedWhateverThePromptSpans) {
    TerminalOptions options;
    // Larger than the 10000 lines printed below, so none of them is dropped and the prompt really
    // spans them all.
    options.scrollback = 20000;
    Harness h(40, 10, options);
    h.feed(OSC "133;A;cl=m" ST "$ " OSC "133;B" ST);
    for (int i = 0; i < 10000; ++i) {
        h.feed("line\r\n");
    }
    h.feed("last");
    Terminal& t = *h.terminal;
    // No OSC 133 C was fed, so the terminal still treats what is printed as input. Without this
    // state the checks below would not test a long prompt.
    ASSERT_EQ(t.buffer().semanticInput(), SemanticInputState::armed);
    const auto layout = t.promptInputLayout();
    ASSERT_TRUE(layout);
    // The bound is 20 rows here: 10 for the screen and 10 above it, although more than 10000 rows
    // belong to the prompt.
    EXPECT_LE(static_cast<std::int64_t>(layout->rows.size()), 2 * t.rows());
    EXPECT_EQ(layout->rows.back(), t.buffer().yBase() + t.buffer().y());
    // Clicks and layout rows use buffer rows, so the cursor's screen row needs yBase added once
    // lines have scrolled into the history.
    const std::int64_t cursorRow = t.buffer().yBase() + t.buffer().y();
    h.delegate->replies.clear();
    EXPECT_TRUE(t.handleSemanticClick(1, cursorRow, noModifiers, plainClick));
    EXPECT_EQ(h.delegate->replies, repeat(CSI "D", 3));
    // The first click sent keys but did not move the cursor, since no shell is there to answer.
    // The next distance is therefore again measured from the end of "last": 4 + 1 + 4 = 9.
    h.delegate->replies.clear();
    EXPECT_TRUE(t.handleSemanticClick(0, cursorRow - 1, noModifiers, plainClick));
    EXPECT_EQ(h.delegate->replies, repeat(CSI "D", 9)); // "last", the break, "line"
    // Far up in the history the click is outside what the layout reads.
    EXPECT_FALSE(t.handleSemanticClick(0, 100, noModifiers, plainClick));
}

TEST(SemanticQueries, ContentMarksAnchorAndRowState) {
    Harness h = promptWithInput(";cl=m", "ls");
    // The line feed comes before the C mark, so "out" starts at column 0 of row 1 and row 0 holds
    // just the prompt and its input.
    h.feed("\r\n" OSC "133;C" ST "out");
    Terminal& t = *h.terminal;
    EXPECT_EQ(t.semanticContentAt(0, 0), SemanticContent::prompt(SemanticPromptKind::initial));
    EXPECT_EQ(t.semanticContentAt(2, 0), SemanticContent::input());
    EXPECT_EQ(t.semanticContentAt(0, 1), SemanticContent::output());
    // A column past the line reads its last cell; a negative one or a row outside, nothing.
    EXPECT_EQ(t.semanticContentAt(500, 0), t.semanticContentAt(39, 0));
    EXPECT_FALSE(t.semanticContentAt(-1, 0));
    EXPECT_FALSE(t.semanticContentAt(0, 500));
    EXPECT_EQ(t.semanticMarks(0),
              (std::vector<SemanticPromptAnchor>{{{0, 0}, SemanticPromptKind::initial}}));
    EXPECT_TRUE(t.semanticMarks(1).empty());
    EXPECT_EQ(t.semanticPromptAnchor(),
              (SemanticPromptAnchor{{0, 0}, SemanticPromptKind::initial}));
    EXPECT_EQ(t.semanticRowState(0), SemanticPromptKind::initial);
    // Row 5 exists on the screen of 10 rows but no prompt has reached it, so its state is empty.
    EXPECT_FALSE(t.semanticRowState(5));

    Harness none(20, 4);
    EXPECT_FALSE(none.terminal->semanticPromptAnchor());
}

TEST(SemanticQueries, LinesFollowedAcrossScrollingAndReuse) {
    TerminalOptions options;
    options.scrollback = 3;
    Harness h(20, 4, options);
    h.feed("first\r\n");
    Terminal& t = *h.terminal;
    const BufferLinePtr line = t.lineAt(0);
    ASSERT_TRUE(line);
    EXPECT_FALSE(t.lineAt(-1));
    EXPECT_FALSE(t.lineAt(t.buffer().lines().count()));
    // A line object can be reused for another row's text, so the object alone does not identify a
    // line. The generation taken here belongs to the text "first", and rowOfLine gives no row when
    // object and generation do not match.
    const std::uint64_t generation = line->recycleGeneration();
    EXPECT_EQ(t.rowOfLine(*line, generation), 0);
    EXPECT_FALSE(t.rowOfLine(*line, generation + 1));
    // 4 screen rows and 3 rows of scrollback make 7, the number of lines the ring holds before it
    // has to give up its oldest.
    const std::int64_t capacity = t.rows() + 3;
    while (t.buffer().lines().count() < capacity) {
        h.feed("more\r\n"); // the ring fills; the line stays at the front
    }
    EXPECT_EQ(t.rowOfLine(*line, generation), 0);
    h.feed("more\r\n"); // now the line leaves the ring or is reused
    EXPECT_FALSE(t.rowOfLine(*line, generation));
}

} // namespace
} // namespace brisel::testing
