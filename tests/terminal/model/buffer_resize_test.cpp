// Resizing: rows, capacity, margins, tab stops, and the reflow of wrapped text.

#include <gtest/gtest.h>

#include "buffer_fixture.h"
#include "buffer_test_access.h"

namespace brisel::test {
namespace {

TEST(BufferResizeRows, FewerRowsWithTheCursorAtTheBottomScrollTopLinesAway) {
    ScreenBuffer s(5, 4);
    s.print("a\nb\nc\nd");
    s.b().resize(5, 2);
    EXPECT_EQ(s.b().yBase(), 2);
    EXPECT_EQ(s.b().yDisp(), 2);
    EXPECT_EQ(s.b().y(), 1);
    EXPECT_EQ(s.screenRow(0), "c");
    EXPECT_EQ(s.screenRow(1), "d");
    EXPECT_EQ(s.b().scrollBottom(), 1);
}

TEST(BufferResizeRows, FewerRowsDropEmptyLinesBelowTheCursorFirst) {
    ScreenBuffer s(5, 4);
    s.print("a\nb");
    s.b().resize(5, 3);
    EXPECT_EQ(s.b().yBase(), 0);
    EXPECT_EQ(s.b().lines().count(), 3);
    s.b().resize(5, 1);
    EXPECT_EQ(s.b().yBase(), 1);
    EXPECT_EQ(s.screenRow(0), "b");
    EXPECT_EQ(s.b().y(), 0);
}

// Rows with text below the cursor are never dropped: the top rows scroll away instead.
TEST(BufferResizeRows, FewerRowsKeepTextBelowTheCursor) {
    ScreenBuffer s(5, 4);
    s.print("a\nb\nc\nd");
    s.b().setY(1);
    s.b().resize(5, 3);
    EXPECT_EQ(s.allRows(), (std::vector<std::string>{"a", "b", "c", "d"}));
    EXPECT_EQ(s.b().yBase(), 1);
    EXPECT_EQ(s.b().y(), 0);
    EXPECT_EQ(s.screenRow(0), "b");
}

TEST(BufferResizeRows, MoreRowsPullLinesBackFromTheScrollback) {
    ScreenBuffer s(5, 2);
    s.print("a\nb\nc\nd");
    ASSERT_EQ(s.b().yBase(), 2);
    s.b().resize(5, 5);
    EXPECT_EQ(s.b().yBase(), 0);
    EXPECT_EQ(s.b().yDisp(), 0);
    EXPECT_EQ(s.b().y(), 3);
    EXPECT_EQ(s.b().lines().count(), 5);
    EXPECT_EQ(s.allRows(), (std::vector<std::string>{"a", "b", "c", "d", ""}));
}

TEST(BufferResizeRows, LowerCapacityDropsTheOldestLines) {
    ScreenBuffer s(5, 4, 2);
    s.print("0\n1\n2\n3\n4\n5");
    Buffer& b = s.b();
    ASSERT_EQ(b.yBase(), 2);
    b.setYDisp(1);
    setSavedRow(b, 1);
    b.resize(5, 2);
    // Capacity 4: two more rows went into the scrollback, then the oldest two were dropped.
    EXPECT_EQ(b.lines().maxLength(), 4);
    EXPECT_EQ(b.lines().count(), 4);
    EXPECT_EQ(b.yBase(), 2);
    EXPECT_EQ(b.yDisp(), 1);
    EXPECT_EQ(b.savedCursor().y, 0);
    EXPECT_EQ(s.allRows(), (std::vector<std::string>{"2", "3", "4", "5"}));
}

TEST(BufferResizeColumns, MarginsAndTabStopsFollowTheWidth) {
    ScreenBuffer s(20, 2);
    s.b().setMarginLeft(15);
    s.b().setMarginRight(18);
    s.b().resize(10, 2);
    EXPECT_EQ(s.b().marginRight(), 9);
    EXPECT_EQ(s.b().marginLeft(), 9);
    EXPECT_EQ(s.b().tabStops().size(), 10u);
    s.b().setMarginLeft(2);
    s.b().setMarginRight(5);
    s.b().resize(30, 2);
    EXPECT_EQ(s.b().marginLeft(), 2);
    EXPECT_EQ(s.b().marginRight(), 5);
    EXPECT_EQ(s.b().tabStops().size(), 30u);
    EXPECT_EQ(s.b().lines().getLine(0).dataSize(), 30);
}

TEST(BufferResizeColumns, CursorFollowsItsTextAndTheSavedColumnIsClamped) {
    ScreenBuffer s(10, 2);
    s.print("abcdefghij");
    setSavedColumn(s.b(), 9);
    s.b().resize(4, 2);
    EXPECT_EQ(s.b().x(), 2);
    EXPECT_EQ(s.b().y(), 1);
    EXPECT_EQ(s.screenRow(1), "ij");
    EXPECT_EQ(s.b().savedCursor().x, 3);
}

TEST(BufferResizeColumns, AlternateScreenIsNotReflowed) {
    ScreenBuffer s(6, 2, std::nullopt);
    s.print("abcdefgh");
    s.b().resize(3, 2);
    EXPECT_EQ(s.b().lines().getLine(0).dataSize(), 6);
    EXPECT_EQ(s.screenRow(0), "abcdef");
    s.b().resize(8, 2);
    EXPECT_EQ(s.b().lines().getLine(0).dataSize(), 8);
    EXPECT_EQ(s.screenRow(0), "abcdef");
    EXPECT_EQ(s.screenRow(1), "gh");
}

TEST(BufferReflow, WiderJoinsAWrappedLineAndPullsTheScreenUp) {
    ScreenBuffer s(5, 3);
    s.print("x\n1\n2\n3\nabcdefgh\n");
    Buffer& b = s.b();
    ASSERT_EQ(b.yBase(), 4);
    setSavedRow(b, 2);
    b.resize(10, 3);
    EXPECT_EQ(b.yBase(), 3);
    EXPECT_EQ(b.yDisp(), 3);
    EXPECT_EQ(b.y(), 2);
    EXPECT_EQ(b.savedCursor().y, 1);
    EXPECT_EQ(s.allRows(), (std::vector<std::string>{"x", "1", "2", "3", "abcdefgh", ""}));
    EXPECT_FALSE(b.lines().getLine(4).isWrapped());
}

TEST(BufferReflow, WiderWithNothingScrolledMovesTheCursorUpAndAddsABlankRow) {
    ScreenBuffer s(4, 3);
    s.print("abcdef\n");
    Buffer& b = s.b();
    ASSERT_EQ(b.y(), 2);
    b.resize(8, 3);
    EXPECT_EQ(b.y(), 1);
    EXPECT_EQ(b.lines().count(), 3);
    EXPECT_EQ(s.allRows(), (std::vector<std::string>{"abcdef", "", ""}));
}

TEST(BufferReflow, NarrowerSplitsIntoWrappedLinesWithTheHeadsBidiState) {
    ScreenBuffer s(8, 4);
    s.print("abcdefgh\n");
    BidiPresentationState rtl;
    rtl.fallbackDirection = BidiDirection::rightToLeft;
    s.b().lines().getLine(0).setBidiState(rtl);
    ASSERT_EQ(s.b().y(), 1);
    s.b().resize(3, 4);
    // The screen was not full: it grows downwards (cursor + 1, bottom line dropped).
    EXPECT_EQ(s.b().yBase(), 0);
    EXPECT_EQ(s.b().y(), 3);
    EXPECT_EQ(s.allRows(), (std::vector<std::string>{"abc", "def", "gh", ""}));
    for (int row = 1; row <= 2; ++row) {
        EXPECT_TRUE(s.b().lines().getLine(row).isWrapped()) << row;
        EXPECT_EQ(s.b().lines().getLine(row).bidiState(), rtl) << row;
        EXPECT_EQ(s.b().lines().getLine(row).dataSize(), 3) << row;
    }
}

TEST(BufferReflow, NarrowerOnAFullScreenPushesTopLinesIntoTheScrollback) {
    ScreenBuffer s(6, 3);
    s.print("abcdef\n1\n2");
    s.b().resize(3, 3);
    EXPECT_EQ(s.b().yBase(), 1);
    EXPECT_EQ(s.b().yDisp(), 1);
    EXPECT_EQ(s.b().y(), 2);
    EXPECT_EQ(s.allRows(), (std::vector<std::string>{"abc", "def", "1", "2"}));
}

// Narrowing reflows the cursor's group like the others, rather than cutting its rows to the
// new width and losing the text of the line being written; the cursor follows its cell.
TEST(BufferReflow, TheCursorsGroupIsReflowedAndTheCursorFollowsItsText) {
    ScreenBuffer narrow(6, 3);
    narrow.print("abcdefgh");
    narrow.b().resize(4, 3);
    EXPECT_EQ(narrow.allRows(), (std::vector<std::string>{"abcd", "efgh", ""}));
    EXPECT_EQ(narrow.b().y(), 1);
    EXPECT_EQ(narrow.b().x(), 4); // after the last column, waiting to wrap
    narrow.print("i");
    EXPECT_EQ(narrow.screenRow(2), "i");

    ScreenBuffer wide(4, 3);
    wide.print("abcdef");
    wide.b().setX(1); // on the "f"
    wide.b().resize(8, 3);
    EXPECT_EQ(wide.allRows(), (std::vector<std::string>{"abcdef", "", ""}));
    EXPECT_EQ(wide.b().y(), 0);
    EXPECT_EQ(wide.b().x(), 5);
}

// The screen grows downwards only into empty rows: with text on every row below the cursor
// the screen scrolls instead of dropping the bottom row.
TEST(BufferReflow, NarrowingNeverDropsTextBelowTheCursor) {
    ScreenBuffer s(8, 4);
    s.print("abcdefgh\nxy\nz\nw");
    s.b().setY(1); // moved up, as a full-screen program does
    s.b().setX(1);
    s.b().resize(4, 4);
    EXPECT_EQ(s.allRows(), (std::vector<std::string>{"abcd", "efgh", "xy", "z", "w"}));
    EXPECT_EQ(s.b().yBase(), 1);
    EXPECT_EQ(s.b().y(), 1);
    EXPECT_EQ(s.b().x(), 1);
}

TEST(BufferReflow, AWideCharacterPushedToTheNextLineJoinsWithoutTheBlank) {
    ScreenBuffer s(5, 3);
    s.print("abcd");
    s.printWide(wideChar);
    s.print("z\n");
    ASSERT_EQ(s.allRows(), (std::vector<std::string>{"abcd", "一z", ""}));
    s.b().resize(10, 3);
    EXPECT_EQ(s.row(0), "abcd一z");
    EXPECT_EQ(s.b().lines().getLine(0).cell(4).width, 2);
}

TEST(BufferReflow, AWideCharacterStraddlingTheNewEdgeMovesWhole) {
    ScreenBuffer s(8, 4);
    s.print("ab");
    s.printWide(wideChar);
    s.print("cd\n\n");
    s.b().resize(3, 4);
    EXPECT_EQ(s.row(0), "ab");
    EXPECT_EQ(s.b().lines().getLine(0).cell(2).code, 0);
    EXPECT_EQ(s.row(1), "一c");
    EXPECT_EQ(s.row(2), "d");
    // And back: the blank left at the edge does not come back as text.
    s.b().resize(8, 4);
    EXPECT_EQ(s.row(0), "ab一cd");
}

TEST(BufferReflow, PromptStartLineFollowsItsMarkAcrossLines) {
    ScreenBuffer s(4, 4);
    s.print("$ abcdef\n");
    Buffer& b = s.b();
    b.beginSemanticGroup(1);
    b.addSemanticMark(SemanticPromptKind::initial, 1, 2);
    const auto oldStart = b.semanticPromptStartLine();
    b.resize(8, 4);
    // The mark moved from row 1 to row 0, and the prompt start followed it.
    ASSERT_EQ(b.lines().getLine(0).semanticMarks().size(), 1u);
    EXPECT_EQ(b.lines().getLine(0).semanticMarks()[0].column, 6);
    EXPECT_EQ(b.semanticPromptStartLine().get(), &b.lines().getLine(0));
    EXPECT_NE(b.semanticPromptStartLine(), oldStart);
    EXPECT_EQ(b.semanticPromptStartRow(), 0);
}

TEST(BufferReflow, ImagesAreRecountedAfterReflow) {
    ScreenBuffer s(4, 3);
    s.print("abcdef\n");
    // Row 1 holds "ef", the wrapped rest of row 0: the reflow joins it into row 0.
    s.b().attachImage(std::make_shared<TestImage>(), 1);
    ASSERT_EQ(s.b().linesWithImagesCount(), 1);
    s.b().resize(8, 3);
    EXPECT_EQ(s.b().linesWithImagesCount(), 0);
}

} // namespace
} // namespace brisel::test
