// OSC 133 scenarios and the input scanner.
#include <gtest/gtest.h>

#include "emulator_harness.h"

namespace brisel::testing {
namespace {

// The span points into the caller's text without copying it, so the text must live until the call
// that uses the span returns. Literals do, and so does a temporary string built in the same
// expression.
ByteSpan bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Follows one command through the states prompt, armed and submitted, and checks that cells keep
// the kind of content that was current when they were written.
TEST(SemanticPrompts, PromptInputOutputCycle) {
    Harness h(40, 10);
    Buffer& b = TerminalTestAccess::buffer(*h.terminal);
    // Leaves the cursor at column 8, so the A mark has to move to a new line before the prompt
    // begins. The prompt's start row is therefore 1, not 0.
    h.feed("leftover");
    h.feed(OSC "133;A;cl=m" ST);
    EXPECT_EQ(h.cursor(), (std::pair{0, 1})); // began on a fresh line
    EXPECT_EQ(b.semanticInput(), SemanticInputState::prompt);
    EXPECT_EQ(b.semanticContent(), SemanticContent::prompt(SemanticPromptKind::initial));
    EXPECT_EQ(b.semanticClickMode(),
              SemanticPromptClickMode::cursorKeys(SemanticPromptCursorClickMode::multiple));
    EXPECT_EQ(b.semanticPromptStartRow(), 1);
    h.feed("$ " OSC "133;B" ST);
    EXPECT_EQ(b.semanticInput(), SemanticInputState::armed);
    h.feed("ls");
    // The cells are read back after B has changed the current content: columns 0 and 1 must still
    // say prompt, and column 2, the "l" of "ls", must say input.
    EXPECT_EQ(SemanticContent::fromCellCode(h.cell(0, 1).semanticContentCode),
              SemanticContent::prompt(SemanticPromptKind::initial));
    EXPECT_EQ(SemanticContent::fromCellCode(h.cell(2, 1).semanticContentCode),
              SemanticContent::input());
    // Enter from the user submits the input at once, before the shell has printed anything or sent
    // its C mark.
    h.terminal->sendUserInput(bytes("\r"));
    EXPECT_EQ(b.semanticInput(), SemanticInputState::submitted);
    h.feed("\r\n" OSC "133;C" ST "out");
    EXPECT_EQ(b.semanticContent(), SemanticContent::output());
    EXPECT_EQ(SemanticContent::fromCellCode(h.cell(0, 2).semanticContentCode),
              SemanticContent::output());
}

TEST(SemanticPrompts, IgnoredOnTheAlternateScreenAndForBadOptions) {
    Harness h;
    h.feed(CSI "?1049h" OSC "133;A" ST);
    EXPECT_EQ(h.terminal->buffer().semanticInput(), SemanticInputState::submitted); // by the switch
    // The A mark came while the alternate screen was active, so the normal screen must not have
    // recorded a prompt start either.
    EXPECT_FALSE(TerminalTestAccess::normalBuffer(*h.terminal).semanticPromptStartRow());
    h.feed(CSI "?1049l");
    // Each sequence has one defect: an unknown prompt kind, a command longer than one letter, an
    // empty command, or a number outside the accepted values. The state stays submitted from the
    // earlier screen switch; a sequence that got through would change it to prompt or armed.
    for (const char* sequence : {OSC "133;A;k=x" ST, OSC "133;AB" ST, OSC "133;" ST,
                                 OSC "133;A;click_events=9" ST, OSC "133;B;special_keys=2" ST}) {
        h.feed(sequence);
        EXPECT_EQ(h.terminal->buffer().semanticInput(), SemanticInputState::submitted) << sequence;
    }
    // An unknown key and a field without an equals sign are skipped, and the mark itself still
    // counts. Only a known key with a bad value makes the terminal drop the sequence.
    h.feed(OSC "133;B;unknown=1;nokey" ST);
    EXPECT_EQ(h.terminal->buffer().semanticInput(), SemanticInputState::armed);
}

TEST(SemanticPrompts, OptionsLaterFieldsWin) {
    // The kind is given twice and the second one, right, stays. The click report and cursor key
    // settings are kept side by side, and the lone "x" is skipped.
    const auto o = Terminal::parseSemanticPromptOptions(
        {"k=s", "k=r", "click_events=2", "special_keys=1", "cl=w", "x"});
    ASSERT_TRUE(o);
    EXPECT_EQ(o->kind, SemanticPromptKind::right);
    EXPECT_EQ(o->clickEvents, SemanticPromptClickMode::clickEventsRelative());
    EXPECT_EQ(o->cursorClickMode, SemanticPromptCursorClickMode::smartVertical);
    EXPECT_TRUE(o->specialKeys);
    // An unknown value yields no options at all, not a set of defaults, so a caller can tell it
    // from an empty list.
    EXPECT_FALSE(Terminal::parseSemanticPromptOptions({"cl=x"}));
}

TEST(SemanticPrompts, ContinuationAndRightPrompts) {
    Harness h;
    // "> " puts the cursor at column 2. The right prompt must leave it there, while the
    // continuation prompt below starts a new line because the cursor is not at column 0.
    h.feed(OSC "133;A" ST "> " OSC "133;A;k=r" ST);
    EXPECT_EQ(h.cursor(), (std::pair{2, 0})); // a right prompt does not start a line
    h.feed(OSC "133;A;k=c" ST);
    EXPECT_EQ(h.cursor(), (std::pair{0, 1}));
    EXPECT_EQ(h.terminal->buffer().semanticContent(),
              SemanticContent::prompt(SemanticPromptKind::continuation));
    // The continuation belongs to the prompt begun on row 0, so the start row does not follow the
    // cursor to row 1.
    EXPECT_EQ(TerminalTestAccess::buffer(*h.terminal).semanticPromptStartRow(), 0);
}

TEST(SemanticInputScanner, Table) {
    // Enter counts as a carriage return, a line feed, the keypad's ESC O M or a CSI u report of
    // key 13, also with a modifier. It does not count inside a bracketed paste or as a key
    // release, which is event type 3 after the colon. A second ESC restarts the sequence, so the
    // report behind it is still recognized.
    const std::pair<const char*, bool> cases[] = {
        {"ls\r", true},
        {"ls\n", true},
        {"ls", false},
        {"\x1b[200~a\rb\x1b[201~", false},
        {"\x1b[200~a\x1b[201~\r", true},
        {"\x1bOM", true},
        {"\x1bOA", false},
        {"\x1b[13u", true},
        {"\x1b[13;1:3u", false},
        {"\x1b[13;5u", true},
        {"\x1b[97u", false},
        {"\x1b\x1b[13u", true},
        {"\x1b[A", false},
    };
    for (const auto& [input, submits] : cases) {
        // A new terminal for each row of the table, because the scanner remembers an unfinished
        // sequence or paste from earlier input.
        Harness h;
        EXPECT_EQ(h.terminal->observeUserInput(bytes(input)), submits)
            << ::testing::PrintToString(std::string(input));
    }
    // The scanner keeps its state between calls and bounds what it collects.
    Harness h;
    // The start of a bracketed paste is split between this call and the next. If the scanner
    // forgot the first half, the "\r" in the second call would be taken for Enter.
    EXPECT_FALSE(h.terminal->observeUserInput(bytes("\x1b[20")));
    EXPECT_FALSE(h.terminal->observeUserInput(bytes("0~x\r")));
    EXPECT_FALSE(h.terminal->observeUserInput(bytes("\x1b[201~")));
    EXPECT_TRUE(h.terminal->observeUserInput(bytes("\r")));
    // A parameter that does not end must not make the scanner's memory grow with the input: of
    // 100000 digits it may hold at most 32.
    h.terminal->observeUserInput(bytes("\x1b[" + std::string(100000, '1')));
    EXPECT_LE(TerminalTestAccess::semanticScanParams(*h.terminal).size(), 32u);
}

TEST(SemanticPrompts, GroupsMarksAndClickSettingsTable) {
    using Kind = SemanticPromptKind;
    const auto multiple =
        SemanticPromptClickMode::cursorKeys(SemanticPromptCursorClickMode::multiple);
    struct Case {
        const char* name;
        const char* output;
        std::uint64_t groups;
        SemanticPromptClickMode clickMode;
        std::vector<Kind> marksOnCursorRow;
        SemanticInputState input;
    };
    // The mark list belongs to the cursor's row at the end. A repeated A leaves one initial mark
    // there, not two. The secondary prompt after "$ " moves to a new line, so its row shows just
    // the secondary mark, while the right prompt stays on the row and adds its mark to the initial
    // one.
    const Case cases[] = {
        {"A again on the prompt line changes the click mode, not the group",
         OSC "133;A;click_events=1" ST OSC "133;A;cl=m" ST,
         1,
         multiple,
         {Kind::initial},
         SemanticInputState::prompt},
        {"a secondary prompt while a prompt start exists keeps the click mode",
         OSC "133;A;cl=m" ST "$ " OSC "133;A;k=s" ST,
         1,
         multiple,
         {Kind::secondary},
         SemanticInputState::prompt},
        {"a secondary prompt without a prompt start begins a group",
         OSC "133;A;k=s;cl=m" ST,
         1,
         multiple,
         {Kind::secondary},
         SemanticInputState::prompt},
        {"N begins a group even on the prompt's start row",
         OSC "133;A" ST OSC "133;N" ST,
         2,
         SemanticPromptClickMode::none(),
         {Kind::initial},
         SemanticInputState::prompt},
        {"P with a right prompt leaves the input state alone",
         OSC "133;A" ST "$ " OSC "133;B" ST OSC "133;P;k=r" ST,
         1,
         SemanticPromptClickMode::none(),
         {Kind::initial, Kind::right},
         SemanticInputState::armed},
        {"an option of another key is ignored",
         OSC "133;A;aid=42;cl=m" ST,
         1,
         multiple,
         {Kind::initial},
         SemanticInputState::prompt},
        {"an unknown value ignores the whole sequence",
         OSC "133;A;cl=zz" ST,
         0,
         SemanticPromptClickMode::none(),
         {},
         SemanticInputState::idle},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h(40, 10);
        h.feed(c.output);
        Buffer& b = TerminalTestAccess::buffer(*h.terminal);
        EXPECT_EQ(b.semanticGroupCounter(), c.groups);
        EXPECT_EQ(b.semanticClickMode(), c.clickMode);
        std::vector<Kind> kinds;
        // Marks are looked up by buffer row, so the cursor's screen row is added to the row where
        // the screen begins.
        for (const SemanticPromptAnchor& mark : h.terminal->semanticMarks(b.yBase() + b.y())) {
            kinds.push_back(mark.kind);
        }
        EXPECT_EQ(kinds, c.marksOnCursorRow);
        EXPECT_EQ(b.semanticInput(), c.input);
    }
    // P leaves the input state alone, but it does change the kind of content written next.
    Harness right(40, 10);
    right.feed(OSC "133;A" ST "$ " OSC "133;P;k=r" ST);
    EXPECT_EQ(right.terminal->buffer().semanticContent(), SemanticContent::prompt(Kind::right));
}

TEST(SemanticPrompts, FreshLineOnlyWhenTheCursorIsNotAtTheStart) {
    Harness h(40, 10);
    h.feed(OSC "133;A" ST);
    EXPECT_EQ(h.cursor(), (std::pair{0, 0}));
    // The cursor is at column 5, so A moves to row 1. The L mark after it finds the cursor at
    // column 0 and must not add a second empty line.
    h.feed("12345" OSC "133;A" ST);
    EXPECT_EQ(h.cursor(), (std::pair{0, 1}));
    h.feed(OSC "133;L" ST);
    EXPECT_EQ(h.cursor(), (std::pair{0, 1}));
}

TEST(SemanticPrompts, ScreenSwitchSubmitsTheInputOnBothScreens) {
    Harness h(40, 10);
    // "vi" comes as output and no Enter is observed, so the submitted state checked below can only
    // come from the switch to the alternate screen.
    h.feed(OSC "133;A" ST "$ " OSC "133;B" ST "vi");
    Terminal& t = *h.terminal;
    h.feed(CSI "?1049h");
    for (const Buffer* b : {&t.normalBuffer(), &t.altBuffer()}) {
        EXPECT_EQ(b->semanticInput(), SemanticInputState::submitted);
    }
    // What the normal screen prints next is command output, whereas the alternate screen carries
    // no prompt content.
    EXPECT_EQ(t.normalBuffer().semanticContent(), SemanticContent::output());
    EXPECT_EQ(t.altBuffer().semanticContent(), SemanticContent::none());
}

TEST(SemanticPrompts, FullResetForgetsPromptsMarksAndTheScanner) {
    Harness h(40, 10);
    Terminal& t = *h.terminal;
    h.feed(OSC "133;A;cl=m;special_keys=1" ST "$ " OSC "133;B" ST);
    t.observeUserInput(bytes("\x1b[200~")); // a paste that never ended
    h.feed(ESC "c");
    // The buffer is fetched after the reset, so the checks read the one that is active then.
    Buffer& b = TerminalTestAccess::buffer(t);
    EXPECT_EQ(b.semanticInput(), SemanticInputState::idle);
    EXPECT_EQ(b.semanticContent(), SemanticContent::none());
    EXPECT_EQ(b.semanticClickMode(), SemanticPromptClickMode::none());
    EXPECT_FALSE(b.semanticUsesSpecialCursorKeys());
    EXPECT_FALSE(t.semanticPromptAnchor());
    EXPECT_TRUE(t.semanticMarks(0).empty());
    // A scanner still inside the unfinished paste would take this Enter for pasted text and return
    // false.
    EXPECT_TRUE(t.observeUserInput(bytes("\r"))); // Enter submits again
}

} // namespace
} // namespace brisel::testing
