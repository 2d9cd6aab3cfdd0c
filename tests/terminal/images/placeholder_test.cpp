// Unicode placeholder cells: the diacritics, the colours and the continuation rules.
#include <gtest/gtest.h>

#include <support/case_names.h>
#include <terminal/images/kitty_placeholder.h>

namespace brisel {
namespace {

using nerim::test::PrintTo; // NOLINT(misc-unused-using-decls)
using Color = Attribute::Color;

// A cell's text has to start with this character to decode at all: the cases with 'A' in front and
// with empty text both expect no result.
constexpr char32_t P = kittyPlaceholderCharacter;

// The cases fill this by position, so the field order matters: column comes before row here, while
// KittyPlaceholderCell::parse takes the row first. Cell{{P}, Color::ansi256(5), std::nullopt, 1}
// is therefore column 1 of row 0.
struct Cell {
    std::u32string text;
    // The foreground supplies the low 24 bits of the image id. Palette index 5 gives id 5, which
    // is why most expectations begin with 5; trueColor(1, 2, 3) gives 1 * 65536 + 2 * 256 + 3 =
    // 66051.
    Color foreground = Color::ansi256(5);
    // The underline colour supplies the placement id, and no underline gives 0. trueColor(0, 1, 2)
    // gives 1 * 256 + 2 = 258.
    std::optional<Color> underline;
    std::int64_t col = 0;
    std::int64_t row = 0;
};

struct PlaceholderCase {
    const char* name;
    std::optional<Cell> previous; // parsed first, then passed on
    Cell cell;
    // imageId, placementId, slice row, slice column, msb; none: not a placeholder
    std::optional<std::array<std::int64_t, 5>> expected;
};

class Placeholder : public ::testing::TestWithParam<PlaceholderCase> {};

// Passes the neighbour in two forms: its decoded result, and the raw colours it was drawn with.
// The colours matter because a cell continues its left neighbour only while both foreground and
// underline stay the same.
std::optional<KittyPlaceholderCell> parseCell(const Cell& cell,
                                              const std::optional<KittyPlaceholderCell>& previous,
                                              const std::optional<Cell>& previousCell) {
    // The foreground is wrapped in an optional so that both branches of the conditional have one
    // type. The underline is optional already, so an empty value there means either no neighbour
    // or a neighbour without an underline.
    return KittyPlaceholderCell::parse(
        cell.text, cell.foreground, cell.underline, cell.row, cell.col, previous,
        previousCell ? std::optional(previousCell->foreground) : std::nullopt,
        previousCell ? previousCell->underline : std::nullopt);
}

// Decodes the neighbour first, if the case has one, then the cell under test with that result at
// hand, and compares the fields one by one.
TEST_P(Placeholder, Decodes) {
    const PlaceholderCase& c = GetParam();
    std::optional<KittyPlaceholderCell> previous;
    if (c.previous) {
        // The neighbour is decoded as if nothing stood to its left, so its row, column and msb
        // come from its own diacritics alone.
        previous = parseCell(*c.previous, std::nullopt, std::nullopt);
        // Without this stop, a neighbour that failed to decode would leave the cell with nothing
        // to continue, and the cases that expect no continuation would pass for the wrong reason.
        ASSERT_TRUE(previous.has_value());
    }
    // In BareContinuesItsLeftNeighbour the neighbour decodes to row 1, column 3, msb 2. The bare
    // cell one column on takes over row and msb and counts to column 4, so its id is 5 + (2 << 24)
    // = 33554437.
    const auto result = parseCell(c.cell, previous, c.previous);
    // A case without an expectation ends here, since the array read below would not exist.
    if (!c.expected) {
        EXPECT_FALSE(result.has_value());
        return;
    }
    ASSERT_TRUE(result.has_value());
    const auto& e = *c.expected;
    // Expectations are held as 64-bit numbers because 255 * 16777216 + 5 = 4278190085 fits an
    // unsigned 32-bit id but not a signed one.
    EXPECT_EQ(result->imageId, static_cast<std::uint32_t>(e[0]));
    EXPECT_EQ(result->placementId, static_cast<std::uint32_t>(e[1]));
    EXPECT_EQ(result->placeholderRow, e[2]);
    EXPECT_EQ(result->placeholderCol, e[3]);
    // The msb is reported as the diacritic gave it, unlike its share of the id: diacritic 296
    // stays 296 here while the id is built with 255.
    EXPECT_EQ(result->msb, e[4]);
    // Row and column are the cell's own place on the screen, not the slice of the image, and must
    // come back unchanged even when the slice was continued from a neighbour.
    EXPECT_EQ(result->row, c.cell.row);
    EXPECT_EQ(result->col, c.cell.col);
}

// Diacritic numbers: 0305 is 0, 030D 1, 030E 2, 0310 3; 1D244 is 296.
INSTANTIATE_TEST_SUITE_P(
    Cases, Placeholder,
    ::testing::Values(PlaceholderCase{"BareFirstInRow", std::nullopt, {{P}}, {{5, 0, 0, 0, 0}}},
                      PlaceholderCase{"BareContinuesItsLeftNeighbour",
                                      Cell{{P, 0x030D, 0x0310, 0x030E}},
                                      Cell{{P}, Color::ansi256(5), std::nullopt, 1},
                                      {{5 + (2 << 24), 0, 1, 4, 2}}},
                      PlaceholderCase{
                          "RowAndColumn", std::nullopt, {{P, 0x030D, 0x0310}}, {{5, 0, 1, 3, 0}}},
                      PlaceholderCase{"TrueColourAndThirdDiacritic",
                                      std::nullopt,
                                      {{P, 0x0305, 0x0305, 0x030E}, Color::trueColor(1, 2, 3)},
                                      {{2 * 16777216 + 1 * 65536 + 2 * 256 + 3, 0, 0, 0, 2}}},
                      PlaceholderCase{"MsbAbove255IsClampedInTheId",
                                      std::nullopt,
                                      {{P, 0x0305, 0x0305, 0x1D244}},
                                      {{255u * 16777216u + 5, 0, 0, 0, 296}}},
                      PlaceholderCase{"UnderlineColourNamesThePlacement",
                                      std::nullopt,
                                      {{P}, Color::ansi256(5), Color::trueColor(0, 1, 2)},
                                      {{5, 258, 0, 0, 0}}},
                      PlaceholderCase{"DefaultColoursAreZero",
                                      std::nullopt,
                                      {{P}, Color::defaultColor(), Color::defaultInvertedColor()},
                                      {{0, 0, 0, 0, 0}}},
                      PlaceholderCase{"ForegroundChangeStopsContinuation",
                                      Cell{{P, 0x030D, 0x0310}},
                                      Cell{{P}, Color::ansi256(6), std::nullopt, 1},
                                      {{6, 0, 0, 0, 0}}},
                      PlaceholderCase{"UnderlineChangeStopsContinuation",
                                      Cell{{P, 0x030D, 0x0310}},
                                      Cell{{P}, Color::ansi256(5), Color::ansi256(1), 1},
                                      {{5, 1, 0, 0, 0}}},
                      PlaceholderCase{"GapStopsContinuation",
                                      Cell{{P, 0x030D, 0x0310}},
                                      Cell{{P}, Color::ansi256(5), std::nullopt, 2},
                                      {{5, 0, 0, 0, 0}}},
                      PlaceholderCase{"OtherRowStopsContinuation",
                                      Cell{{P, 0x030D, 0x0310}},
                                      Cell{{P}, Color::ansi256(5), std::nullopt, 1, 1},
                                      {{5, 0, 0, 0, 0}}},
                      PlaceholderCase{"SameRowDiacriticContinuesTheColumn",
                                      Cell{{P, 0x030D, 0x0310, 0x030E}},
                                      Cell{{P, 0x030D}, Color::ansi256(5), std::nullopt, 1},
                                      {{5 + (2 << 24), 0, 1, 4, 2}}},
                      PlaceholderCase{"OtherRowDiacriticRestartsAtColumnZero",
                                      Cell{{P, 0x030D, 0x0310}},
                                      Cell{{P, 0x030E}, Color::ansi256(5), std::nullopt, 1},
                                      {{5, 0, 2, 0, 0}}},
                      PlaceholderCase{"TwoDiacriticsInSequenceKeepTheMsb",
                                      Cell{{P, 0x030D, 0x0310, 0x030E}},
                                      Cell{{P, 0x030D, 0x0312}, Color::ansi256(5), std::nullopt, 1},
                                      {{5 + (2 << 24), 0, 1, 4, 2}}},
                      PlaceholderCase{"TwoDiacriticsOutOfSequenceDropTheMsb",
                                      Cell{{P, 0x030D, 0x0310, 0x030E}},
                                      Cell{{P, 0x030D, 0x0310}, Color::ansi256(5), std::nullopt, 1},
                                      {{5, 0, 1, 3, 0}}},
                      PlaceholderCase{"OtherScalarsAreSkipped",
                                      std::nullopt,
                                      {{P, 0x0301, 0x030D, 0x0301, 0x0310}},
                                      {{5, 0, 1, 3, 0}}},
                      PlaceholderCase{"DiacriticsAfterAnotherCharacterAreText",
                                      std::nullopt,
                                      {{U'A', 0x030D, 0x0310}},
                                      std::nullopt},
                      PlaceholderCase{"EmptyCellIsText", std::nullopt, {{}}, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// Feeds each result into the next call, as a walk along a screen row would, so an error in one
// continuation carries on into the cells after it.
TEST(PlaceholderRow, WalkedLeftToRightCountsColumnsOn) {
    // Only the first cell carries diacritics (row 1, column 3, msb 2); the rest continue.
    const Color fg = Color::trueColor(0, 0, 9);
    // Empty at the start, because the first cell has no left neighbour.
    std::optional<KittyPlaceholderCell> previous;
    std::vector<std::int64_t> columns;
    for (std::int64_t col = 0; col < 4; ++col) {
        const std::u32string text =
            col == 0 ? std::u32string{P, 0x030D, 0x0310, 0x030E} : std::u32string{P};
        // The old value is read as an argument before the new result replaces it. Row 7 is the
        // screen row and stays apart from slice row 1; the neighbour's foreground is left out for
        // the first cell only, and afterwards equals the cell's own, so continuation holds.
        previous =
            KittyPlaceholderCell::parse(text, fg, std::nullopt, 7, col, previous,
                                        col == 0 ? std::nullopt : std::optional(fg), std::nullopt);
        ASSERT_TRUE(previous.has_value());
        // The msb of 2 has to survive each step, which keeps the id at 2 * 16777216 + 9 = 33554441
        // even for cells that carry no diacritic.
        EXPECT_EQ(previous->imageId, (2u << 24) + 9);
        EXPECT_EQ(previous->placeholderRow, 1);
        columns.push_back(previous->placeholderCol);
    }
    // The first column is read from the diacritic 0310, the other three are each one more than the
    // column before.
    EXPECT_EQ(columns, (std::vector<std::int64_t>{3, 4, 5, 6}));
}

// Numbers run from 0 to 296, hence 297 of them. Both ends and two points between are checked, so
// an entry missing or doubled before a checked one shifts its number. Characters outside the list
// give no number, and the parser skips them.
TEST(PlaceholderDiacritics, TheListHas297NumbersInOrder) {
    EXPECT_EQ(kittyPlaceholderDiacriticNumber(0x0305), 0);
    EXPECT_EQ(kittyPlaceholderDiacriticNumber(0x0357), 15);
    EXPECT_EQ(kittyPlaceholderDiacriticNumber(0x1D242), 294);
    EXPECT_EQ(kittyPlaceholderDiacriticNumber(0x1D244), 296);
    EXPECT_EQ(kittyPlaceholderDiacriticNumber(0x0300), std::nullopt);
    EXPECT_EQ(kittyPlaceholderDiacriticNumber(0x0301), std::nullopt);
}

} // namespace
} // namespace brisel
