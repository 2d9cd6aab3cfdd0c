// Lines that leave the line list take their images out of the buffer's count: scrolling
// regions, reverse index, inserted and deleted lines, a full alternate screen, erased
// scrollback.
#include <gtest/gtest.h>

#include "display_harness.h"

namespace brisel::testing {
namespace {

struct LeavingCase {
    std::string name;
    std::string before; // where the strip goes
    std::string after;  // what makes its line leave
};

void PrintTo(const LeavingCase& c, std::ostream* out) {
    *out << c.name;
}

class LeavingLines : public ::testing::TestWithParam<LeavingCase> {};

TEST_P(LeavingLines, KeepTheCountEqualToARecount) {
    DisplayHarness h;
    h.feed(GetParam().before);
    h.command(rgbaKeys("a=T,i=1,p=1,c=1,r=1,q=2", 1, 1), base64(solid(1, 1, 1, 1, 1)));
    ASSERT_EQ(h.strips(h.terminal->isCurrentBufferAlternate()).size(), 1u);
    h.feed(GetParam().after);
    EXPECT_TRUE(h.countsAgree());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LeavingLines,
    ::testing::Values(
        LeavingCase{"RegionScrollsUp", "\x1b[3;6r\x1b[3;1H", "\x1b[6;1H\n\n\n\n\n"},
        LeavingCase{"ReverseIndexPushesOutTheBottom", "\x1b[3;6r\x1b[6;1H", "\x1b[3;1H\x1bM\x1bM"},
        LeavingCase{"DeletedLines", "\x1b[4;1H", "\x1b[4;1H\x1b[M"},
        LeavingCase{"InsertedLinesPushOutTheBottom", "\x1b[25;1H", "\x1b[1;1H\x1b[2L"},
        LeavingCase{"FullAlternateScreenWithARegion", "\x1b[?1049h\x1b[1;1H",
                    "\x1b[1;5r\x1b[5;1H\n\n\n\n\n\n"},
        LeavingCase{"ErasedScrollback", "", std::string(40, '\n') + "\x1b[3J"}),
    [](const auto& info) { return info.param.name; });

} // namespace
} // namespace brisel::testing
