// Replies: their keys, their framing, and which q hears what.
#include <gtest/gtest.h>

#include <support/case_names.h>
#include <terminal/images/kitty_reply.h>

#include "kitty_harness.h"

namespace brisel::testing {
namespace {

using nerim::test::PrintTo; // NOLINT(misc-unused-using-decls)

// Keys come in the order i, I, p, and an absent one is left out together with its comma. With none
// at all the G is followed directly by the semicolon.
TEST(Replies, OKCarriesTheKnownKeysInOrder) {
    EXPECT_EQ(kittyOKText(5, std::nullopt, std::nullopt), "Gi=5;OK");
    EXPECT_EQ(kittyOKText(1, 9, std::nullopt), "Gi=1,I=9;OK");
    EXPECT_EQ(kittyOKText(1, 9, 4), "Gi=1,I=9,p=4;OK");
    EXPECT_EQ(kittyOKText(std::nullopt, std::nullopt, std::nullopt), "G;OK");
}

// The id wins when both are set, so I=3 and p=2 do not appear in the first text; the number is
// used only when there is no id.
TEST(Replies, ErrorsCarryTheIdElseTheNumberNeverThePlacement) {
    KittyGraphicsControl both;
    both.imageId = 7;
    both.imageNumber = 3;
    both.placementId = 2;
    EXPECT_EQ(kittyErrorText(both, "ENOENT: image not found"), "Gi=7;ENOENT: image not found");
    KittyGraphicsControl number;
    number.imageNumber = 3;
    EXPECT_EQ(kittyErrorText(number, "EINVAL: bad payload"), "GI=3;EINVAL: bad payload");
    EXPECT_EQ(kittyErrorText({}, "ENOENT: image not found"), "G;ENOENT: image not found");
}

TEST(Replies, ThroughTheEmulatorOKWithNumberAndPlacement) {
    KittyHarness h;
    // No id is given, so the terminal picks one, which is 1 in a fresh harness, and reports it
    // beside the number.
    h.command("I=9,p=4,f=24,s=1,v=1", base64(ramp(3)));
    EXPECT_EQ(h.takeReplies(), "Gi=1,I=9,p=4;OK");
    h.command("i=7,I=3,p=4,f=24,s=1,v=1", base64(ramp(3)));
    EXPECT_EQ(h.takeReplies(), "Gi=7;EINVAL: i and I are mutually exclusive");
}

TEST(Replies, EightBitControlsFrameWithC1Bytes) {
    KittyHarness h;
    // Switches the terminal to eight-bit controls, so replies are framed by the single bytes 0x9F
    // and 0x9C instead of two-byte escapes.
    h.terminal->feed("\x1b G"); // S8C1T
    h.command("i=5,f=24,s=1,v=1", base64(ramp(3)));
    EXPECT_EQ(h.delegate->replies, "\x9fGi=5;OK\x9c");
    // Replies pile up in the delegate, so the first must go before the second is compared.
    h.delegate->replies.clear();
    h.command("i=5,f=24,s=1,v=1", "");
    EXPECT_EQ(h.delegate->replies, "\x9fGi=5;EINVAL: bad payload\x9c");
}

struct QuietCase {
    const char* name;
    // Appended to the control keys as it stands, so it brings its own leading comma.
    std::string q;
    std::string okReply;
    std::string errorReply;
};

class Suppression : public ::testing::TestWithParam<QuietCase> {};

// Sends a good image, a bad one and a bad query under the same q, to show that queries are
// silenced like transmissions.
TEST_P(Suppression, QuietensOKAndErrorsAsTheProtocolSays) {
    const QuietCase& c = GetParam();
    KittyHarness h;
    h.command("i=1,f=24,s=1,v=1" + c.q, base64(ramp(3)));
    EXPECT_EQ(h.takeReplies(), c.okReply);
    // One RGB pixel needs three bytes; the fourth makes the payload wrong.
    h.command("i=2,f=24,s=1,v=1" + c.q, base64(ramp(4)));
    EXPECT_EQ(h.takeReplies(), c.errorReply);
    h.command("a=q,i=3,f=24,s=1,v=1" + c.q, "");
    // The query has id 3, so the case's error text for id 2 only tells whether errors are heard.
    EXPECT_EQ(h.takeReplies(), c.errorReply.empty() ? "" : "Gi=3;EINVAL: bad payload");
}

// Only q=1 separates the two kinds of reply. Absent and 0 let both through; 2, 7 and -1 silence
// both.
INSTANTIATE_TEST_SUITE_P(
    Cases, Suppression,
    ::testing::Values(QuietCase{"QAbsent", "", "Gi=1;OK", "Gi=2;EINVAL: bad payload"},
                      QuietCase{"Q0", ",q=0", "Gi=1;OK", "Gi=2;EINVAL: bad payload"},
                      QuietCase{"Q1KeepsErrors", ",q=1", "", "Gi=2;EINVAL: bad payload"},
                      QuietCase{"Q2", ",q=2", "", ""}, QuietCase{"Q7", ",q=7", "", ""},
                      QuietCase{"QNegative", ",q=-1", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace brisel::testing
