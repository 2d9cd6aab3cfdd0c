// The default palette, the xterm and CIELAB 256-entry tables and the text forms of a colour.

#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include <terminal/model/color.h>

namespace brisel {
namespace {

// Checks the 16 default colours, two ways of extending them to 256 entries, and the conversions
// between colours, CIELAB values and text. Channels are 16 bits wide, and an 8-bit value is
// widened by multiplying it by 257, so 0x12 becomes 0x1212. Exact results are compared channel by
// channel, while anything that passes through CIELAB is compared in 8-bit steps with a tolerance.
// Two parsers are covered: a lenient one that takes what it can from bytes, and a stricter one for
// text.
struct Rgb {
    std::uint16_t r, g, b;
};

void expectColor(const Color& c, Rgb want, const std::string& where) {
    EXPECT_EQ(c.red, want.r) << where;
    EXPECT_EQ(c.green, want.g) << where;
    EXPECT_EQ(c.blue, want.b) << where;
}

TEST(DefaultColors, PaletteAndDefaults) {
    const auto palette = Color::defaultPalette();
    ASSERT_EQ(palette.size(), 16u);
    expectColor(*palette[0], {0, 0, 0}, "0");
    expectColor(*palette[1], {0xc2c2, 0x3636, 0x2121}, "1");
    expectColor(*palette[7], {0xcbcb, 0xcccc, 0xcdcd}, "7");
    expectColor(*palette[12], {0x5858, 0x3333, 0xffff}, "12");
    expectColor(*palette[15], {0xe9e9, 0xebeb, 0xebeb}, "15");
    // This value is not a byte times 257, so the default foreground has to be given as 16-bit
    // channels.
    expectColor(*Color::defaultForeground(), {0x8a3d, 0x8a3d, 0x8a3d}, "fg");
    EXPECT_EQ(Color::defaultBackground()->formatted(), "rgb:0000/0000/0000");

    // Each call gives new objects: a terminal changing its palette in place changes no other.
    auto other = Color::defaultPalette();
    other[1]->red = 0;
    EXPECT_EQ(Color::defaultPalette()[1]->red, 0xc2c2);
}

TEST(XtermPalette, CubeAndGreyEntries) {
    const auto base = Color::defaultPalette();
    const auto table = Color::makeXtermPalette(base);
    ASSERT_EQ(table.size(), 256u);
    struct Entry {
        int index;
        Rgb rgb;
    };
    // A cube entry is 16 + 36r + 6g + b with levels 0 to 5. Index 196 is 16 + 36 * 5, full red,
    // and 17 is blue at level 1, which is 95 rather than an even fifth of 255. Grey entry 232 + i
    // is 8 + 10i, so 255 gives 8 + 230 = 238, or 0xee.
    const Entry entries[] = {
        {16, {0, 0, 0}},
        {21, {0, 0, 0xffff}},
        {196, {0xffff, 0, 0}},
        {231, {0xffff, 0xffff, 0xffff}},
        {17, {0, 0, 95 * 257}},
        {52, {95 * 257, 0, 0}},
        {232, {0x0808, 0x0808, 0x0808}},
        {233, {0x1212, 0x1212, 0x1212}},
        {255, {0xeeee, 0xeeee, 0xeeee}},
    };
    for (const auto& e : entries) {
        expectColor(*table[static_cast<std::size_t>(e.index)], e.rgb, std::to_string(e.index));
    }
    // Entries 0...15 are the very objects passed in.
    for (std::size_t i = 0; i < 16; ++i) {
        EXPECT_EQ(table[i], base[i]);
    }
}

// The cube needs a colour for each of its eight corners. With seven, the result must equal the
// xterm table built from the same seven, in size and in every value.
TEST(LabPalette, FewerThanEightBaseColoursFallsBackToXterm) {
    const ColorTable palette = Color::defaultPalette();
    const ColorTable seven(palette.begin(), palette.begin() + 7);
    const auto lab = Color::makeLabPalette(seven, nullptr, nullptr, Harmonious::no);
    const auto xterm = Color::makeXtermPalette(seven);
    ASSERT_EQ(lab.size(), xterm.size());
    for (std::size_t i = 0; i < lab.size(); ++i) {
        EXPECT_EQ(*lab[i], *xterm[i]) << i;
    }
}

// A 16-bit channel as the 8-bit value it came from (0x1212 for 0x12), rounded down.
int eightBit(std::uint16_t channel) {
    return channel / 257;
}

// Comparing 8-bit values ignores the rounding that floating-point conversion leaves in the low
// bits.
void expectNear(const Color& got, const Color& want, int tolerance, const std::string& where) {
    EXPECT_NEAR(eightBit(got.red), eightBit(want.red), tolerance) << where;
    EXPECT_NEAR(eightBit(got.green), eightBit(want.green), tolerance) << where;
    EXPECT_NEAR(eightBit(got.blue), eightBit(want.blue), tolerance) << where;
}

TEST(LabPalette, CubeCornersReproduceTheBaseColours) {
    const auto base = Color::defaultPalette();
    const auto table = Color::makeLabPalette(base, nullptr, nullptr, Harmonious::no);
    ASSERT_EQ(table.size(), 256u);
    // The bits of a base colour's number pick the cube axes: 1 is red, 2 is green, 4 is blue.
    // Colour 3 is red plus green, so its corner is 16 + 36 * 5 + 6 * 5 = 226; colour 5 is red plus
    // blue, at 16 + 180 + 5 = 201.
    const int corners[8] = {16, 196, 46, 226, 21, 201, 51, 231};
    for (int i = 0; i < 8; ++i) {
        expectNear(*table[static_cast<std::size_t>(corners[i])], *base[static_cast<std::size_t>(i)],
                   1, "corner " + std::to_string(i));
    }
}

// The background is white and the foreground black. Without the harmonious option the two trade
// places, so that entry 16 stays the dark end and 231 the light one; with it, 16 follows the
// background and the grey ramp runs from light to dark.
TEST(LabPalette, LightThemeSwapsUnlessHarmonious) {
    const auto base = Color::defaultPalette();
    const auto white = Color::from8Bit(255, 255, 255);
    const auto black = Color::from8Bit(0, 0, 0);

    const auto swapped = Color::makeLabPalette(base, white, black, Harmonious::no);
    expectNear(*swapped[16], *black, 1, "dark corner at 16");
    expectNear(*swapped[231], *white, 1, "light corner at 231");

    const auto harmonious = Color::makeLabPalette(base, white, black, Harmonious::yes);
    expectNear(*harmonious[16], *white, 1, "background at 16");
    expectNear(*harmonious[231], *black, 1, "foreground at 231");

    // The grey ramp runs from near entry 16 towards entry 231.
    EXPECT_LT(swapped[232]->red, swapped[255]->red);
    EXPECT_GT(harmonious[232]->red, harmonious[255]->red);
}

// Converts a colour to CIELAB and back, then feeds in values that no sRGB colour has.
TEST(LabConversion, RoundTripsAndClampsOutOfGamut) {
    const Color orange(0xffff, 0x8080, 0);
    const auto lab = Color::toLab(orange);
    const auto back = Color::fromLab(lab.l, lab.a, lab.b);
    expectNear(*back, orange, 1, "round trip");
    const auto white = Color::toLab(Color(0xffff, 0xffff, 0xffff));
    EXPECT_NEAR(white.l, 100.0, 0.01);
    // Far outside the sRGB gamut: every channel clamps into 0...255.
    const auto wild = Color::fromLab(50, 300, -300);
    // Red ends at 0 despite the large a, because the huge Z that b = -300 produces counts against
    // red in the step from XYZ to sRGB.
    EXPECT_EQ(wild->red, 0);
    EXPECT_EQ(wild->green, 0);
    EXPECT_EQ(wild->blue, 0xffff);
    // NaN compares false with everything, so the order of the comparisons decides where a clamp
    // sends it. This fixes the upper end as the result.
    EXPECT_EQ(Color::fromLab(std::nan(""), 0, 0)->red, 0xffff);
}

struct ParseCase {
    const char* name;
    const char* input;
    bool parses;
    // Ignored when `parses` is false, so refused inputs leave it zero.
    Rgb rgb;
};

void PrintTo(const ParseCase& c, std::ostream* out) {
    *out << c.name;
}

class ColorParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ColorParse, Bytes) {
    const auto& c = GetParam();
    const auto color = Color::parse(c.input);
    // The fatal check stops a case whose outcome is wrong before the channels are looked at.
    ASSERT_EQ(color != nullptr, c.parses) << c.input;
    if (color) {
        expectColor(*color, c.rgb, c.input);
    }
}

// One digit fills the high half of each byte, so f gives 0xf0f0, not 0xffff. Three digits v give v
// << 4 | v >> 4: 0x789 becomes 0x7890 | 0x78 = 0x78f8. With mixed widths, f/ff/fff are all scaled
// as three-digit values, so f gives 0x00f0 and ff gives 0x0fff. An empty channel is passed over:
// in rgb:1//2 the 2 lands in green and blue stays 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, ColorParse,
    ::testing::Values(
        ParseCase{"ShortHex", "#fff", true, {0xf0f0, 0xf0f0, 0xf0f0}},
        ParseCase{"SixHex", "#ffffff", true, {0xffff, 0xffff, 0xffff}},
        ParseCase{"TwelveHex", "#ffffffffffff", true, {0xffff, 0xffff, 0xffff}},
        ParseCase{"NineHex", "#123456789", true, {0x1232, 0x4565, 0x78f8}},
        ParseCase{"FourHexRefused", "#ffff", false, {}},
        ParseCase{"RgbTwoDigits", "rgb:ff/0/0", true, {0xffff, 0, 0}},
        ParseCase{"RgbMixedWidths", "rgb:f/ff/fff", true, {0x00f0, 0x0fff, 0xffff}},
        ParseCase{"RgbThreeDigits", "rgb:800/0/0", true, {0x8080, 0, 0}},
        ParseCase{"RgbFourDigitsAnyCase", "rgb:1234/abcd/ABCD", true, {0x1234, 0xabcd, 0xabcd}},
        ParseCase{"UpperCasePrefixRefused", "RGB:1/2/3", false, {}},
        ParseCase{"RgbEmptyRefused", "rgb:", false, {}},
        ParseCase{"RgbEmptyChannel", "rgb:1//2", true, {0x1010, 0x2020, 0}},
        ParseCase{"HexStopsAtNonDigit", "#12g", true, {0x1010, 0x2020, 0}},
        ParseCase{"EmptyRefused", "", false, {}}, ParseCase{"NameRefused", "red", false, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Refuses what the byte parser tolerates, such as the stray letter in #12g, and also a fifth digit
// or a wrong number of channels. An empty channel is still accepted, as the first check shows.
TEST(ColorParseText, StricterThanBytes) {
    EXPECT_NE(Color::parseText("rgb:1//2"), nullptr);
    EXPECT_EQ(Color::parseText("rgb:12345/0/0"), nullptr);
    EXPECT_EQ(Color::parseText("#12g"), nullptr);
    EXPECT_EQ(Color::parseText("rgb:1/2"), nullptr);
    EXPECT_EQ(Color::parseText("rgb:1/2/3/4"), nullptr);
    const auto ok = Color::parseText("#0a0B0c");
    ASSERT_NE(ok, nullptr);
    expectColor(*ok, {0x0a0a, 0x0b0b, 0x0c0c}, "#0a0B0c");
}

// Each channel is padded to four digits, so 1 prints as 0001. Values above 255 given to from8Bit
// are limited first: 300 becomes 255, then 0xffff.
TEST(ColorFormat, FourLowerCaseDigitsEach) {
    EXPECT_EQ(Color::from8Bit(18, 52, 86)->formatted(), "rgb:1212/3434/5656");
    EXPECT_EQ(Color(0xABCD, 1, 0xffff).formatted(), "rgb:abcd/0001/ffff");
    EXPECT_EQ(Color::from8Bit(300, 0, 0)->red, 0xffff);
}

} // namespace
} // namespace brisel
