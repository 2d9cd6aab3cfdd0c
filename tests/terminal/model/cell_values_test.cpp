// Cells, attributes, SGR reply texts, semantic codes, bidi states, positions and text lines.

#include <unordered_set>

#include <gtest/gtest.h>

#include <terminal/model/bidi.h>
#include <terminal/model/char_data.h>
#include <terminal/model/position.h>
#include <terminal/model/text_line.h>

namespace brisel {
namespace {

using Color = Attribute::Color;

// Checks the small value types that cells and text lines are built from, mostly through tables of
// inputs and expected results. The attribute builders at the top feed the SGR reply cases, and two
// of them also serve the hashing test. The other tests pin down conversions that must agree in
// both directions or fall back to a fixed value, such as semantic cell codes and scalar text.
// Position order and the length arithmetic of text lines come last.
Attribute withFg(Color c) {
    Attribute a;
    a.fg = c;
    return a;
}

Attribute withBg(Color c) {
    Attribute a;
    a.bg = c;
    return a;
}

Attribute withStyle(CharacterStyle s) {
    Attribute a;
    a.style = s;
    return a;
}

// One row of the reply table. The name becomes part of the test's name, so it must be unique and
// hold only letters, digits and underscores.
struct SgrCase {
    const char* name;
    Attribute attribute;
    const char* expected;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in place of the
// raw bytes of the struct.
void PrintTo(const SgrCase& c, std::ostream* out) {
    *out << c.name;
}

class SgrReplyText : public ::testing::TestWithParam<SgrCase> {};

TEST_P(SgrReplyText, MatchesTheParameterText) {
    EXPECT_EQ(Attribute::sgrReplyText(GetParam().attribute), GetParam().expected);
}

Attribute boldRed() {
    Attribute a = withFg(Color::ansi256(1));
    a.style = CharacterStyle::bold;
    return a;
}

// Both colours need the long form: a palette index of 16 or more is written as 38;5;n, and true
// colour as 48;2;r;g;b for the background.
Attribute cubeOnTrue() {
    Attribute a = withFg(Color::ansi256(200));
    a.bg = Color::trueColor(1, 2, 3);
    return a;
}

// Palette colours 8 to 15 use the bright codes, so foreground 15 gives 90 + 7 = 97. Background 4
// is a basic colour and gives 40 + 4 = 44.
Attribute brightWhiteOnBlue() {
    Attribute a = withFg(Color::ansi256(15));
    a.bg = Color::ansi256(4);
    return a;
}

// The flags are listed here in the reverse of their reply order, so the expected 1;4;5;7;8 shows
// that the text does not depend on how the set was built.
Attribute everyReportedFlag() {
    return withStyle({CharacterStyle::invisible, CharacterStyle::inverse, CharacterStyle::blink,
                      CharacterStyle::underline, CharacterStyle::bold});
}

// None of these parts has a parameter in the reply, so an attribute made of them alone reads like
// a plain one, "0m".
Attribute unreportedParts() {
    Attribute a =
        withStyle({CharacterStyle::dim, CharacterStyle::italic, CharacterStyle::strikethrough});
    a.underlineStyle = UnderlineStyle::curly;
    a.underlineColor = Color::ansi256(3);
    return a;
}

// Each reply opens with 0, a reset, so the parameters after it describe the whole attribute. The
// palette cases sit on the edges between the forms: 8 is the first bright colour (90) and 16 the
// first in the indexed form. Default and inverted default colours add nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, SgrReplyText,
    ::testing::Values(SgrCase{"plain", Attribute{}, "0m"}, SgrCase{"boldRed", boldRed(), "0;1;31m"},
                      SgrCase{"cubeOnTrueColor", cubeOnTrue(), "0;38;5;200;48;2;1;2;3m"},
                      SgrCase{"brightWhiteOnBlue", brightWhiteOnBlue(), "0;97;44m"},
                      SgrCase{"dimItalic", withStyle({CharacterStyle::dim, CharacterStyle::italic}),
                              "0m"},
                      SgrCase{"fg16", withFg(Color::ansi256(16)), "0;38;5;16m"},
                      SgrCase{"fg8", withFg(Color::ansi256(8)), "0;90m"},
                      SgrCase{"bg9", withBg(Color::ansi256(9)), "0;101m"},
                      SgrCase{"bg255", withBg(Color::ansi256(255)), "0;48;5;255m"},
                      SgrCase{"fgTrue", withFg(Color::trueColor(255, 0, 10)), "0;38;2;255;0;10m"},
                      SgrCase{"fgInverted", withFg(Color::defaultInvertedColor()), "0m"},
                      SgrCase{"bgInverted", withBg(Color::defaultInvertedColor()), "0m"},
                      SgrCase{"flagOrder", everyReportedFlag(), "0;1;4;5;7;8m"},
                      SgrCase{"unreported", unreportedParts(), "0m"}),
    [](const auto& info) { return std::string(info.param.name); });

// An absent underline colour differs from one explicitly set to the default colour, so code that
// compares attributes must not treat the two as the same.
TEST(AttributeEquality, UnderlineColourAndStyleCount) {
    Attribute absent;
    Attribute present;
    present.underlineColor = Color::defaultColor();
    EXPECT_NE(absent, present);
    EXPECT_FALSE(absent.equals(present));

    Attribute curly;
    curly.underlineStyle = UnderlineStyle::curly;
    EXPECT_NE(absent, curly);
    EXPECT_TRUE(absent.equals(Attribute::defaultAttribute()));
}

TEST(AttributeEquality, ColoursCompareCaseAndPayloadOnly) {
    EXPECT_EQ(Color::ansi256(5), Color::ansi256(5));
    EXPECT_NE(Color::ansi256(5), Color::ansi256(6));
    // The payloads could look alike, with 1 as the first value in both, so the kind of colour has
    // to take part in the comparison.
    EXPECT_NE(Color::ansi256(1), Color::trueColor(1, 0, 0));
    EXPECT_NE(Color::defaultColor(), Color::defaultInvertedColor());
    EXPECT_EQ(std::hash<Color>{}(Color::trueColor(1, 2, 3)),
              std::hash<Color>{}(Color::trueColor(1, 2, 3)));

    // boldRed() is built anew each time, so the set can merge its copies only if equal attributes
    // also hash alike.
    std::unordered_set<Attribute> cache{boldRed(), cubeOnTrue(), boldRed()};
    EXPECT_EQ(cache.size(), 2u);
    EXPECT_TRUE(cache.contains(boldRed()));
}

// The styles are bits of one value: bold is 1 and italic 64, which makes 65. Removing bold and
// adding strikethrough, 128, leaves 192.
TEST(CharacterStyleSet, SetOperations) {
    CharacterStyle s{CharacterStyle::bold, CharacterStyle::italic};
    EXPECT_EQ(s.rawValue, 65);
    EXPECT_TRUE(s.contains(CharacterStyle::bold));
    s.remove(CharacterStyle::bold);
    EXPECT_FALSE(s.contains(CharacterStyle::bold));
    s.insert(CharacterStyle::strikethrough);
    EXPECT_EQ(s.rawValue, 64 + 128);
    EXPECT_EQ(s.intersection(CharacterStyle::italic), CharacterStyle::italic);
    EXPECT_EQ(CharacterStyle::dim.unionWith(CharacterStyle::blink).rawValue, 36);
    EXPECT_TRUE(CharacterStyle{}.isEmpty());
}

// The codes must survive a round trip for each content listed. Codes past 6 read as none, so
// writing such a cell back gives 0 and not the code that was read.
TEST(SemanticCodes, CellCodesRoundTripAndUnknownCodesReadAsNone) {
    struct Case {
        std::uint8_t code;
        SemanticContent content;
    };
    const Case cases[] = {
        {0, SemanticContent::none()},
        {1, SemanticContent::prompt(SemanticPromptKind::initial)},
        {2, SemanticContent::prompt(SemanticPromptKind::right)},
        {3, SemanticContent::prompt(SemanticPromptKind::continuation)},
        {4, SemanticContent::prompt(SemanticPromptKind::secondary)},
        {5, SemanticContent::input()},
        {6, SemanticContent::output()},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SemanticContent::fromCellCode(c.code), c.content) << int(c.code);
        EXPECT_EQ(c.content.cellCode(), c.code);
    }
    EXPECT_EQ(SemanticContent::fromCellCode(7), SemanticContent::none());
    EXPECT_EQ(SemanticContent::fromCellCode(255), SemanticContent::none());
}

TEST(CellText, ScalarTextAndDescription) {
    // Surrogates, which start at 0xD800, and values past 0x10FFFF are not Unicode scalars and have
    // no UTF-8 form, so a space stands in for them.
    EXPECT_EQ(scalarText(0xD800), " ");
    EXPECT_EQ(scalarText(0x110000), " ");
    EXPECT_EQ(scalarText(0x1F600), "\xF0\x9F\x98\x80");
    EXPECT_EQ(scalarText(0x41), "A");
    EXPECT_EQ(scalarText(0xE9), "\xC3\xA9");

    CharData a;
    a.setValue('A', 1);
    EXPECT_EQ(a.description(), "CharData: 65 A");
    CharData grapheme;
    // 0x400001 is 4194305, far above the last Unicode scalar, so the value cannot be the character
    // itself. The description prints the number with a question mark, and isSimpleScalar() tells
    // such cells apart.
    grapheme.setValue(0x400001, 2);
    EXPECT_EQ(grapheme.description(), "CharData: 4194305 ?");
    EXPECT_FALSE(grapheme.isSimpleScalar());
    EXPECT_TRUE(a.isSimpleScalar());
}

TEST(CellPayload, NoPayloadReadsAbsent) {
    CharData cell;
    EXPECT_FALSE(cell.hasPayload());
    EXPECT_EQ(cell.payloadValue(), std::nullopt);
    const auto atom = TinyAtom::intern("https://example.org/cell");
    // Interning can yield no atom, and the optional is dereferenced below, so the test has to stop
    // here in that case.
    ASSERT_TRUE(atom);
    cell.setPayload(*atom);
    EXPECT_TRUE(cell.hasPayload());
    EXPECT_EQ(cell.payloadValue(), "https://example.org/cell");
    // The release balances the intern above and comes after the last read of the payload, which is
    // looked up through the atom.
    TinyAtom::release(atom->code);
}

// Autodetection matters only in implicit mode, where it selects the Auto variants and the fallback
// direction picks between them. In explicit mode the direction alone decides: left to right gives
// the same result with the flag on or off.
TEST(BidiState, PresentationModes) {
    using S = BidiSupportMode;
    using D = BidiDirection;
    using M = BidiPresentationMode;
    struct Case {
        S support;
        bool autodetect;
        D fallback;
        M mode;
    };
    const Case cases[] = {
        {S::implicit, false, D::leftToRight, M::implicitLeftToRight},
        {S::implicit, false, D::rightToLeft, M::implicitRightToLeft},
        {S::implicit, true, D::leftToRight, M::implicitAutoLeftToRight},
        {S::implicit, true, D::rightToLeft, M::implicitAutoRightToLeft},
        {S::explicit_, true, D::leftToRight, M::explicitLeftToRight},
        {S::explicit_, false, D::leftToRight, M::explicitLeftToRight},
        {S::explicit_, true, D::rightToLeft, M::explicitRightToLeft},
    };
    for (const auto& c : cases) {
        const BidiPresentationState state{c.support, c.autodetect, c.fallback, false};
        EXPECT_EQ(state.presentationMode(), c.mode);
    }
    const auto d = BidiPresentationState::defaultState();
    EXPECT_EQ(d.supportMode, S::implicit);
    EXPECT_TRUE(d.autodetectDirection);
    EXPECT_EQ(d.fallbackDirection, D::leftToRight);
    EXPECT_FALSE(d.boxMirroring);
}

// The braces hold the column first, then the row. So {5, 1} comes before {0, 2} despite its larger
// column, because row 1 is above row 2; columns count only within one row.
TEST(PositionOrder, RowFirstThenColumn) {
    using R = Position::compareResult;
    EXPECT_EQ(Position::compare({5, 1}, {0, 2}), R::before);
    EXPECT_EQ(Position::compare({5, 2}, {0, 2}), R::after);
    EXPECT_EQ(Position::compare({3, 3}, {3, 3}), R::equal);
    EXPECT_EQ(Position::compare({0, 3}, {3, 3}), R::before);
    EXPECT_EQ((Position{5, 1}).description(), "col=5 row=1");
}

// The last value of a fragment is its length, and the line adds these up: 3 + 4 = 7, then 1 for
// the newline and 0 for the fragment without text. The description therefore starts with 4
// fragments and length 8. It shows the newline escaped and the missing text as empty brackets.
TEST(TextLine, LengthsAddUpAndDescriptionShowsFragments) {
    Line line;
    EXPECT_EQ(line.description(), "[]");
    line.append({"abc", 0, 0, 3});
    line.append({"defg", 0, 3, 4});
    EXPECT_EQ(line.length, 7);
    line.append({"\n", 0, -1, 1});
    line.append({std::nullopt, 1, 0, 0});
    EXPECT_EQ(line.description(), "4/8: [abc][defg][\\n][]");
}

} // namespace
} // namespace brisel
