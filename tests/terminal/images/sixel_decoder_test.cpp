// The sixel decoder through the emulator: strings in, the images the delegate receives out.
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <terminal/images/sixel_decoder.h>

#include "sixel_harness.h"

namespace brisel::testing {
namespace {

using Pixel = RecordedImage::Pixel;

// Alpha 0 marks pixels inside the image that no sixel painted, which keeps them apart from opaque
// black.
constexpr Pixel transparent = {0, 0, 0, 0};
constexpr Pixel blue = {0, 0, 255, 255};
// Half of 255 is 127.5, and the fraction is dropped.
constexpr Pixel grey = {127, 127, 127, 255};

/// The expected image as rows of letters: '.' transparent, R, G, B, g (grey 127) and the
/// digits 0 to 9 for the default palette's colours.
struct DecodeCase {
    std::string name;
    std::string body;
    // Given apart from the rows because an image can have width and no height: three blank sixels
    // are 3 wide with no rows.
    int width;
    std::vector<std::string> rows;
    // Found by googletest through the argument's type, so a failing case is shown by its name.
    friend void PrintTo(const DecodeCase& c, std::ostream* out) { *out << c.name; }
};

// Takes only letters from the legend or digits. Anything else falls through to the palette lookup
// with an index that means nothing, as the distance from '0' is converted to an unsigned number.
Pixel legend(char letter, const SixelHarness& harness) {
    switch (letter) {
    case 'R':
        return red;
    case 'G':
        return green;
    case 'B':
        return blue;
    case 'g':
        return grey;
    case '.':
        return transparent;
    default:
        return harness.defaultColor(static_cast<std::size_t>(letter - '0'));
    }
}

// Reverses the legend by trying each letter on each pixel, so that whole images compare as text
// and a failure shows the picture.
std::vector<std::string> rowsOf(const RecordedImage& image, const SixelHarness& harness) {
    // The order settles ties: a palette colour equal to a named one is written as the letter, and
    // of two equal palette colours the lower digit is used.
    const std::string letters = "RGBg.0123456789";
    std::vector<std::string> rows;
    for (int y = 0; y < image.height; ++y) {
        std::string row;
        for (int x = 0; x < image.width; ++x) {
            const Pixel p = image.at(x, y);
            // Stays when no letter fits. No expected row contains it, so an unknown colour fails
            // the comparison and is visible in the output.
            char found = '?';
            for (const char letter : letters) {
                if (legend(letter, harness) == p) {
                    found = letter;
                    break;
                }
            }
            row += found;
        }
        rows.push_back(row);
    }
    return rows;
}

// Turns a string read downwards into rows one pixel wide: ".B.....B" becomes eight rows.
std::vector<std::string> column(const std::string& pattern) {
    std::vector<std::string> rows;
    for (const char c : pattern) {
        rows.emplace_back(1, c);
    }
    return rows;
}

class SixelDecode : public ::testing::TestWithParam<DecodeCase> {};

// Width, height and buffer size are asserted first, because rowsOf reads pixels by those
// dimensions.
TEST_P(SixelDecode, GivesTheImage) {
    const DecodeCase& c = GetParam();
    SixelHarness harness;
    const RecordedImage image = harness.decode(c.body);
    ASSERT_EQ(image.width, c.width);
    ASSERT_EQ(image.height, static_cast<int>(c.rows.size()));
    ASSERT_EQ(image.pixels.size(), static_cast<std::size_t>(image.width * image.height * 4));
    EXPECT_EQ(rowsOf(image, harness), c.rows);
}

// The image of a single '~' in red: its code 126 less 63 is 63, which sets all six bits of the
// column.
const std::vector<std::string> sixRed = column("RRRRRR");

// A sixel's code less 63 gives six bits, the lowest at the top. 'A' is 65 - 63 = 2 and paints the
// second row; after '-' the next band starts six rows down, so a second 'A' lands in the eighth.
// '_' is 95 - 63 = 32 and paints the sixth row only.
INSTANTIATE_TEST_SUITE_P(
    Cases, SixelDecode,
    ::testing::Values(
        DecodeCase{"TwoColumnsOfRed", "#0;2;100;0;0#0~~", 2, {"RR", "RR", "RR", "RR", "RR", "RR"}},
        DecodeCase{"RepeatedBlankSixelsWidenOnly", "#0;2;100;0;0#0!3?", 3, {}},
        DecodeCase{"SecondBandAfterGraphicsNewLine", "#0;2;0;0;100#0A-A", 1, column(".B.....B")},
        DecodeCase{"UndefinedRegisterTakesTheDefaultPalette", "#1~", 1, column("111111")},
        DecodeCase{"SixelsBeforeTheFirstIntroducerAreIgnored", "~~#0;2;50;50;50#0~", 1,
                   column("gggggg")},
        DecodeCase{"HlsHue120IsRed", "#0;1;120;50;100#0~", 1, sixRed},
        DecodeCase{"HlsHue0IsBlue", "#0;1;0;50;100#0~", 1, column("BBBBBB")},
        DecodeCase{"HlsHue240IsGreen", "#0;1;240;50;100#0~", 1, column("GGGGGG")},
        DecodeCase{"RegisterAbove255", "#300;2;0;100;0#300~", 1, column("GGGGGG")},
        DecodeCase{"RepeatCountZeroPaintsNothing", "#0;2;100;0;0#0!0~~", 1, sixRed},
        DecodeCase{"NoIntroducerGivesAnEmptyImage", "~~-~~$~", 0, {}},
        DecodeCase{"IntroducerWithoutNumberEndsDecoding", "#0;2;100;0;0#0~#x~~", 1, sixRed},
        DecodeCase{"RasterAttributesAreIgnored", "\"1;1;10;10#0;2;100;0;0#0~", 1, sixRed},
        DecodeCase{"CarriageReturnPaintsOver",
                   "#0;2;100;0;0#1;2;0;0;100#0~~$#1@",
                   2,
                   {"BR", "RR", "RR", "RR", "RR", "RR"}},
        DecodeCase{"RepeatCountWidensAndPaints",
                   "#0;2;100;0;0#0!4_",
                   4,
                   {"....", "....", "....", "....", "....", "RRRR"}},
        DecodeCase{"FewerThanFiveParametersOnlySelect", "#2;2;100#2~", 1, column("222222")},
        DecodeCase{"UnknownColourSpaceOnlySelects", "#3;3;100;0;0#3~", 1, column("333333")},
        DecodeCase{"PercentsAreClamped", "#0;2;250;0;0#0~", 1, sixRed},
        DecodeCase{"ParametersAfterTheFifthAreIgnored", "#0;2;100;0;0;77;88#0~", 1, sixRed},
        DecodeCase{"RepeatWithoutDigitsKeepsTheCount", "#0;2;100;0;0#0!~", 1, sixRed},
        DecodeCase{"RegisterPastTheDefaultPaletteIsTransparent",
                   "#0;2;100;0;0#0~#999~",
                   2,
                   {"R.", "R.", "R.", "R.", "R.", "R."}},
        DecodeCase{"ControlsAndHighBytesAreSkipped", "#0;2;100;0;0#0\r\n\x7f\xc3~", 1, sixRed},
        DecodeCase{"RegisterNumbersSaturate", "#70000;2;0;100;0#65535~", 1, column("GGGGGG")}),
    [](const auto& info) { return info.param.name; });

// Both strings go through one terminal, so a register kept after the first string would turn the
// second image red.
TEST(SixelDecoder, RegistersDoNotOutliveTheirString) {
    SixelHarness harness;
    const RecordedImage first = harness.decode("#1;2;100;0;0#1~");
    const RecordedImage second = harness.decode("#1~");
    EXPECT_EQ(first.at(0, 0), red);
    EXPECT_EQ(second.at(0, 0), harness.defaultColor(1));
    ASSERT_EQ(harness.delegate->images.size(), 2U);
}

TEST(SixelDecoder, UndefinedRegistersUseTheDefaultNotTheLivePalette) {
    SixelHarness harness;
    // OSC 4 changes entry 1 of the live palette; the sixel must still come out in the built-in
    // colour.
    harness.feed("\x1b]4;1;rgb:12/34/56\x1b\\");
    EXPECT_EQ(harness.decode("#1~").at(0, 0), harness.defaultColor(1));
}

// CAN (0x18) and SUB (0x1A) cancel a string before its terminator. The second string also starts
// in the terminal that cancelled the first, so neither leaves an image behind.
TEST(SixelDecoder, AnAbortedStringHandsOffNothing) {
    SixelHarness harness;
    harness.feed("\x1bPq#0;2;100;0;0#0~~\x18");
    harness.feed("\x1bPq#0~\x1a");
    EXPECT_TRUE(harness.delegate->images.empty());
}

TEST(SixelDecoder, WithoutADelegateTheImageIsDropped) {
    auto images = std::make_shared<TerminalInlineImages>();
    TerminalServices services;
    services.imageHooks = images;
    // The empty weak pointer never locks, so image data is decoded with the hooks in place but has
    // no delegate to go to.
    Terminal terminal(std::weak_ptr<TerminalDelegate>(), TerminalOptions::defaultOptions(),
                      std::move(services));
    terminal.feed(sixelString("#0;2;100;0;0#0!100~"));
    // Nothing placed and the cursor where it was; the terminal goes on printing.
    const ScreenReader screen = terminal.screen();
    for (int row = 0; row < screen.rows(); ++row) {
        EXPECT_FALSE(screen.row(row).line.images().has_value()) << row;
    }
    // A cursor still at the origin shows that no room was made for an image that was dropped.
    EXPECT_EQ(screen.cursor().writeCol, 0);
    EXPECT_EQ(screen.cursor().row, ScreenRow(0));
    terminal.feed("ok");
    EXPECT_EQ(screen.row(0).line.text(TrimRight::yes), "ok");
}

// Hue is in degrees with blue at 0, red at 120 and green at 240; lightness and saturation are
// percentages. The result is packed with red in the highest of three bytes.
struct HlsCase {
    std::string name;
    int hue;
    int lightness;
    int saturation;
    std::uint32_t rgb;
    friend void PrintTo(const HlsCase& c, std::ostream* out) { *out << c.name; }
};

class SixelHls : public ::testing::TestWithParam<HlsCase> {};

// Fractions are dropped when percentages become bytes: a grey of 37 percent is 94.35, so 94 or
// 0x5e. Hue 150 lies a quarter of the way from red to green, where red is full and green has risen
// to half, giving 0xff7f00.
TEST_P(SixelHls, GivesTheTableValue) {
    const HlsCase& c = GetParam();
    // The value is computed again for the message so that a failure also shows it in hexadecimal,
    // the form used in the table.
    EXPECT_EQ(sixelHLSToRGB(c.hue, c.lightness, c.saturation), c.rgb)
        << std::hex << sixelHLSToRGB(c.hue, c.lightness, c.saturation);
}

// Full saturation at half lightness spans 0..100 percent; 50 percent is 127.
INSTANTIATE_TEST_SUITE_P(
    Cases, SixelHls,
    ::testing::Values(
        HlsCase{"GreyBlack", 200, 0, 0, 0x000000}, HlsCase{"Grey37", 10, 37, 0, 0x5e5e5e},
        HlsCase{"Grey50", 0, 50, 0, 0x7f7f7f}, HlsCase{"Grey99", 300, 99, 0, 0xfcfcfc},
        HlsCase{"GreyWhite", 0, 100, 0, 0xffffff}, HlsCase{"Sector0", 150, 50, 100, 0xff7f00},
        HlsCase{"Sector1", 210, 50, 100, 0x7fff00}, HlsCase{"Sector2", 270, 50, 100, 0x00ff7f},
        HlsCase{"Sector3", 330, 50, 100, 0x007fff}, HlsCase{"Sector4", 30, 50, 100, 0x7f00ff},
        HlsCase{"Sector5", 90, 50, 100, 0xff007f},
        // hi 87.5, lo 62.5: red 87 -> 221, green 75 -> 191, blue 62 -> 158.
        HlsCase{"Sector0PaleTruncates", 150, 75, 50, 0xddbf9e},
        HlsCase{"Hue360IsHue0", 360, 50, 100, 0x0000ff},
        HlsCase{"OutOfRangeIsClamped", 500, 150, 150, 0xffffff},
        HlsCase{"NegativeIsClamped", -20, -5, 100, 0x000000}),
    [](const auto& info) { return info.param.name; });

} // namespace
} // namespace brisel::testing
