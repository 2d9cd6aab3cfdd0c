// The modes printing obeys (insert, auto-wrap, left/right margins) belong to the terminal,
// not to a screen: whatever sets them, on whichever screen, printing on either screen obeys
// the same value.

#include <gtest/gtest.h>

#include <support/case_names.h>

#include "emulator_harness.h"

namespace brisel::testing {
namespace {

using nerim::test::PrintTo; // NOLINT(misc-unused-using-decls): GoogleTest finds it by ADL

struct PrintModeCase {
    const char* name;
    // Fed in one call to a 10 by 3 screen, so mode changes and text take effect in the order
    // written.
    const char* input;
    const char* expected; // screen text, rows joined with '|'
};

class PrintModes : public ::testing::TestWithParam<PrintModeCase> {};

TEST_P(PrintModes, HoldOnBothScreens) {
    Harness h(10, 3);
    h.feed(GetParam().input);
    EXPECT_EQ(h.screenText(), GetParam().expected);
}

// With auto-wrap off, "abcdefghijkl" puts a to i in nine columns, then j, k and l land in the
// tenth in turn and l stays: "abcdefghil". With it on, k and l open the second row. The margins
// case confines printing to columns 3 to 6, so abcd fits and ef starts again at column 3. In the
// insert-off case ab overwrites xy and leaves z.
const PrintModeCase printModeCases[] = {
    {"AutoWrapOffCarriesToTheAlternateScreen",
     CSI "?7l" CSI "?1049h"
         "abcdefghijkl",
     "abcdefghil"},
    {"AutoWrapOffCarriesBackToTheNormalScreen",
     CSI "?47h" CSI "?7l" CSI "?47l"
         "abcdefghijkl",
     "abcdefghil"},
    {"InsertModeCarriesToTheAlternateScreen",
     CSI "4h" CSI "?1049h"
         "xyz" CSI "1G"
         "ab",
     "abxyz"},
    {"InsertModeOffCarriesBackToTheNormalScreen",
     "xyz" CSI "1G" CSI "4h" CSI "?1049h" CSI "4l" CSI "?1049l"
     "ab",
     "abz"},
    {"LeftRightMarginsOnWrapInsideTheAlternateScreensMargins",
     CSI "?69h" CSI "?1049h" CSI "3;6s" CSI "1;3H"
         "abcdef",
     "  abcd|  ef"},
    {"RestoredCursorBringsAutoWrapBackForBothScreens",
     CSI "?7l" ESC "7" CSI "?7h" ESC "8" CSI "?1049h"
         "abcdefghijkl",
     "abcdefghil"},
    {"SoftResetTurnsAutoWrapBackOn",
     CSI "?7l" CSI "!p"
         "abcdefghijkl",
     "abcdefghij|kl"},
    {"FullResetTurnsAutoWrapBackOnForTheFreshScreen",
     CSI "?7l" ESC "c"
         "abcdefghijkl",
     "abcdefghij|kl"},
};

// GoogleTest builds test names from this string, so the names must be unique and hold just
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Terminal, PrintModes, ::testing::ValuesIn(printModeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PrintModeState, TheTerminalReportsTheModesItPrintsWith) {
    Harness h(10, 3);
    EXPECT_TRUE(h.terminal->wraparound());
    EXPECT_FALSE(h.terminal->insertMode());
    EXPECT_FALSE(h.terminal->marginMode());
    // The modes are set before ?1049h switches screens, so the checks below read them while the
    // alternate screen is active.
    h.feed(CSI "?7l" CSI "4h" CSI "?69h" CSI "?1049h");
    EXPECT_FALSE(h.terminal->wraparound());
    EXPECT_TRUE(h.terminal->insertMode());
    EXPECT_TRUE(h.terminal->marginMode());
}

} // namespace
} // namespace brisel::testing
