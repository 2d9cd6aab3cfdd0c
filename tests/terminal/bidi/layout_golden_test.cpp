// Golden rows: contents, presentation state and columns in; visual cells (logical column and
// what is shown) and both column maps out. Every layout must also cover each column once with
// maps that agree with its cells.
#include <gtest/gtest.h>

#include <support/case_names.h>

#include "bidi_screen.h"

namespace brisel::testing {
namespace {

using nerim::test::PrintTo; // NOLINT(misc-unused-using-decls)

// Takes its fields from the struct's defaults. The cases below need these to mean implicit mode
// with autodetection on: Hebrew alone gets a right-to-left base, while a row starting with "ab"
// gets a left-to-right one.
constexpr BidiPresentationState implicitAuto{};
// Right to left is only the fallback here: "hello" is detected as left to right, so its row still
// has no layout.
constexpr BidiPresentationState implicitAutoRtl{BidiSupportMode::implicit, true,
                                                BidiDirection::rightToLeft, false};
// With autodetection off the fallback becomes the base, so even the Latin "hi you" moves to the
// right edge of its ten columns.
constexpr BidiPresentationState implicitRtl{BidiSupportMode::implicit, false,
                                            BidiDirection::rightToLeft, false};
// The last flag turns on box mirroring: in a right-to-left run ┌ is then shown as ┐, while without
// it only the bracket beside it changes.
constexpr BidiPresentationState implicitAutoBoxes{BidiSupportMode::implicit, true,
                                                  BidiDirection::leftToRight, true};

struct GoldenCase {
    const char* name;
    BidiPresentationState state;
    int cols;
    const char* input;
    /// "-" when the row has no layout (logical order).
    const char* shown;
    // One number per visual cell, so a wide cell gives a single one: "א中ב" in 8 columns lists 7
    // numbers. A null pointer skips the check.
    const char* logicalColumns = nullptr;
    // One number per logical column, so a wide cell gives two. A null pointer skips this check
    // too.
    const char* logicalToVisual = nullptr;
    // Not compared when `shown` is "-", because the test returns before reaching it.
    BidiDirection base = BidiDirection::rightToLeft;
};

/// Each visual cell covers `width` columns from its place; both maps point at each other.
void expectConsistent(const BidiRowLayout& layout, int cols) {
    // Both sizes must hold before the loop indexes the maps. A failed ASSERT leaves only this
    // helper, so the calling test still runs its later checks.
    ASSERT_EQ(layout.logicalToVisualCol.size(), static_cast<std::size_t>(cols));
    ASSERT_EQ(layout.visualToLogicalCol.size(), static_cast<std::size_t>(cols));
    std::vector<int> covered(static_cast<std::size_t>(cols), 0);
    int v = 0;
    for (const BidiCell& cell : layout.visualCells) {
        for (int j = 0; j < cell.width; ++j) {
            ASSERT_LT(v + j, cols);
            // Each column of a wide cell points back to the cell's first logical column, whereas
            // the other map advances with `j`. For 中 at logical column 1 and visual column 5,
            // visual 5 and 6 both give 1, while logical 1 and 2 give 5 and 6.
            EXPECT_EQ(layout.visualToLogicalCol[v + j], cell.logicalCol) << "visual " << v + j;
            EXPECT_EQ(layout.logicalToVisualCol[cell.logicalCol + j], v + j)
                << "logical " << cell.logicalCol + j;
            ++covered[cell.logicalCol + j];
        }
        v += static_cast<int>(cell.width);
    }
    EXPECT_EQ(v, cols);
    // A column laid out twice would count 2 and a forgotten one 0, which the total width alone
    // could miss.
    EXPECT_EQ(covered, std::vector<int>(static_cast<std::size_t>(cols), 1));
}

class GoldenRows : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(GoldenRows, LayOut) {
    const GoldenCase& c = GetParam();
    BidiScreen s({.cols = c.cols, .rows = 4, .state = c.state});
    s.feed(c.input);
    const std::int64_t row = s.bufferRow(0);
    const auto layout = s.layout(row);
    // Compared as a view, since == on two raw pointers would compare addresses.
    if (std::string_view(c.shown) == "-") {
        EXPECT_FALSE(layout.has_value());
        return;
    }
    ASSERT_TRUE(layout.has_value());
    expectConsistent(*layout, c.cols);
    EXPECT_EQ(s.visualText(row, *layout), c.shown);
    EXPECT_EQ(layout->baseDirection, c.base);
    if (c.logicalColumns != nullptr) {
        EXPECT_EQ(logicalColumns(*layout), c.logicalColumns);
    }
    if (c.logicalToVisual != nullptr) {
        EXPECT_EQ(joined(layout->logicalToVisualCol), c.logicalToVisual);
    }
}

// Names become test name suffixes, so they must be unique and valid there. Blanks after the text
// are reordered too: "אב 123" in 10 columns shows columns 9 to 6, then the digits 3 4 5 in reading
// order, then 2 1 0. A lam-alef ligature leaves its second cell blank, so "لا" in 6 columns shows
// five spaces and one glyph. A zero-width non-joiner stays in the cell of the letter before it.
INSTANTIATE_TEST_SUITE_P(
    Cases, GoldenRows,
    ::testing::Values(
        GoldenCase{"HebrewWordInLatinText", implicitAuto, 12, "ab אבג cd", "ab גבא cd   ",
                   "0 1 2 5 4 3 6 7 8 9 10 11", "0 1 2 5 4 3 6 7 8 9 10 11",
                   BidiDirection::leftToRight},
        GoldenCase{"PureLatinLeftToRight", implicitAuto, 10, "hello", "-"},
        GoldenCase{"PureLatinRightToLeftFallbackAutodetect", implicitAutoRtl, 10, "hello", "-"},
        GoldenCase{"PureLatinRightToLeftFlushRight", implicitRtl, 10, "hi you", "    hi you",
                   "9 8 7 6 0 1 2 3 4 5", "4 5 6 7 8 9 3 2 1 0"},
        GoldenCase{"HebrewAloneIsFlushRight", implicitAuto, 6, "אבג", "   גבא", "5 4 3 2 1 0"},
        GoldenCase{"DigitsKeepTheirOrderInHebrew", implicitAuto, 10, "אב 123", "    123 בא",
                   "9 8 7 6 3 4 5 2 1 0"},
        GoldenCase{"LatinRunInsideHebrew", implicitAuto, 8, "אב a(b", "  a(b בא",
                   "7 6 3 4 5 2 1 0"},
        GoldenCase{"ThreeBehShowInitialMedialFinal", implicitAuto, 6, "ببب",
                   "   \uFE90\uFE92\uFE91"},
        GoldenCase{"SingleBehBetweenSpacesIsIsolated", implicitAuto, 6, " ب ", "    \uFE8F "},
        GoldenCase{"LamAlefLigature", implicitAuto, 6, "لا", "     \uFEFB"},
        GoldenCase{"LamAlefAfterAJoiningLetter", implicitAuto, 6, "بلا", "    \uFEFC\uFE91"},
        GoldenCase{"ZeroWidthNonJoinerKeepsBothUnjoined", implicitAuto, 6, "ب\u200Cب",
                   "    \uFE8F\uFE8F\u200C"},
        GoldenCase{"HamzaIsIsolated", implicitAuto, 4, "ء", "   \uFE80"},
        GoldenCase{"BracketMirroredInRightToLeftRun", implicitAuto, 6, "א(┌", "   ┌)א"},
        GoldenCase{"BoxCornerMirroredWithBoxMirroring", implicitAutoBoxes, 6, "א(┌", "   ┐)א"},
        GoldenCase{"BracketAndBoxUnchangedInLatinRun", implicitAutoBoxes, 8, "אב a(┌b", " a(┌b בא",
                   "7 3 4 5 6 2 1 0"},
        GoldenCase{"WideCellInRightToLeftRun", implicitAuto, 8, "א中ב", "    ב中א", "7 6 5 4 3 1 0",
                   "7 5 6 4 3 2 1 0"},
        GoldenCase{"ExplicitRightToLeftRowReversed", implicitAuto, 6,
                   CSI "8l" CSI "3 S"
                       "ab(",
                   "   )ba", "5 4 3 2 1 0", "5 4 3 2 1 0"},
        GoldenCase{"ExplicitRowDoesNotShapeArabic", implicitAuto, 6,
                   CSI "8l" CSI "3 S"
                       "بب",
                   "    بب"},
        GoldenCase{"ExplicitLeftToRightRowHasNoLayout", implicitAuto, 6,
                   CSI "8l"
                       "ab",
                   "-"},
        GoldenCase{"ExplicitRowMirrorsBoxesWithItsFlag", implicitAuto, 6,
                   CSI "8l" CSI "3 S" CSI "?2500h"
                       "┌a",
                   "    a┐"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace brisel::testing
