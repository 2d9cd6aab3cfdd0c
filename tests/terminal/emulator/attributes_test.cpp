/*
 * Feeds escape sequences to a small Harness terminal and compares the attribute that results with
 * an expected one. The table test reads the terminal's current attribute through
 * TerminalTestAccess::curAttr; the later tests read cells, to show which parts of that attribute
 * erasing, scrolling, repeating and filling write there. Each table case builds its own Harness,
 * so no attribute carries over from one case to the next.
 */
#include <gtest/gtest.h>

#include "emulator_harness.h"

namespace brisel::testing {
namespace {

using C = Attribute::Color;

struct SgrCase {
    std::string input;
    Attribute expected;
};

// Both colours stay at their defaults, so comparing with the result also shows that the input left
// them alone.
Attribute withStyle(std::initializer_list<CharacterStyle> styles,
                    UnderlineStyle underline = UnderlineStyle::none) {
    Attribute a;
    a.style = CharacterStyle(styles);
    a.underlineStyle = underline;
    return a;
}

Attribute withFg(C fg) {
    Attribute a;
    a.fg = fg;
    return a;
}

TEST(SelectGraphicRendition, Table) {
    Attribute underlineColor;
    underlineColor.underlineColor = C::ansi256(196);
    Attribute bright;
    bright.fg = C::ansi256(9);
    bright.bg = C::ansi256(12);
    Attribute nineAndBold = withFg(C::ansi256(9));
    nineAndBold.style = CharacterStyle::bold;
    // "4;3" is two parameters, underline and italic, while "4:3" is one with a sub-parameter that
    // picks the curly line; the unknown "4:9" falls back to a single line. A colour index past the
    // palette is clamped, so 300 gives 255, and a 38 with too few values, such as "38;2;10;20",
    // changes nothing.
    const std::vector<SgrCase> cases = {
        {CSI "1;4;38:5:1;58:5:1m" CSI "m", Attribute{}},
        {CSI "1m" CSI "0m", Attribute{}},
        {CSI "1;0;3m", withStyle({CharacterStyle::italic})},
        {CSI "1;2;22m", Attribute{}},
        {CSI "4:3m", withStyle({CharacterStyle::underline}, UnderlineStyle::curly)},
        {CSI "4;3m",
         withStyle({CharacterStyle::underline, CharacterStyle::italic}, UnderlineStyle::single)},
        {CSI "4m" CSI "4:0m", Attribute{}},
        {CSI "4:9m", withStyle({CharacterStyle::underline}, UnderlineStyle::single)},
        {CSI "1;21m",
         withStyle({CharacterStyle::bold, CharacterStyle::underline}, UnderlineStyle::double_)},
        {CSI "38;5;300m", withFg(C::ansi256(255))},
        {CSI "38;2;10;20;30m", withFg(C::trueColor(10, 20, 30))},
        {CSI "38;2;10;20m", Attribute{}},
        {CSI "38:2::10:20:30m", withFg(C::trueColor(10, 20, 30))},
        {CSI "38:2:10:20:30m", withFg(C::trueColor(10, 20, 30))},
        {CSI "38:2:0:10:20:30m", withFg(C::trueColor(10, 20, 30))},
        {CSI "38:5:9;1m", nineAndBold},
        {CSI "58:5:196m", underlineColor},
        {CSI "58:5:196m" CSI "59m", Attribute{}},
        {CSI "91;104m", bright},
        {CSI "31m" CSI "39m", Attribute{}},
        {CSI ">4;2m", Attribute{}},
        {CSI "5;7;8;9m" CSI "25;27;28;29m", Attribute{}},
        {CSI "38m", Attribute{}},
    };
    for (const auto& c : cases) {
        Harness h(10, 1);
        h.feed(c.input);
        // substr(1) drops the ESC byte, so a failure message shows the sequence as plain text.
        EXPECT_EQ(TerminalTestAccess::curAttr(*h.terminal), c.expected) << c.input.substr(1);
    }
}

TEST(SelectGraphicRendition, ErasedCellsTakeTheCurrentBackgroundOnly) {
    Harness h(4, 2);
    // "ab" takes columns 0 and 1 and K erases from the cursor on, columns 2 and 3; 2X then erases
    // the first two cells of row 1.
    h.feed(CSI "1;31;44m"
               "ab" CSI "K"
               "\r\n" CSI "2X");
    const CharData& erased = h.cell(3, 0);
    EXPECT_EQ(erased.code, 0);
    EXPECT_EQ(erased.attribute.bg, C::ansi256(4));
    EXPECT_EQ(erased.attribute.fg, C::defaultColor());
    EXPECT_TRUE(erased.attribute.style.isEmpty());
    EXPECT_EQ(h.cell(0, 1).attribute.bg, C::ansi256(4));
}

TEST(SelectGraphicRendition, ScrollUpFillsWithTheDefaultBackground) {
    Harness h(4, 3);
    h.feed(CSI "44m" CSI "S" CSI "L");
    EXPECT_EQ(h.cell(0, 2).attribute.bg, C::defaultColor()) << "SU takes the default background";
    EXPECT_EQ(h.cell(0, 0).attribute.bg, C::ansi256(4)) << "IL takes the current background";
}

TEST(SelectGraphicRendition, RepeatKeepsTheCellsOwnAttribute) {
    Harness h(10, 1);
    // The reset comes before the repeat, so column 2 is red only if the repeat copies the
    // attribute of the written cell instead of the current one.
    h.feed(CSI "31m"
               "a" CSI "0m" CSI "2b");
    EXPECT_EQ(h.cell(2, 0).attribute.fg, C::ansi256(1));
    EXPECT_EQ(h.line(0), "aaa");
}

TEST(SelectGraphicRendition, DecalnUsesColoursWithoutStyle) {
    Harness h(3, 1);
    h.feed(CSI "1;32;45m" ESC "#8");
    const CharData& cell = h.cell(1, 0);
    EXPECT_EQ(cell.code, 'E');
    EXPECT_EQ(cell.attribute.fg, C::ansi256(2));
    EXPECT_EQ(cell.attribute.bg, C::ansi256(5));
    EXPECT_TRUE(cell.attribute.style.isEmpty());
}

TEST(SelectGraphicRendition, DecfraTakesTheWholeAttributeAndOnlyPrintableCharacters) {
    // The first parameter is the character and the other four the rectangle, here the top left
    // cell alone. 1114112 is one past the last Unicode code point, 7 and 155 are control codes and
    // 768 is a combining mark, so each becomes a space; 0 is stored as it is.
    const std::vector<std::pair<std::string, std::int32_t>> cases = {
        {CSI "65;1;1;1;1$x", 'A'},     {CSI "1114112;1;1;1;1$x", ' '}, {CSI "7;1;1;1;1$x", ' '},
        {CSI "155;1;1;1;1$x", ' '},    {CSI "768;1;1;1;1$x", ' '},     {CSI "0;1;1;1;1$x", 0},
        {CSI "20013;1;1;1;1$x", 20013}};
    for (const auto& [input, code] : cases) {
        Harness h(4, 1);
        h.feed(CSI "1m" + input);
        EXPECT_EQ(h.cell(0, 0).code, code) << input.substr(1);
        EXPECT_EQ(h.cell(0, 0).width, 1);
        EXPECT_TRUE(h.cell(0, 0).attribute.style.contains(CharacterStyle::bold));
    }
}

TEST(SelectGraphicRendition, DecseraKeepsColours) {
    Harness h(4, 1);
    // The attribute is reset before the erase, so the red and the underline found afterwards can
    // only come from the cell itself.
    h.feed(CSI "4;31m"
               "ab" CSI "0m" CSI "${");
    EXPECT_EQ(h.cell(0, 0).code, 32);
    EXPECT_EQ(h.cell(0, 0).attribute.fg, C::ansi256(1));
    EXPECT_EQ(h.cell(0, 0).attribute.underlineStyle, UnderlineStyle::single);
}

} // namespace
} // namespace brisel::testing
