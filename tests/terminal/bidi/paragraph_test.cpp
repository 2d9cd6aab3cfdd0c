// Paragraphs of wrapped rows: bounds, the row limit, revisions, widening of row ranges, and
// layout resolved over the whole paragraph.
#include <gtest/gtest.h>

#include "bidi_screen.h"

namespace brisel::testing {
namespace {

// Twelve Hebrew letters: three full rows of a four-column screen.
constexpr const char* twelveLetters = "אבגדהוזחטיכל";

TEST(Paragraphs, ExactlyTheRowLimitIsLaidOutAndOneMoreRowIsNot) {
    BidiScreen s({.cols = 4, .rows = 6, .maximumParagraphRows = 3});
    s.feed(twelveLetters);
    const ScreenReader screen = s.screen();
    const auto paragraph = s.paragraph(s.bufferRow(0));
    ASSERT_NE(paragraph, nullptr);
    EXPECT_EQ(paragraph->rows.size(), 3u);
    for (int row = 0; row < 3; ++row) {
        EXPECT_NE(TerminalBidi::paragraphRevision(s.bufferRow(row), screen, 3), 0);
        EXPECT_EQ(s.paragraph(s.bufferRow(row)), paragraph) << "one shared result per paragraph";
    }

    s.feed("מ");
    ASSERT_TRUE(screen.screenRow(3).line.isWrapped());
    for (int row = 0; row < 4; ++row) {
        SCOPED_TRACE(row);
        EXPECT_EQ(s.paragraph(s.bufferRow(row)), nullptr);
        EXPECT_FALSE(s.layout(s.bufferRow(row)).has_value());
        EXPECT_EQ(TerminalBidi::paragraphRevision(s.bufferRow(row), screen, 3), 0);
        EXPECT_FALSE(TerminalBidi::paragraphBounds(s.bufferRow(row), screen, 3).has_value());
    }
    // The limit is raised to at least 1.
    EXPECT_EQ(TerminalBidi::paragraphBounds(s.bufferRow(5), screen, 0),
              (TerminalBidi::RowRange{s.bufferRow(5), s.bufferRow(5)}));
}

TEST(Paragraphs, RowZeroStartsAParagraphEvenWhenWrapped) {
    // No scrollback: the paragraph's first row scrolls away and its continuation is row 0.
    BidiScreen s({.cols = 4, .rows = 2, .scrollback = 0});
    s.feed(twelveLetters);
    const ScreenReader screen = s.screen();
    ASSERT_EQ(screen.lineCount(), 2);
    ASSERT_TRUE(screen.line(BufferRow(0)).line.isWrapped());
    EXPECT_EQ(TerminalBidi::paragraphBounds(0, screen, 500), (TerminalBidi::RowRange{0, 1}));
    EXPECT_EQ(TerminalBidi::paragraphBounds(1, screen, 500), (TerminalBidi::RowRange{0, 1}));
    EXPECT_FALSE(TerminalBidi::paragraphBounds(2, screen, 500).has_value());
    EXPECT_FALSE(TerminalBidi::paragraphBounds(-1, screen, 500).has_value());
}

TEST(Paragraphs, JoiningAndOrderAreResolvedOverTheWholeParagraph) {
    // Five beh on a four-column screen: the last one wraps and still joins the one before it.
    BidiScreen s({.cols = 4, .rows = 3});
    s.feed("ببببب");
    const auto first = s.layout(s.bufferRow(0));
    const auto second = s.layout(s.bufferRow(1));
    ASSERT_TRUE(first && second);
    EXPECT_EQ(s.visualText(s.bufferRow(0), *first), "\uFE92\uFE92\uFE92\uFE91");
    EXPECT_EQ(s.visualText(s.bufferRow(1), *second), "   \uFE90");
    EXPECT_EQ(first->paragraphRevision, second->paragraphRevision);
    EXPECT_EQ(first->baseDirection, BidiDirection::rightToLeft);
}

TEST(Paragraphs, AnEmptiedRowInsideARightToLeftParagraphShowsBlanksInReverse) {
    BidiScreen s({.cols = 4, .rows = 4});
    s.feed(twelveLetters);
    s.feed(CSI "2;1H" CSI "2K");
    const std::int64_t middle = s.bufferRow(1);
    ASSERT_TRUE(s.screen().line(BufferRow(middle)).line.isWrapped());
    const auto layout = s.layout(middle);
    ASSERT_TRUE(layout.has_value());
    EXPECT_EQ(logicalColumns(*layout), "3 2 1 0");
    EXPECT_EQ(s.visualText(middle, *layout), "    ");
    EXPECT_EQ(layout->baseDirection, BidiDirection::rightToLeft);
}

TEST(Paragraphs, PureLatinHasNoRowsButAForcedRightToLeftBaseLaysEveryRowOut) {
    struct Case {
        const char* name;
        bool autodetect;
        BidiDirection fallback;
        std::size_t rows;
        BidiDirection base;
    };
    const Case cases[] = {
        {"left-to-right fallback", true, BidiDirection::leftToRight, 0, BidiDirection::leftToRight},
        {"right-to-left fallback, autodetect on", true, BidiDirection::rightToLeft, 0,
         BidiDirection::leftToRight},
        {"right-to-left fallback, autodetect off", false, BidiDirection::rightToLeft, 2,
         BidiDirection::rightToLeft},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BidiScreen s({.cols = 4,
                      .rows = 3,
                      .state = {BidiSupportMode::implicit, c.autodetect, c.fallback, false}});
        s.feed("ab cd");
        const auto paragraph = s.paragraph(s.bufferRow(0));
        ASSERT_NE(paragraph, nullptr);
        EXPECT_EQ(paragraph->rows.size(), c.rows);
        EXPECT_EQ(paragraph->baseDirection, c.base);
    }
}

TEST(Paragraphs, AutodetectionReadsTheWholeParagraph) {
    // Autodetection finds the Latin first and lays the Hebrew continuation out left to right.
    BidiScreen s({.cols = 4, .rows = 3});
    s.feed("abcdאב");
    const auto second = s.layout(s.bufferRow(1));
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->baseDirection, BidiDirection::leftToRight);
    EXPECT_EQ(s.visualText(s.bufferRow(1), *second), "בא  ");
    // The first row holds no right-to-left text but is still laid out.
    EXPECT_TRUE(s.layout(s.bufferRow(0)).has_value());
}

TEST(Paragraphs, RevisionFollowsTheParagraphsLinesOnly) {
    BidiScreen s({.cols = 4, .rows = 5});
    s.feed("אבגדה\r\n\r\nxy");
    const ScreenReader screen = s.screen();
    const std::int64_t first = s.bufferRow(0);
    const std::int64_t revision = TerminalBidi::paragraphRevision(first, screen, 500);
    EXPECT_NE(revision, 0);
    EXPECT_EQ(TerminalBidi::paragraphRevision(first + 1, screen, 500), revision);
    // Another paragraph changes: this one's revision stays.
    s.feed("z");
    EXPECT_EQ(TerminalBidi::paragraphRevision(first, screen, 500), revision);
    // A cell of its second row changes: the whole paragraph gets a new revision.
    s.feed(CSI "2;2Hq");
    const std::int64_t changed = TerminalBidi::paragraphRevision(first, screen, 500);
    EXPECT_NE(changed, revision);
    EXPECT_EQ(s.layout(first)->paragraphRevision, changed);
    // Explicit rows and rows out of range have none.
    s.feed(CSI "5;1H" CSI "8l");
    EXPECT_EQ(TerminalBidi::paragraphRevision(s.bufferRow(4), screen, 500), 0);
    EXPECT_EQ(TerminalBidi::paragraphRevision(screen.lineCount(), screen, 500), 0);
}

TEST(Paragraphs, RowRangesWidenToTheParagraphsAtTheirEnds) {
    // Rows 0-1 one paragraph, row 2 alone, rows 3-4 one paragraph.
    BidiScreen s({.cols = 4, .rows = 6, .scrollback = 0});
    s.feed("abcdef\r\nghi\r\njklmno");
    const ScreenReader screen = s.screen();
    using R = TerminalBidi::RowRange;
    EXPECT_EQ(TerminalBidi::paragraphRowRange(1, 1, screen, 500), (R{0, 1}));
    EXPECT_EQ(TerminalBidi::paragraphRowRange(1, 3, screen, 500), (R{0, 4}));
    EXPECT_EQ(TerminalBidi::paragraphRowRange(2, 2, screen, 500), (R{2, 2}));
    EXPECT_EQ(TerminalBidi::paragraphRowRange(-5, 0, screen, 500), (R{0, 1}));
    EXPECT_EQ(TerminalBidi::paragraphRowRange(4, 99, screen, 500), (R{3, 5}));
    EXPECT_EQ(TerminalBidi::paragraphRowRange(3, 1, screen, 500), (R{3, 4}));
    // Beyond the limit a row is not widened.
    EXPECT_EQ(TerminalBidi::paragraphRowRange(1, 1, screen, 1), (R{1, 1}));
    // An explicit row is not widened.
    s.feed(CSI "1;1H" CSI "8l");
    EXPECT_EQ(TerminalBidi::paragraphRowRange(0, 0, screen, 500), (R{0, 0}));
}

TEST(Paragraphs, ExplicitRowsHaveNoParagraphLayout) {
    BidiScreen s({.cols = 6, .rows = 2});
    s.feed(CSI "8l" CSI "3 Sab");
    const ScreenReader screen = s.screen();
    EXPECT_EQ(TerminalBidi::paragraphLayout(s.bufferRow(0), screen, 6, {}), nullptr);
    const auto layout = TerminalBidi::explicitRowLayout(s.bufferRow(0), screen, 6);
    ASSERT_TRUE(layout.has_value());
    EXPECT_EQ(layout->paragraphRevision,
              static_cast<std::int64_t>(screen.line(BufferRow(s.bufferRow(0))).generation));
    EXPECT_FALSE(TerminalBidi::explicitRowLayout(screen.lineCount(), screen, 6).has_value());
    EXPECT_EQ(TerminalBidi::paragraphLayout(-1, screen, 6, {}), nullptr);
}

TEST(Paragraphs, RightToLeftTestSeesInternedClustersAndStopsAtCols) {
    BidiScreen s({.cols = 8, .rows = 2});
    // Shin with a dagesh and a shin dot: one interned cluster.
    s.feed("ab\u05E9\u05BC\u05C1");
    const ScreenReader screen = s.screen();
    const BufferLine& line = screen.line(BufferRow(s.bufferRow(0))).line;
    ASSERT_GE(line.cell(2).code, 0x400000);
    EXPECT_TRUE(TerminalBidi::lineContainsRightToLeft(line, 8, screen));
    EXPECT_FALSE(TerminalBidi::lineContainsRightToLeft(line, 2, screen));
    // A wide cell counts its two columns.
    s.feed("\r\n中א");
    const BufferLine& wide = screen.line(BufferRow(s.bufferRow(1))).line;
    EXPECT_TRUE(TerminalBidi::lineContainsRightToLeft(wide, 3, screen));
    EXPECT_FALSE(TerminalBidi::lineContainsRightToLeft(wide, 2, screen));
}

} // namespace
} // namespace brisel::testing
