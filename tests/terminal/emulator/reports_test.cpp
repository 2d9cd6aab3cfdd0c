// Replies to the program's questions, each in its 7-bit and 8-bit form.
#include <gtest/gtest.h>

#include <terminal/emulator/brisel_build_info.h>

#include "emulator_harness.h"

namespace brisel::testing {
namespace {

/// The 8-bit form of a 7-bit reply: each ESC [, ESC P, ESC ] and ESC \ becomes its C1 byte.
std::string eightBit(const std::string& reply) {
    std::string out;
    for (std::size_t i = 0; i < reply.size(); ++i) {
        // The bound check lets an ESC at the very end be copied as it is instead of reading past
        // the reply.
        if (reply[i] == '\x1b' && i + 1 < reply.size()) {
            const char next = reply[i + 1];
            // Zero stands for a pair without a C1 form; its ESC is then copied below like an
            // ordinary byte.
            const char c1 = next == '['    ? '\x9b'
                            : next == 'P'  ? '\x90'
                            : next == ']'  ? '\x9d'
                            : next == '\\' ? '\x9c'
                                           : '\0';
            if (c1 != 0) {
                out += c1;
                // Steps over the second byte of the pair, so ESC [ 0 n, four bytes, becomes 0x9B 0
                // n, three.
                ++i;
                continue;
            }
        }
        out += reply[i];
    }
    return out;
}

struct ReplyCase {
    // Sent before the request to bring the terminal into the state that the reply describes.
    const char* setup;
    const char* request;
    const char* reply; // 7-bit form
};

// An empty reply means the request must stay unanswered. In the $y replies the last number is 1
// for a set mode, 2 for a reset one, 4 for one permanently reset and 0 for one not recognized. In
// the DCS replies 1$r introduces a setting and 0$r refuses the request. With rows 5 to 20 as
// margins and origin mode on, the cursor reports count from the top margin, so they give row 1 and
// not 5.
const ReplyCase replyCases[] = {
    {"", CSI "5n", CSI "0n"},
    {"", CSI "6n", CSI "1;1R"},
    {"", CSI "?6n", CSI "?1;1;1R"},
    {CSI "5;20r" CSI "?6h", CSI "6n", CSI "1;1R"},
    {CSI "5;20r" CSI "?6h" CSI "H", CSI "?6n", CSI "?1;1;1R"},
    {CSI "3;7H", CSI "6n", CSI "3;7R"},
    {"", CSI "?15n", CSI "?10n"},
    {"", CSI "?25n", CSI "?21n"},
    {"", CSI "?26n", CSI "?27;1;0;0n"},
    {"", CSI "?55n", CSI "?53n"},
    {"", CSI "?56n", CSI "?57;1n"},
    {"", CSI "?62n", CSI "0*{"},
    {"", CSI "?63n", DCS "0!~0000" ST},
    {"", CSI "?63;7n", DCS "7!~0000" ST},
    {"", CSI "?75n", CSI "?70n"},
    {"", CSI "?85n", CSI "?83n"},
    {"", CSI "?99n", ""},
    {"", CSI "7n", ""},
    {"", CSI "?1049$p", CSI "?1049;0$y"},
    {"", CSI "?25$p", CSI "?25;1$y"},
    {CSI "?25l", CSI "?25$p", CSI "?25;2$y"},
    {"", CSI "?1$p", CSI "?1;2$y"},
    {CSI "?1h", CSI "?1$p", CSI "?1;1$y"},
    {"", CSI "?7$p", CSI "?7;1$y"},
    {CSI "?1000h", CSI "?1000$p", CSI "?1000;1$y"},
    {CSI "?1006h", CSI "?1006$p", CSI "?1006;1$y"},
    {CSI "?2004h", CSI "?2004$p", CSI "?2004;1$y"},
    {CSI "?1049h", CSI "?47$p", CSI "?47;1$y"},
    {"", CSI "?2$p", CSI "?2;1$y"},
    {"", CSI "?1001$p", CSI "?1001;2$y"},
    {"", CSI "?1034$p", CSI "?1034;4$y"},
    {CSI "4h", CSI "4$p", CSI "4;1$y"},
    {"", CSI "4$p", CSI "4;2$y"},
    {"", CSI "12$p", CSI "12;1$y"},
    {"", CSI "21$p", CSI "21;0$y"},
    {"", CSI "15$p", CSI "15;4$y"},
    {"", CSI "0$p", CSI "0;0$y"},
    {"", CSI "20$p", CSI "20;2$y"},
    {"", CSI "1p", ""},
    {"", DCS "$q\"q" ST, DCS "1$r\"q" ST},
    {"", DCS "$q\"p" ST, DCS "1$r65;1\"p" ST},
    {"", DCS "$qr" ST, DCS "1$r1;24r" ST},
    {CSI "1m", DCS "$qm" ST, DCS "1$r0;1m" ST},
    {CSI "2;3;9;31;104m", DCS "$qm" ST, DCS "1$r0;2;3;9;31;104m" ST},
    {CSI "4:3;58;5;200m", DCS "$qm" ST, DCS "1$r0;4:3;58;5;200m" ST},
    {CSI "4;5m", DCS "$qm" ST, DCS "1$r0;4;5m" ST},
    {CSI "38;2;1;2;3m", DCS "$qm" ST, DCS "1$r0;38;2;1;2;3m" ST},
    {"", DCS "$q q" ST, DCS "1$r1 q" ST},
    {CSI "6 q", DCS "$q q" ST, DCS "1$r6 q" ST},
    {CSI "3 q", DCS "$q q" ST, DCS "1$r3 q" ST},
    {"", DCS "$qx" ST, DCS "0$r" ST},
    {"", DCS "$q0m" ST, DCS "0$r" ST},
};

TEST(Replies, EveryReportInBothForms) {
    for (const auto& c : replyCases) {
        for (const bool eight : {false, true}) {
            // A new terminal for each row and form keeps modes set by one case out of the next.
            Harness h(80, 24);
            h.feed(c.setup);
            if (eight) {
                // ESC space G asks for 8-bit replies. It follows the setup, so nothing there can
                // switch the form back, and the request itself stays 7-bit.
                h.feed(ESC " G");
            }
            // Drops whatever was sent so far, so the comparison covers the answer to this request
            // alone.
            h.delegate->replies.clear();
            h.feed(c.request);
            const std::string expected = eight ? eightBit(c.reply) : std::string(c.reply);
            EXPECT_EQ(h.delegate->replies, expected)
                << "setup " << ::testing::PrintToString(std::string(c.setup)) << " request "
                << ::testing::PrintToString(std::string(c.request)) << (eight ? " 8-bit" : "");
        }
    }
}

TEST(Replies, CursorReportWithPendingWrapNamesTheLastColumn) {
    Harness h(10, 5);
    h.feed(CSI "2;1H"
               "0123456789"); // cursor waits past the last column
    // Ten digits fill the row and the cursor waits to wrap. The report must say column 10, since
    // 11 does not exist on this screen.
    h.feed(CSI "6n" CSI "?6n");
    EXPECT_EQ(h.delegate->replies, CSI "2;10R" CSI "?2;10;1R");
}

TEST(Replies, CursorReportIgnoresTheLeftMarginWithoutMarginMode) {
    Harness h(40, 10);
    // The left margin 5 is set and margin mode then turned off. Origin mode must ignore that
    // margin, so column 10 is reported as 10; subtracting the four columns before it would give 6.
    h.feed(CSI "?69h" CSI "5;30s" CSI "?69l" CSI "?6h" CSI "1;10H");
    h.delegate->replies.clear();
    h.feed(CSI "6n" CSI "?6n");
    EXPECT_EQ(h.delegate->replies, CSI "1;10R" CSI "?1;10;1R");

    Harness m(40, 10);
    // Here margin mode stays on, so columns are addressed and reported from the left margin:
    // column 3 comes back as 3, though it is column 7 of the screen.
    m.feed(CSI "?69h" CSI "5;30s" CSI "?6h" CSI "1;3H");
    m.delegate->replies.clear();
    m.feed(CSI "6n" CSI "?6n");
    EXPECT_EQ(m.delegate->replies, CSI "1;3R" CSI "?1;3;1R");
}

TEST(Replies, VersionReportIsAlwaysSevenBit) {
    for (const char* setup : {"", ESC " G"}) {
        Harness h;
        h.feed(setup);
        // A missing parameter counts as 0, so both requests are answered, and with the same 7-bit
        // text even after ESC space G.
        h.feed(CSI ">q" CSI ">0q");
        const std::string one = DCS ">|" + Terminal::versionText() + ST;
        EXPECT_EQ(h.delegate->replies, one + one);
        EXPECT_TRUE(Terminal::versionText().starts_with("Brisel"));
        EXPECT_TRUE(Terminal::versionText().ends_with(":"));
        h.delegate->replies.clear();
        // A nonzero parameter or a second one makes the request a different one, which gets no
        // reply.
        h.feed(CSI ">1q" CSI ">0;0q");
        EXPECT_EQ(h.delegate->replies, "");
    }
    // The control byte, DEL and both bytes of é are removed, leaving the letters. The literal is
    // split because b and c would be read as hex digits of the escape before them.
    EXPECT_EQ(Terminal::printableAscii("a\x01"
                                       "b\x7f"
                                       "c\xc3\xa9"),
              "abc");
}

TEST(Replies, ConformanceLevelSwitchesTheControlForm) {
    Harness h;
    // The first parameter sets the level, 62 for vt200, and the second the reply form: 2 gives
    // 8-bit here, while 61;0 below gives vt100 and 7-bit.
    h.feed(CSI "62;2\"p" CSI "5n");
    EXPECT_EQ(h.delegate->replies, "\x9b"
                                   "0n");
    EXPECT_EQ(TerminalTestAccess::conformance(*h.terminal), TerminalConformance::vt200);
    h.delegate->replies.clear();
    h.feed(CSI "61;0\"p" CSI "5n");
    EXPECT_EQ(h.delegate->replies, CSI "0n");
    EXPECT_EQ(TerminalTestAccess::conformance(*h.terminal), TerminalConformance::vt100);
    h.feed(CSI "62;0\"p" CSI "64\"p" CSI "5n"); // no second parameter keeps 8-bit
    // Replies were not cleared after the previous check, so its 7-bit answer still stands in front
    // of the new 8-bit one.
    EXPECT_EQ(h.delegate->replies, CSI "0n"
                                       "\x9b"
                                       "0n");
    EXPECT_EQ(TerminalTestAccess::conformance(*h.terminal), TerminalConformance::vt400);
}

TEST(Replies, UnhandledCsiPWritesItsLine) {
    Harness h;
    // The log must be switched on before the sequences are fed, or there would be no lines to
    // capture.
    h.terminal->setSilentLog(false);
    ::testing::internal::CaptureStdout();
    h.feed(CSI "1p" CSI "1+p");
    const std::string log = ::testing::internal::GetCapturedStdout();
    // The gap holds the character code of the intermediate byte. CSI 1p has none, which leaves two
    // spaces; CSI 1+p shows 43, the code of "+".
    EXPECT_NE(log.find("Info: Unhandled CSI  with pars=[1]"), std::string::npos) << log;
    EXPECT_NE(log.find("Info: Unhandled CSI 43 with pars=[1]"), std::string::npos) << log;
    EXPECT_EQ(h.delegate->replies, "");
}

TEST(SoftReset, ResetsModesAndKeepsCursorAndScreen) {
    Harness h(20, 10);
    h.feed(CSI "5;6H"
               "hi");
    // Moves each mode checked below away from its default, so a reset that skipped one would be
    // noticed.
    h.feed(CSI "?25l" CSI "?6h" CSI "4h" CSI "?7l" CSI "?1h" ESC "=" CSI "3;8r" CSI "1;31m");
    h.feed(OSC "4;1;#ff0000" ST);
    // Read after the modes and margins are set, because those sequences can move the cursor
    // themselves; just the soft reset lies between the two readings.
    const auto cursor = h.cursor();
    h.feed(CSI "!p");
    EXPECT_EQ(h.cursor(), cursor);
    EXPECT_FALSE(h.terminal->cursorHidden());
    EXPECT_FALSE(h.terminal->originMode());
    EXPECT_FALSE(h.terminal->insertMode());
    EXPECT_TRUE(h.terminal->wraparound());
    EXPECT_FALSE(h.terminal->applicationCursor());
    EXPECT_FALSE(h.terminal->applicationKeypad());
    EXPECT_EQ(h.terminal->buffer().scrollTop(), 0);
    // Rows count from zero, so 9 is the last of ten and the margins 3 to 8 are gone.
    EXPECT_EQ(h.terminal->buffer().scrollBottom(), 9);
    EXPECT_TRUE(TerminalTestAccess::curAttr(*h.terminal).isDefault());
    // Dereferencing compares the colour values: entry 1, set to ff0000 above, must equal its
    // default again.
    EXPECT_EQ(*h.terminal->ansiColors()[1], *h.terminal->defaultAnsiColors()[1]);
    // The text was written from column 6, so five blanks precede it; the reset must not erase it.
    EXPECT_EQ(h.line(4), "     hi");
}

} // namespace
} // namespace brisel::testing
