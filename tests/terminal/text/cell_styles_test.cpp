/*
 * Checks how cell attributes become colours, a font face and line decorations, and how the
 * resulting styles are cached. The style tests each build a text screen and query its styles
 * object, passing the screen along because reverse video and the palette are read from it. The
 * last test checks the colour conversions alone, with fixed numbers.
 */
#include <ostream>

#include <gtest/gtest.h>

#include <terminal/text/color_conversion.h>

#include "text_fixture.h"

namespace brisel {
namespace {

using testing::TextScreen;

Attribute withStyle(std::initializer_list<CharacterStyle> styles) {
    Attribute a;
    a.style = CharacterStyle(styles);
    return a;
}

// Expected colours are read from the screen's own palette, so a test checks which index was chosen
// and doesn't depend on the palette's RGB values.
QColor paletteEntry(TextScreen& s, int index) {
    return qColor(s.screen().paletteColor(index));
}

TEST(MapColor, DefaultsFollowReverseVideo) {
    TextScreen s;
    auto& styles = s.layout().styles();
    const auto fg = Attribute::Color::defaultColor();
    EXPECT_EQ(styles.mapColor(fg, true, false, true, s.screen()), styles.nativeForeground());
    // DEC private mode 5 is reverse video. The default foreground now maps to the native
    // background, with no cache reset between the two calls.
    s.feed("\x1b[?5h");
    EXPECT_EQ(styles.mapColor(fg, true, false, true, s.screen()), styles.nativeBackground());
    const CellStylePtr cell = styles.cellAttributes(Attribute{}, false, s.screen());
    EXPECT_EQ(cell->foreground, styles.nativeBackground());
    EXPECT_EQ(cell->background, styles.nativeForeground());
}

struct PaletteCase {
    const char* name;
    int code;
    bool bold;
    bool useBright;
    int expectedIndex;
    bool boldFace;
    // GoogleTest finds this friend by argument-dependent lookup and prints the case name in place
    // of the raw bytes.
    friend void PrintTo(const PaletteCase& c, std::ostream* out) { *out << c.name; }
};

class Palette : public ::testing::TestWithParam<PaletteCase> {};

TEST_P(Palette, BoldAndBrightColours) {
    TextScreen s;
    const auto& c = GetParam();
    auto& styles = s.layout().styles();
    // Set before the style is requested, since the setting decides both the palette index and the
    // face.
    styles.setUseBrightColors(c.useBright);
    Attribute a = c.bold ? withStyle({CharacterStyle::bold}) : Attribute{};
    a.fg = Attribute::Color::ansi256(static_cast<std::uint8_t>(c.code));
    const CellStylePtr style = styles.cellAttributes(a, false, s.screen());
    EXPECT_EQ(style->foreground, paletteEntry(s, c.expectedIndex));
    EXPECT_EQ(style->face == styles.fontSet().bold, c.boldFace);
}

// With bright colours on, bold moves 1 to 1 + 8 = 9, while 7 and 9 stay. With them off, 12 drops
// to 12 - 8 = 4 and gets the bold face although the cell isn't bold; 196 lies beyond the first 16
// entries and keeps its colour and plain face.
INSTANTIATE_TEST_SUITE_P(
    Cases, Palette,
    ::testing::Values(PaletteCase{"BoldRedIsBright", 1, true, true, 9, true},
                      PaletteCase{"BoldWhiteStays", 7, true, true, 7, true},
                      PaletteCase{"BoldBrightRedStays", 9, true, true, 9, true},
                      PaletteCase{"BrightsOffShowBoldFace", 12, false, false, 4, true},
                      PaletteCase{"BrightsOffLeaveCube", 196, false, false, 196, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CellAttributes, InverseDefaultsUseTheInvertedDefault) {
    TextScreen s;
    auto& styles = s.layout().styles();
    QColor translucent = Qt::white;
    // Inverse text takes the background colour as its foreground, but without the transparency:
    // half-transparent white has to come out as opaque white.
    translucent.setAlphaF(0.5f);
    styles.setNativeBackground(translucent);
    const CellStylePtr style =
        styles.cellAttributes(withStyle({CharacterStyle::inverse}), false, s.screen());
    EXPECT_EQ(style->foreground, Qt::white) << "opaque native background";
    EXPECT_EQ(style->background, styles.nativeForeground());
}

TEST(CellAttributes, DimIsTheMidpointOfForegroundAndBackground) {
    TextScreen s;
    auto& styles = s.layout().styles();
    Attribute a = withStyle({CharacterStyle::dim});
    a.fg = Attribute::Color::trueColor(200, 100, 0);
    a.bg = Attribute::Color::trueColor(0, 0, 100);
    const CellStylePtr style = styles.cellAttributes(a, false, s.screen());
    // Red is (200 + 0) / 2 = 100 and blue is (0 + 100) / 2 = 50. The tolerance is smaller than one
    // 8-bit step, which is about 0.0039.
    EXPECT_NEAR(style->foreground.redF(), 100 / 255.0, 1e-3);
    EXPECT_NEAR(style->foreground.blueF(), 50 / 255.0, 1e-3);
}

TEST(CellAttributes, UnderlineStylesAndTheLinkDecoration) {
    TextScreen s;
    auto& styles = s.layout().styles();
    Attribute curly = withStyle({CharacterStyle::underline});
    curly.underlineStyle = UnderlineStyle::curly;
    const auto c = styles.cellAttributes(curly, false, s.screen());
    // Stops the test here if there is no underline, before the lines below dereference it.
    ASSERT_TRUE(c->underline);
    EXPECT_EQ(c->underline->platformStyle, 0x1u);
    EXPECT_EQ(c->underline->briselStyle, 3);
    Attribute doubled = withStyle({CharacterStyle::underline});
    doubled.underlineStyle = UnderlineStyle::double_;
    EXPECT_EQ(styles.cellAttributes(doubled, false, s.screen())->underline->platformStyle, 0x9u);
    // The link flag wins over the cell's own double underline: the platform style falls from 0x9
    // to 0x1.
    const auto link = styles.cellAttributes(doubled, true, s.screen());
    EXPECT_EQ(link->underline->briselStyle, 5);
    EXPECT_EQ(link->underline->platformStyle, 0x1u);
    // The underline flag is set but no underline style is chosen, and style 1 is the result.
    Attribute none = withStyle({CharacterStyle::underline});
    EXPECT_EQ(styles.cellAttributes(none, false, s.screen())->underline->briselStyle, 1);
    EXPECT_EQ(platformUnderlineStyle(UnderlineStyle::dotted), 0x101u);
    EXPECT_EQ(platformUnderlineStyle(UnderlineStyle::dashed), 0x201u);
    const auto struck =
        styles.cellAttributes(withStyle({CharacterStyle::strikethrough}), false, s.screen());
    ASSERT_TRUE(struck->strikethrough);
    EXPECT_EQ(struck->strikethrough->color, struck->foreground);
}

TEST(CellAttributes, EqualAttributesShareOneStyleAndTheCacheEmptiesAtItsLimit) {
    TextScreen s;
    auto& styles = s.layout().styles();
    // Compares the pointers, so two styles with equal contents but separate objects would fail.
    EXPECT_EQ(styles.cellAttributes(Attribute{}, false, s.screen()),
              styles.cellAttributes(Attribute{}, false, s.screen()));
    styles.resetCaches();
    // The low and high bytes of i become red and green, so 258 gives (2, 1, 7). A new colour adds
    // an entry per pass; a repeated one would leave the count unchanged.
    for (int i = 0; styles.styleCount(false) < CellStyles::maximumStyleEntries; ++i) {
        Attribute a;
        a.fg = Attribute::Color::trueColor(static_cast<std::uint8_t>(i),
                                           static_cast<std::uint8_t>(i >> 8), 7);
        styles.cellAttributes(a, false, s.screen());
    }
    // Its blue is 3, not 7, so it can't match a cached entry. Adding it to the full cache clears
    // the rest and leaves a count of 1.
    Attribute last;
    last.fg = Attribute::Color::trueColor(1, 2, 3);
    last.bg = Attribute::Color::ansi256(4);
    styles.cellAttributes(last, false, s.screen());
    EXPECT_EQ(styles.styleCount(false), 1u);
}

TEST(ColorsChanged, KeepsThePaletteButDropsStyles) {
    TextScreen s;
    auto& styles = s.layout().styles();
    const auto before = styles.cellAttributes(Attribute{}, false, s.screen());
    s.layout().colorsChanged(s.screen());
    // The attribute is the same as before, so a different pointer means the style was built again.
    EXPECT_NE(styles.cellAttributes(Attribute{}, false, s.screen()), before);
    EXPECT_GT(s.host().dirtyMarks, 0);
}

TEST(ColorConversion, TerminalColorAndBlend) {
    testing::ensureGuiApplication();
    EXPECT_EQ(terminalColor(Qt::white), Color(65535, 65535, 65535));
    // Half of 65535 is 32767.5, and the lower whole number is expected.
    EXPECT_EQ(terminalColor(QColor::fromRgbF(0.5f, 0, 0)).red, 32767);
    // Components outside 0 to 1 are clamped: 1.5 gives 65535 and -0.2 gives 0.
    EXPECT_EQ(terminalColor(QColor::fromRgbF(1.5f, 0, -0.2f)), Color(65535, 0, 0));
    // An invalid colour converts to a fixed grey.
    EXPECT_EQ(terminalColor(QColor()), Color(35389, 35389, 35389));
    QColor white = Qt::white;
    white.setAlphaF(0.5f);
    // White at half alpha over black gives 0 * 0.5 + 1 * 0.5 = 0.5, and the result is opaque.
    const QColor mid = blended(Qt::black, white);
    EXPECT_NEAR(mid.redF(), 0.5, 1e-4); // 16-bit components
    EXPECT_DOUBLE_EQ(mid.alphaF(), 1.0);
    EXPECT_EQ(qColor(Color(65535, 0, 0)), QColor(255, 0, 0));
}

} // namespace
} // namespace brisel
