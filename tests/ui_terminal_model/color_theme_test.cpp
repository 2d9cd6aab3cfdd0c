/*
 * Checks terminal colour themes as plain values, without a window: reading colour literals,
 * converting themes to and from raw strings, their palettes and their display names. Several tests
 * walk allTerminalColorThemes(), so a theme added there comes under the round-trip, contrast and
 * unique-name checks by itself, while the two counts of 9 must be raised by hand. Palettes are
 * sampled at chosen entries, not compared in full. Only the display names need outside state, a
 * defaults file in a temporary folder.
 */
#include <set>
#include <string>

#include <gtest/gtest.h>

#include <core/platform/user_defaults.h>
#include <core/text/nerim_localization.h>
#include <support/case_names.h>
#include <support/temporary_folder.h>
#include <ui/model/terminal/nerim_terminal_color_theme.h>

namespace nerim {
namespace {

using test::PrintTo; // NOLINT(misc-unused-using-decls)
using enum NerimTerminalColorTheme;

struct LiteralCase {
    const char* name;
    const char* literal;
    NerimTerminalRGB expected;
};

class ColorLiteralTest : public ::testing::TestWithParam<LiteralCase> {};

TEST_P(ColorLiteralTest, ReadsTheLiteral) {
    EXPECT_EQ(NerimTerminalRGB::fromLiteral(GetParam().literal), GetParam().expected);
}

// The first character is dropped whatever it is, the rest is read as one hexadecimal number of up
// to 32 bits, and its low 24 bits become red, green and blue. "#FF102030" gives 0xFF102030 and so
// {16, 32, 48}; "#1F" gives 0x00001F, blue 31 alone. A bad digit or a value over 32 bits turns the
// whole colour black, not just a part of it. The limit is on the value, not the length, so fifteen
// digits with leading zeros still fit.
INSTANTIATE_TEST_SUITE_P(
    Literals, ColorLiteralTest,
    ::testing::Values(LiteralCase{"White", "#FFFFFF", {255, 255, 255}},
                      LiteralCase{"LowerCase", "#d4e0f2", {0xD4, 0xE0, 0xF2}},
                      LiteralCase{"AnyFirstCharacter", "x102030", {0x10, 0x20, 0x30}},
                      LiteralCase{"HighByteIgnored", "#FF102030", {0x10, 0x20, 0x30}},
                      LiteralCase{"ShortNumber", "#1F", {0, 0, 0x1F}},
                      LiteralCase{"SignAlone", "#", {0, 0, 0}}, LiteralCase{"Empty", "", {0, 0, 0}},
                      LiteralCase{"NotHexadecimal", "#12345G", {0, 0, 0}},
                      LiteralCase{"PastThirtyTwoBits", "#1FFFFFFFF", {0, 0, 0}},
                      LiteralCase{"LeadingZerosFit", "#000000000FFFFFF", {255, 255, 255}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ColorThemeTest, RawValuesRoundTripInDeclarationOrder) {
    const auto all = allTerminalColorThemes();
    ASSERT_EQ(all.size(), 9u);
    EXPECT_EQ(all.front(), nerim);
    EXPECT_EQ(all.back(), catppuccinMocha);
    for (const auto theme : all) {
        // Raw strings must map back to the same theme, so two themes sharing one string would fail
        // here.
        EXPECT_EQ(terminalColorThemeFromRawValue(rawValue(theme)), theme);
    }
    EXPECT_EQ(rawValue(light), "light");
    EXPECT_EQ(rawValue(solarizedDark), "solarizedDark");
    // Matching is exact, including case, and an unknown string gives nullopt rather than a default
    // theme.
    EXPECT_EQ(terminalColorThemeFromRawValue("Light"), std::nullopt);
    EXPECT_EQ(terminalColorThemeFromRawValue(""), std::nullopt);
}

TEST(ColorThemeTest, PalettesMatchTheirLiterals) {
    const auto nerimPalette = palette(nerim);
    EXPECT_EQ(nerimPalette.background, (NerimTerminalRGB{0x09, 0x0E, 0x17}));
    EXPECT_EQ(nerimPalette.foreground, (NerimTerminalRGB{0xD4, 0xE0, 0xF2}));
    EXPECT_EQ(nerimPalette.cursor, (NerimTerminalRGB{0x35, 0xD3, 0xA1}));
    EXPECT_EQ(nerimPalette.selection, (NerimTerminalRGB{0x24, 0x44, 0x5A}));
    // The ansi entries run from 0 to 15, with the bright colours from 8 on, so 1 is red and 15
    // bright white.
    EXPECT_EQ(nerimPalette.ansi[1], (NerimTerminalRGB{0xC2, 0x36, 0x21}));
    EXPECT_EQ(nerimPalette.ansi[15], (NerimTerminalRGB{0xE9, 0xEB, 0xEB}));
    EXPECT_EQ(palette(catppuccinMocha).cursor, (NerimTerminalRGB{0xF5, 0xE0, 0xDC}));
    EXPECT_EQ(palette(catppuccinMocha).ansi[15], (NerimTerminalRGB{0xA6, 0xAD, 0xC8}));
    EXPECT_EQ(palette(nord).ansi[14], (NerimTerminalRGB{0x8F, 0xBC, 0xBB}));
    EXPECT_EQ(palette(classic).ansi[12], (NerimTerminalRGB{0x5C, 0x5C, 0xFF}));
    EXPECT_EQ(palette(gruvboxDark).selection, (NerimTerminalRGB{0x50, 0x49, 0x45}));
    EXPECT_EQ(palette(tokyoNight).ansi[8], (NerimTerminalRGB{0x41, 0x48, 0x68}));
    EXPECT_EQ(palette(dracula).ansi[0], (NerimTerminalRGB{0x21, 0x22, 0x2C}));
}

TEST(ColorThemeTest, SolarizedThemesShareOnlyTheirAnsiColours) {
    const auto dark = palette(solarizedDark);
    const auto lightPalette = palette(light);
    // Both themes carry the same sixteen colours, so a change to one set has to be made in the
    // other as well.
    EXPECT_EQ(dark.ansi, lightPalette.ansi);
    EXPECT_NE(dark.background, lightPalette.background);
    EXPECT_NE(dark.foreground, lightPalette.foreground);
    EXPECT_NE(dark.cursor, lightPalette.cursor);
    EXPECT_NE(dark.selection, lightPalette.selection);
    EXPECT_EQ(lightPalette.background, (NerimTerminalRGB{0xFD, 0xF6, 0xE3}));
}

TEST(ColorThemeTest, CursorEqualsForegroundWhereTheTableSaysSo) {
    for (const auto theme : {classic, dracula, nord, gruvboxDark, tokyoNight}) {
        EXPECT_EQ(palette(theme).cursor, palette(theme).foreground) << rawValue(theme);
    }
    // Every palette is built from well-formed literals: no theme has two black defaults.
    for (const auto theme : allTerminalColorThemes()) {
        // A malformed literal reads as black, so a theme with both of these colours broken would
        // have them equal. One broken literal alone passes this check.
        EXPECT_NE(palette(theme).background, palette(theme).foreground) << rawValue(theme);
    }
}

TEST(ColorThemeTest, DisplayNamesFollowTheLanguage) {
    test::TemporaryFolder folder;
    // The file starts out with no saved language, so the locale given to each localization below
    // decides. The folder is declared first and therefore outlives the defaults that use it.
    UserDefaults defaults(folder.path() / "defaults.json");
    const NerimLocalization english(defaults, [] { return std::string("en_US"); });
    const NerimLocalization chinese(defaults, [] { return std::string("zh_CN"); });
    EXPECT_EQ(displayName(nerim, chinese), "Nerim 深色");
    EXPECT_EQ(displayName(classic, chinese), "经典黑");
    EXPECT_EQ(displayName(nerim, english), "Nerim Dark");
    EXPECT_EQ(displayName(classic, english), "Classic Black");
    EXPECT_EQ(displayName(light, chinese), "Solarized Light");
    EXPECT_EQ(displayName(light, english), "Solarized Light");
    std::set<std::string> names;
    for (const auto theme : allTerminalColorThemes()) {
        names.insert(displayName(theme, english));
    }
    // A set drops duplicates, so nine entries mean that no two themes share an English name.
    EXPECT_EQ(names.size(), 9u);
}

} // namespace
} // namespace nerim
