// The screen buffer: creation, tab stops, scrollback changes, clearing, line lookup, cells
// and the image count.

#include <gtest/gtest.h>

#include "buffer_fixture.h"
#include "buffer_test_access.h"

namespace brisel::test {
namespace {

// Checks a screen buffer kept as a ring of lines, in which the rows from yBase down form the
// screen and those above it the scrollback. A Buffer built directly starts with no lines, while a
// ScreenBuffer can be printed to and read back as text. Operations that drop old lines have to
// move yBase, yDisp and the saved cursor row with them, so the scrollback tests number their lines
// and check where they land. The remaining tests cover tab stops, line ownership, the count of
// lines with images and what each kind of reset leaves alone.
TEST(BufferCreate, InitialState) {
    Buffer b(80, 24, 8, 1000);
    EXPECT_EQ(b.lines().count(), 0);
    // The ring holds the screen plus its history: 24 rows + 1000 lines = 1024. Without scrollback,
    // as in the next buffer, it is just the 24 rows.
    EXPECT_EQ(b.lines().maxLength(), 1024);
    EXPECT_TRUE(b.hasScrollback());
    EXPECT_EQ(b.scrollBottom(), 23);
    EXPECT_EQ(b.marginRight(), 79);
    EXPECT_EQ(b.tabStops().size(), 80u);
    EXPECT_EQ(b.curAttr().bg, Attribute::Color::defaultInvertedColor());
    EXPECT_EQ(b.semanticClickMode(), SemanticPromptClickMode::none());

    Buffer alt(80, 24, 8, std::nullopt);
    EXPECT_FALSE(alt.hasScrollback());
    EXPECT_EQ(alt.lines().maxLength(), 24);

    // A scrollback of 2^40 lines is cut so that the ring's capacity stays at the largest signed
    // 32-bit value.
    Buffer huge(80, 24, 8, std::int64_t{1} << 40);
    EXPECT_EQ(huge.lines().maxLength(), 2147483647);
}

// A negative value leaves the previous one in place instead of being clamped to 0: x stays 3 and y
// stays 2. The scroll region keeps its initial rows, 0 to 4.
TEST(BufferGuardedAccessors, NegativeAssignmentsAreIgnored) {
    Buffer b(10, 5, 8, 10);
    b.setX(3);
    b.setX(-1);
    b.setY(2);
    b.setY(-5);
    b.setYDisp(-1);
    b.setScrollTop(-1);
    b.setScrollBottom(-2);
    EXPECT_EQ(b.x(), 3);
    EXPECT_EQ(b.y(), 2);
    EXPECT_EQ(b.yDisp(), 0);
    EXPECT_EQ(b.scrollTop(), 0);
    EXPECT_EQ(b.scrollBottom(), 4);
}

TEST(BufferTabs, StopsEveryWidthAndSearches) {
    Buffer b(30, 5, 8, 10);
    for (int c = 0; c < 30; ++c) {
        EXPECT_EQ(b.tabStops()[static_cast<std::size_t>(c)], c % 8 == 0) << c;
    }
    EXPECT_EQ(b.nextTabStop(UseMargin::no, 0), 8);
    // The stops are at 0, 8, 16 and 24, so past 24 the search ends at the last column, 29, and
    // stays there.
    EXPECT_EQ(b.nextTabStop(UseMargin::no, 24), 29);
    EXPECT_EQ(b.nextTabStop(UseMargin::no, 29), 29);
    b.setMarginRight(20);
    // The stop after 16 is 24, which lies beyond the right margin, so the margin column 20 is the
    // answer.
    EXPECT_EQ(b.nextTabStop(UseMargin::yes, 16), 20);
    // Without a column argument both searches start from the cursor, here between the stops 8 and
    // 16.
    b.setX(9);
    EXPECT_EQ(b.nextTabStop(UseMargin::no), 16);
    EXPECT_EQ(b.previousTabStop(), 8);
    // The search looks strictly to the left, so starting on the stop at 8 gives 0, and 0 is the
    // floor.
    EXPECT_EQ(b.previousTabStop(8), 0);
    EXPECT_EQ(b.previousTabStop(0), 0);

    b.setTabStop(3);
    b.clearTabStop(8);
    // Columns outside the buffer are ignored by both calls, so only the changes at 3 and 8 count
    // below.
    b.setTabStop(99);
    b.clearTabStop(-1);
    EXPECT_EQ(b.nextTabStop(UseMargin::no, 0), 3);
    EXPECT_EQ(b.nextTabStop(UseMargin::no, 3), 16);
}

// Widening adds columns without stops. Passing the old width, 20, fills in the multiples of 8 from
// there on, 24 and 32, while the existing stop at 16 remains.
TEST(BufferTabs, ResetFromAnOldWidthGivesNewColumnsStops) {
    ScreenBuffer s(20, 3);
    s.b().resize(40, 3);
    EXPECT_EQ(s.b().tabStops().size(), 40u);
    EXPECT_FALSE(s.b().tabStops()[24]);
    s.b().resetTabStops(20, 8);
    EXPECT_TRUE(s.b().tabStops()[24]);
    EXPECT_TRUE(s.b().tabStops()[32]);
    EXPECT_TRUE(s.b().tabStops()[16]);
}

// A buffer of `rows` screen rows preceded by `scrolled` scrollback lines, named by row.
ScreenBuffer scrolledBuffer(int rows, int scrolled, std::int64_t scrollback) {
    ScreenBuffer s(10, rows, scrollback);
    for (int i = 0; i < rows + scrolled; ++i) {
        // The newline goes before each line except the first, so the last line stays on the bottom
        // row and exactly `scrolled` lines end up above the screen, provided the history has room
        // for them.
        if (i > 0) {
            s.newline();
        }
        s.print("L" + std::to_string(i));
    }
    return s;
}

// The ring starts with L0 to L7 and yBase 5. A history of 2 leaves room for 3 + 2 = 5 lines, so L0
// to L2 go and each row index drops by 3: yBase 5 to 2, yDisp 4 to 1. The saved row, 2, would
// become negative and ends at 0. The screen shows L5 to L7 throughout.
TEST(BufferScrollback, ShrinkingDropsTheOldestAndKeepsPointers) {
    auto s = scrolledBuffer(3, 5, 10);
    Buffer& b = s.b();
    ASSERT_EQ(b.yBase(), 5);
    b.setYDisp(4);
    setSavedRow(b, 2);
    b.setScrollback(2);
    EXPECT_EQ(b.lines().maxLength(), 5);
    EXPECT_EQ(b.lines().count(), 5);
    EXPECT_EQ(b.yBase(), 2);
    EXPECT_EQ(b.yDisp(), 1);
    EXPECT_EQ(b.savedCursor().y, 0);
    EXPECT_EQ(s.screenRow(0), "L5");
    EXPECT_EQ(s.row(0), "L3");

    b.setScrollback(std::nullopt);
    EXPECT_FALSE(b.hasScrollback());
    EXPECT_EQ(b.lines().maxLength(), 3);
    EXPECT_EQ(b.yBase(), 0);
    EXPECT_EQ(s.screenRow(0), "L5");

    // Growing the history again only raises the capacity, to 3 + 50. Lines already dropped do not
    // return, and the screen is untouched.
    b.setScrollback(50);
    EXPECT_EQ(b.lines().maxLength(), 53);
    EXPECT_EQ(s.screenRow(2), "L7");
}

TEST(BufferScrollback, DiscardKeepsTheScreen) {
    auto s = scrolledBuffer(3, 4, 10);
    Buffer& b = s.b();
    b.setYDisp(1);
    setSavedRow(b, 1);
    b.discardScrollback();
    EXPECT_EQ(b.yBase(), 0);
    EXPECT_EQ(b.yDisp(), 0);
    EXPECT_EQ(b.savedCursor().y, 0);
    EXPECT_EQ(s.allRows(), (std::vector<std::string>{"L4", "L5", "L6"}));
    // With no history left, a second discard must not remove screen lines.
    b.discardScrollback();
    EXPECT_EQ(b.lines().count(), 3);
}

TEST(BufferClear, EmptiesTheRingAndResetsPromptState) {
    auto s = scrolledBuffer(3, 2, 10);
    Buffer& b = s.b();
    b.beginSemanticGroup(3);
    b.setSemanticInput(SemanticInputState::armed);
    // Column 1 is not a default stop, so finding it set after clear() shows that the tab stops
    // were kept and not rebuilt.
    BufferTestAccess::tabStops(b)[1] = true;
    b.setMarginLeft(2);
    b.clear();
    EXPECT_EQ(b.lines().count(), 0);
    EXPECT_EQ(b.yBase(), 0);
    EXPECT_EQ(b.marginLeft(), 0);
    EXPECT_EQ(b.semanticPromptStartLine(), nullptr);
    EXPECT_EQ(b.activeSemanticGroupID(), 0u);
    EXPECT_EQ(b.semanticInput(), SemanticInputState::idle);
    EXPECT_TRUE(b.tabStops()[1]);
    // clear() leaves the ring empty, so the rows must be filled in before any line is looked up.
    // Filling a screen that is already complete adds nothing.
    b.fillViewportRows();
    EXPECT_EQ(b.lines().count(), 3);
    EXPECT_EQ(s.allRows(), (std::vector<std::string>{"", "", ""}));
    EXPECT_EQ(b.lines().getLine(0).owningBuffer(), &b);
    b.fillViewportRows();
    EXPECT_EQ(b.lines().count(), 3);
}

TEST(BufferLines, BlankLinesCellsAndLookup) {
    ScreenBuffer s(6, 3);
    Buffer& b = s.b();
    Attribute red;
    red.bg = Attribute::Color::ansi256(1);
    red.style = CharacterStyle::bold;
    const auto line = b.makeBlankLine(red, IsWrapped::yes);
    EXPECT_EQ(line->dataSize(), 6);
    EXPECT_TRUE(line->isWrapped());
    EXPECT_EQ(line->cell(0).attribute, red);
    EXPECT_EQ(line->owningBuffer(), &b);

    // A blank cell takes only the background from the attribute and drops the bold style, whereas
    // makeBlankLine above keeps the whole attribute.
    const CharData blank = b.blankCell(red);
    EXPECT_EQ(blank.code, ' ');
    EXPECT_EQ(blank.attribute.bg, red.bg);
    EXPECT_TRUE(blank.attribute.style.isEmpty());
    EXPECT_EQ(b.blankCell().attribute.bg, Attribute::Color::defaultInvertedColor());

    s.print("abc");
    EXPECT_EQ(b.charData(1, 0).code, 'b');
    EXPECT_EQ(b.charData(-1, 0), CharData::nullCell());
    EXPECT_EQ(b.charData(6, 0), CharData::nullCell());
    EXPECT_EQ(b.viewCharData(2, 0).code, 'c');

    const BufferLine& second = b.lines().getLine(1);
    EXPECT_EQ(b.rowIndexOfLine(0, second), 1);
    // The first argument is only a hint for where to look: a wrong or out-of-range row still finds
    // the line. A line that was never put in the ring gives no row.
    EXPECT_EQ(b.rowIndexOfLine(99, second), 1);
    EXPECT_EQ(b.rowIndexOfLine(1, *line), std::nullopt);
    Buffer empty(4, 2, 8, 0);
    EXPECT_EQ(empty.rowIndexOfLine(0, second), std::nullopt);
}

// Lines are shared pointers and can outlive their buffer, so the link back must read as null
// afterwards instead of dangling.
TEST(BufferLines, OwningBufferLinkEndsWithTheBuffer) {
    BufferLinePtr kept;
    {
        ScreenBuffer s(4, 2);
        kept = s.b().lines().getLinePtr(0);
        EXPECT_EQ(kept->owningBuffer(), &s.b());
    }
    EXPECT_EQ(kept->owningBuffer(), nullptr);
    // A line that outlived its buffer can still be copied into.
    auto other = std::make_shared<BufferLine>(4);
    other->setSemanticMark(SemanticPromptKind::initial, 0, 1);
    kept->copyCells(*other, 0, 0, 4);
    EXPECT_EQ(kept->semanticMarks().size(), 1u);
}

TEST(BufferImages, CountFollowsPushRecycleAndClear) {
    ScreenBuffer s(4, 2, 0);
    Buffer& b = s.b();
    auto line = b.makeBlankLine(Attribute{}, IsWrapped::no);
    line->setImages(TerminalImageList{std::make_shared<TestImage>()});
    b.lines().push(line);
    EXPECT_EQ(b.linesWithImagesCount(), 1);
    EXPECT_TRUE(b.hasLinesWithImages());
    // The pushed line is the newer of the two in the ring, so the first recycle takes the line
    // above it and the second takes the line with the image.
    b.lines().recycleOldest(Attribute{});
    b.lines().recycleOldest(Attribute{});
    EXPECT_EQ(b.linesWithImagesCount(), 0);

    // An empty image list still counts as having images; only an absent list does not.
    b.lines().getLine(0).setImages(TerminalImageList{});
    b.recountLinesWithImages();
    EXPECT_EQ(b.linesWithImagesCount(), 1);
    const auto g = b.lines().getLine(0).generation();
    b.clearLineImages(BufferRow(0));
    EXPECT_EQ(b.linesWithImagesCount(), 0);
    EXPECT_EQ(b.lines().getLine(0).images(), std::nullopt);
    EXPECT_EQ(b.lines().getLine(0).generation(), g + 1);
    // Clearing a line that has no images must not lower the count again, or it would drop below
    // zero.
    b.clearLineImages(BufferRow(0));
    EXPECT_EQ(b.linesWithImagesCount(), 0);
}

// The reset also puts the margins back to the full width, columns 0 to 9, besides emptying the
// saved cursor.
TEST(BufferSavedCursor, ResetClearsSavedStateAndMargins) {
    Buffer b(10, 4, 8, 0);
    Buffer::SavedCursor saved;
    saved.x = 3;
    saved.y = 2;
    saved.attr.style = CharacterStyle::bold;
    saved.charset = CharSets::find('0');
    saved.wraparound = true;
    b.setSavedCursor(saved);
    b.setMarginLeft(2);
    b.setMarginRight(5);
    b.resetSavedCursor();
    EXPECT_EQ(b.savedCursor().x, 0);
    EXPECT_EQ(b.savedCursor().y, 0);
    EXPECT_EQ(b.savedCursor().attr, Attribute{});
    EXPECT_EQ(b.savedCursor().charset, nullptr);
    EXPECT_FALSE(b.savedCursor().wraparound);
    EXPECT_EQ(b.marginLeft(), 0);
    EXPECT_EQ(b.marginRight(), 9);
}

} // namespace
} // namespace brisel::test
