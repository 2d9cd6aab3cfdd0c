// Hostile sixel data: sizes, numbers and registers are bounded, the image is clipped to
// 10,000 x 10,000 pixels and to the image budget (its top left part still painted), and a
// string split anywhere
// between feeds decodes the same.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <terminal/images/kitty_limits.h>
#include <terminal/images/sixel_decoder.h>

#include "sixel_harness.h"

namespace brisel::testing {
namespace {

using Pixel = RecordedImage::Pixel;
constexpr int largest = static_cast<int>(sixel::maximumSide);

bool sizeIsBounded(const RecordedImage& image) {
    return image.width >= 0 && image.height >= 0 && image.width <= largest &&
           image.height <= largest &&
           image.pixels.size() ==
               static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 4;
}

TEST(SixelBounds, AHugeRepeatCountIsClippedToTheWidestImage) {
    SixelHarness harness;
    const RecordedImage image = harness.decode("#0;2;100;0;0#0!999999999~");
    ASSERT_TRUE(sizeIsBounded(image));
    EXPECT_EQ(image.width, largest);
    EXPECT_EQ(image.height, 6);
    EXPECT_EQ(image.at(0, 0), red);
    EXPECT_EQ(image.at(largest - 1, 5), red);
}

TEST(SixelBounds, AThirtyDigitNumberSaturates) {
    const std::string thirty(30, '9');
    SixelHarness harness;
    const RecordedImage repeated = harness.decode("#0;2;100;0;0#0!" + thirty + "~");
    ASSERT_TRUE(sizeIsBounded(repeated));
    EXPECT_EQ(repeated.width, largest);
    EXPECT_EQ(repeated.at(largest - 1, 0), red);

    // As register numbers and colour components, too.
    const RecordedImage registers =
        harness.decode("#" + thirty + ";2;0;" + thirty + ";0#" + thirty + "~");
    ASSERT_TRUE(sizeIsBounded(registers));
    EXPECT_EQ(registers.width, 1);
    EXPECT_EQ(registers.at(0, 5), green);
}

TEST(SixelBounds, RegisterTwoToThe32IsTheLastRegister) {
    SixelHarness harness;
    const RecordedImage image = harness.decode("#4294967296;2;0;100;0#65535~");
    ASSERT_TRUE(sizeIsBounded(image));
    EXPECT_EQ(image.at(0, 0), green);
}

TEST(SixelBounds, ManyGraphicsNewLinesStopAtTheTallestImage) {
    SixelHarness harness;
    // 20 MB of "-", fed in 64 KiB pieces as a program's output arrives.
    std::string newLines;
    newLines.resize(20'000'000, '-');
    harness.feed("\x1bPq#0;2;100;0;0#0~");
    for (std::size_t at = 0; at < newLines.size(); at += 65536) {
        harness.feed(std::string_view(newLines).substr(at, 65536));
    }
    harness.feed("~\x1b\\");
    ASSERT_EQ(harness.delegate->images.size(), 1U);
    const RecordedImage& image = harness.delegate->images.back();
    ASSERT_TRUE(sizeIsBounded(image));
    EXPECT_EQ(image.width, 1);
    EXPECT_EQ(image.height, largest);
    EXPECT_EQ(image.at(0, 0), red);
    EXPECT_EQ(image.at(0, 5), red);
    EXPECT_EQ(image.at(0, 6)[3], 0);
    EXPECT_EQ(image.at(0, largest - 1)[3], 0);
}

TEST(SixelBounds, ATooLargeImageKeepsItsTopLeftPart) {
    // 20,000 columns by 12,000 rows of red, blue past the clip on both sides; the widest
    // image keeps the rows that fit the image budget.
    std::string body = "#0;2;100;0;0#1;2;0;0;100";
    for (int band = 0; band < 2000; ++band) {
        body += "#0!20000~$#1!10000?!10000~-";
    }
    SixelHarness harness;
    harness.feed(sixelString(body));
    ASSERT_EQ(harness.delegate->images.size(), 1U);
    const RecordedImage& image = harness.delegate->images.back();
    ASSERT_TRUE(sizeIsBounded(image));
    const int rows = static_cast<int>(kitty::maximumImageBytes / 4 / largest);
    EXPECT_EQ(image.width, largest);
    EXPECT_EQ(image.height, rows);
    EXPECT_EQ(image.at(0, 0), red);
    EXPECT_EQ(image.at(largest - 1, rows - 1), red);
}

// 1.7 KB that would otherwise make 400 MB of pixels: a band 10,000 wide, 1,666 new lines and
// another band.
TEST(SixelBounds, AFewBytesOfRepeatsStayWithinTheImageBudget) {
    SixelHarness harness;
    const RecordedImage image =
        harness.decode("#0;2;100;0;0#0!10000~" + std::string(1'666, '-') + "#0!10000~");
    ASSERT_TRUE(sizeIsBounded(image));
    EXPECT_LE(static_cast<std::int64_t>(image.pixels.size()), kitty::maximumImageBytes);
    EXPECT_EQ(image.width, largest);
    EXPECT_EQ(image.height, static_cast<int>(kitty::maximumImageBytes / 4 / largest));
}

TEST(SixelBounds, ADistinctRegisterForEachOf100000ColoursIsBounded) {
    std::string body;
    for (int n = 0; n < 100'000; ++n) {
        body += "#" + std::to_string(n) + ";2;" + std::to_string(n % 101) + ";0;0";
    }
    body += "#0~#70000~";
    SixelHarness harness;
    const RecordedImage image = harness.decode(body);
    ASSERT_TRUE(sizeIsBounded(image));
    ASSERT_EQ(image.width, 2);
    EXPECT_EQ(image.at(0, 0), (Pixel{0, 0, 0, 255}));
    // Registers 65535 and up are one: the last definition wins (99999 % 101 = 9 percent).
    EXPECT_EQ(image.at(1, 0), (Pixel{22, 0, 0, 255}));
}

TEST(SixelBounds, EveryTwoFeedSplitGivesTheSameImage) {
    const std::string whole = sixelString(
        "\"1;1;9;13#0;2;100;0;0#1;2;0;0;100#12;1;120;50;100#0!3~N$#1@A!2?-#12!12~--#1;2;5;6;7"
        "!4}$#0AB;C#3");
    SixelHarness reference;
    reference.feed(whole);
    ASSERT_EQ(reference.delegate->images.size(), 1U);
    const RecordedImage expected = reference.delegate->images.back();
    ASSERT_EQ(expected.width, 12);
    for (std::size_t cut = 0; cut <= whole.size(); ++cut) {
        SixelHarness harness;
        harness.feed(std::string_view(whole).substr(0, cut));
        harness.feed(std::string_view(whole).substr(cut));
        ASSERT_EQ(harness.delegate->images.size(), 1U) << "cut at " << cut;
        const RecordedImage& image = harness.delegate->images.back();
        EXPECT_EQ(image.width, expected.width) << "cut at " << cut;
        EXPECT_EQ(image.height, expected.height) << "cut at " << cut;
        EXPECT_EQ(image.pixels, expected.pixels) << "cut at " << cut;
    }
}

} // namespace
} // namespace brisel::testing
