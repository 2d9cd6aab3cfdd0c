// Mouse tracking modes and their report encodings, byte for byte; focus reporting.
#include <gtest/gtest.h>

#include "emulator_harness.h"

namespace brisel::testing {
namespace {

// Switches terminal modes by feeding their escape sequences, then checks the state through getters
// and the bytes the delegate records as replies. Tracking mode and report encoding are separate
// settings: the first says which events count, the second how a report is spelled. Replies
// accumulate in the delegate, so a test either clears them before the step it checks or expects
// the whole history. The later tests apply the same set, query, save and restore sequences to
// focus, colour and bidi modes.
struct MouseCase {
    const char* modes;
    int buttonFlags;
    int x, y, pixelX, pixelY;
    std::string bytes; // 7-bit form
};

TEST(MouseReports, EveryEncodingByteExact) {
    // The default form adds 32 to the flags and 33 to each cell, so flags 3 at (4, 5) give 35, 37
    // and 38, or "#%&"; x 300 is capped at 255. 1006 counts cells from 1 and marks a release with
    // a final 'm': flags 19 lose their low 3 and leave 16. 1015 keeps the 32 on the flags and ends
    // in 'M' even for a release. 1016 sends pixels unchanged. 1005 writes x 200 as 233 in UTF-8.
    const MouseCase cases[] = {
        {"", 0, 0, 0, 0, 0, CSI "M !!"},
        {"", 3, 4, 5, 0, 0, CSI "M#%&"},
        {"", 0, 300, 0, 0, 0, std::string(CSI "M ") + "\xff!"},
        {"", 0, 0, 300, 0, 0, std::string(CSI "M !") + "\xff"},
        {CSI "?1006h", 0, 0, 0, 0, 0, CSI "<0;1;1M"},
        {CSI "?1006h", 3, 0, 0, 0, 0, CSI "<0;1;1m"},
        {CSI "?1006h", 16 + 3, 9, 19, 0, 0, CSI "<16;10;20m"},
        {CSI "?1006h", 64, 2, 3, 0, 0, CSI "<64;3;4M"},
        {CSI "?1006h", 32, 2, 3, 0, 0, CSI "<32;3;4M"},
        {CSI "?1015h", 1, 2, 3, 0, 0, CSI "33;3;4M"},
        {CSI "?1015h", 3, 2, 3, 0, 0, CSI "35;3;4M"},
        {CSI "?1016h", 0, 2, 3, 17, 41, CSI "<0;17;41M"},
        {CSI "?1016h", 3, 2, 3, 17, 41, CSI "<0;17;41m"},
        {CSI "?1005h", 0, 60, 0, 0, 0, std::string(CSI "M ") + "]!"},
        {CSI "?1005h", 0, 200, 0, 0, 0, std::string(CSI "M ") + "\xc3\xa9!"},
        {CSI "?1005h", 0, 2014, 0, 0, 0, std::string(CSI "M ") + '\0' + "!"},
        {CSI "?1005h", 0, 3000, 0, 0, 0, std::string(CSI "M ") + "\xdf\xbf!"},
        {CSI "?1006h" CSI "?1006l", 0, 0, 0, 0, 0, CSI "M !!"},
    };
    for (const auto& c : cases) {
        for (const bool eight : {false, true}) {
            Harness h;
            h.feed(CSI "?1000h");
            h.feed(c.modes);
            if (eight) {
                h.feed(ESC " G");
            }
            h.delegate->replies.clear();
            h.terminal->sendMouseEvent(c.buttonFlags, c.x, c.y, c.pixelX, c.pixelY);
            // With 8-bit controls the two bytes ESC and "[" shrink to the single byte 0x9b, so the
            // first two bytes are dropped and the rest must stay identical.
            const std::string expected = eight ? "\x9b" + c.bytes.substr(2) : c.bytes;
            EXPECT_EQ(h.delegate->replies, expected)
                << ::testing::PrintToString(std::string(c.modes)) << " flags " << c.buttonFlags
                << " x " << c.x << (eight ? " 8-bit" : "");
        }
    }
}

TEST(MouseReports, MotionAddsThirtyTwoAndEventUsesCellsAsPixels) {
    Harness h;
    h.feed(CSI "?1003h" CSI "?1016h");
    h.terminal->sendMotion(0, 4, 5, 40, 50);
    // No pixel position is passed, and the pixel encoding adds no 1, so the cell goes out as 4;5
    // and not as 5;6.
    h.terminal->sendEvent(1, 4, 5);
    EXPECT_EQ(h.delegate->replies, CSI "<32;40;50M" CSI "<1;4;5M");
}

TEST(MouseModes, TrackingAndEncodingAreIndependent) {
    Harness h;
    h.feed(CSI "?1000;1006h");
    EXPECT_EQ(h.terminal->mouseMode(), MouseMode::vt200);
    EXPECT_EQ(h.terminal->mouseProtocol(), MouseProtocolEncoding::sgr);
    h.feed(CSI "?1006l");
    EXPECT_EQ(h.terminal->mouseMode(), MouseMode::vt200);
    EXPECT_EQ(h.terminal->mouseProtocol(), MouseProtocolEncoding::x10);
    // Resetting a tracking mode turns tracking off even if another one, here 1000, was in force.
    h.feed(CSI "?1003l");
    EXPECT_EQ(h.terminal->mouseMode(), MouseMode::off);
    h.feed(CSI "?9h");
    EXPECT_EQ(h.terminal->mouseMode(), MouseMode::x10);
    h.feed(CSI "?1002h" CSI "?1015h");
    EXPECT_EQ(h.terminal->mouseMode(), MouseMode::buttonEventTracking);
    EXPECT_EQ(h.terminal->mouseProtocol(), MouseProtocolEncoding::urxvt);
    h.delegate->replies.clear();
    // In the answers 1 means set and 2 means reset. 1000 reads as reset because only one tracking
    // mode holds at a time.
    h.feed(CSI "?1002$p" CSI "?1015$p" CSI "?1000$p");
    EXPECT_EQ(h.delegate->replies, CSI "?1002;1$y" CSI "?1015;1$y" CSI "?1000;2$y");
}

TEST(MouseModes, FocusReportingAnswersAtOnce) {
    Harness h;
    h.feed(CSI "?1004h");
    EXPECT_EQ(h.delegate->replies, CSI "I");
    h.terminal->setFocusState(false);
    h.feed(CSI "?1004l" CSI "?1004h");
    // The replies were not cleared: "I" comes from the first enabling, one "O" from the loss of
    // focus and one from enabling again while unfocused.
    EXPECT_EQ(h.delegate->replies, CSI "I" CSI "O" CSI "O");
    EXPECT_TRUE(h.terminal->sendFocus());
}

TEST(MouseModes, ReverseVideoAndBidiFlags) {
    Harness h;
    h.feed(CSI "?5h" CSI "?2500h" CSI "?2501l" CSI "?1243h" CSI "?1007l");
    EXPECT_TRUE(h.terminal->reverseColors());
    EXPECT_TRUE(h.terminal->currentBidiState().boxMirroring);
    EXPECT_FALSE(h.terminal->currentBidiState().autodetectDirection);
    // The mode must reach the buffer's default as well as the current state.
    EXPECT_TRUE(h.terminal->normalBuffer().defaultBidiState().boxMirroring);
    EXPECT_TRUE(h.terminal->bidiArrowKeySwap());
    EXPECT_FALSE(h.terminal->alternateScrollMode());
    h.delegate->replies.clear();
    h.feed(CSI "?5$p" CSI "?2500$p" CSI "?2501$p" CSI "?1243$p" CSI "?1007$p");
    EXPECT_EQ(h.delegate->replies,
              CSI "?5;1$y" CSI "?2500;1$y" CSI "?2501;2$y" CSI "?1243;1$y" CSI "?1007;2$y");
}

TEST(MouseModes, SaveAndRestoreBidiModes) {
    Harness h;
    // Saves 2500 as set and 1243 as reset, then flips both, so a restore is visible as a change
    // back.
    h.feed(CSI "?2500h" CSI "?2500;1243;7s" CSI "?2500l" CSI "?1243h");
    EXPECT_FALSE(h.terminal->currentBidiState().boxMirroring);
    h.feed(CSI "?2500;2501r");
    EXPECT_TRUE(h.terminal->currentBidiState().boxMirroring);
    EXPECT_TRUE(h.terminal->normalBuffer().defaultBidiState().boxMirroring);
    EXPECT_TRUE(h.terminal->bidiArrowKeySwap()); // 1243 not restored
    h.feed(CSI "?1243r");
    EXPECT_FALSE(h.terminal->bidiArrowKeySwap());
    // The '>' keeps this apart from the '?' form that saves modes. The value 5 leaves the setting
    // as it was.
    h.feed(CSI ">1s" CSI ">5s");
    EXPECT_TRUE(h.terminal->mouseShiftCapture());
    h.feed(CSI ">0s");
    EXPECT_FALSE(h.terminal->mouseShiftCapture());
}

TEST(MouseModes, UnlistedModesWriteTheirLine) {
    Harness h;
    h.terminal->setSilentLog(false);
    ::testing::internal::CaptureStdout();
    h.feed(CSI "?7777h" CSI "?7777l" CSI "?41h" CSI "?41l" CSI "?63h" CSI "?63l");
    const std::string log = ::testing::internal::GetCapturedStdout();
    // Six sequences give four lines: 7777 is reported both ways, 41 only when set and 63 only when
    // reset.
    EXPECT_EQ(log, "Info: Unhandled DEC Private Mode Set (DECSET) with 7777\n"
                   "Info: Unhandled DEC Private Mode Reset (DECRST) with 7777\n"
                   "Info: Unhandled DEC Private Mode Set (DECSET) with 41\n"
                   "Info: Unhandled DEC Private Mode Reset (DECRST) with 63\n");
}

} // namespace
} // namespace brisel::testing
