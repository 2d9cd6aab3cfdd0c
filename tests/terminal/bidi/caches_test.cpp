// The two paragraph caches: content hits for text that moved, the entry bound and the cell
// bound. The caches are process-wide, so every check reads counts relative to what it saw.
#include <string>

#include <gtest/gtest.h>

#include "bidi_screen.h"

namespace brisel::testing {
namespace {

// Lays the text out once to fill the caches, then moves it three times. Each move must cost
// exactly one content hit and give a new revision with unchanged visual cells.
TEST(ParagraphCaches, MovedTextIsServedFromTheContentCacheWithItsNewRowsAndRevision) {
    BidiScreen s({.cols = 8, .rows = 6});
    s.feed("אבג 123");
    const ScreenReader screen = s.screen();
    const auto before = s.layout(s.bufferRow(0));
    ASSERT_TRUE(before.has_value());
    // Read after the first layout, so only hits caused by the moves are counted.
    const std::uint64_t hits = TerminalBidi::cacheCounts().contentHits;

    struct Move {
        const char* name;
        const char* bytes;
        int row; // where the text is now, on the screen then active
    };
    // The sequences count rows from 1 and the row field from 0. Inserting two lines at the top
    // moves the text from row 0 to 2, printing at 5;1 puts it on row 4, and 4;1 on the alternate
    // screen is row 3.
    const Move moves[] = {
        {"lines inserted above it", CSI "1;1H" CSI "2L", 2},
        {"printed again on another row", CSI "5;1Hאבג 123", 4},
        {"printed on the alternate screen", CSI "?1049h" CSI "4;1Hאבג 123", 3},
    };
    std::uint64_t expectedHits = hits;
    for (const Move& move : moves) {
        SCOPED_TRACE(move.name);
        s.feed(move.bytes);
        const std::int64_t row = s.bufferRow(move.row);
        const auto paragraph = s.paragraph(row);
        ASSERT_NE(paragraph, nullptr);
        // The increment keeps expectedHits as a running total, which the check after the second
        // call uses unchanged.
        EXPECT_EQ(TerminalBidi::cacheCounts().contentHits, ++expectedHits);
        ASSERT_EQ(paragraph->rows.size(), 1u);
        const auto& [laidOutRow, layout] = *paragraph->rows.begin();
        EXPECT_EQ(laidOutRow, row);
        // 500 is the default maximumParagraphRows of BidiScreenOptions, which this screen uses.
        EXPECT_EQ(layout.paragraphRevision, TerminalBidi::paragraphRevision(row, screen, 500));
        EXPECT_NE(layout.paragraphRevision, before->paragraphRevision);
        EXPECT_EQ(layout.visualCells, before->visualCells);
        // The second call is a paragraph-cache hit: the same shared result.
        EXPECT_EQ(s.paragraph(row), paragraph);
        EXPECT_EQ(TerminalBidi::cacheCounts().contentHits, expectedHits);
    }
}

TEST(ParagraphCaches, TheFontSetAndTheStateArePartOfBothKeys) {
    BidiScreen s({.cols = 8, .rows = 3});
    s.feed("אבג");
    const std::int64_t row = s.bufferRow(0);
    const auto first = s.paragraph(row, FontSetSerial{7});
    const std::uint64_t hits = TerminalBidi::cacheCounts().contentHits;
    const auto otherFont = s.paragraph(row, FontSetSerial{8});
    // Compares pointers: the other font must get a result of its own, though the next line finds
    // its contents equal.
    EXPECT_NE(otherFont, first);
    EXPECT_EQ(*otherFont, *first);
    EXPECT_EQ(TerminalBidi::cacheCounts().contentHits, hits);
}

// The cache may already hold entries from other tests. With a bound of 256, filling it takes at
// most 256 insertions and the next one empties it, so 300 rounds are enough from any start.
TEST(ParagraphCaches, TheNextInsertionAfter256EntriesEmptiesTheCacheFirst) {
    BidiScreen s({.cols = 12, .rows = 3});
    std::size_t most = 0;
    bool emptied = false;
    std::size_t previous = TerminalBidi::cacheCounts().paragraphEntries;
    for (int i = 0; i < 300; ++i) {
        // Clears the row and prints a new number, so every round is a new text and adds an entry.
        s.feed(CSI "1;1H" CSI "2K"
                   "א" +
               std::to_string(i));
        ASSERT_NE(s.paragraph(s.bufferRow(0)), nullptr);
        const TerminalBidi::CacheCounts counts = TerminalBidi::cacheCounts();
        most = std::max({most, counts.paragraphEntries, counts.contentEntries});
        if (previous == TerminalBidi::maximumCacheEntries) {
            EXPECT_EQ(counts.paragraphEntries, 1u) << "emptied, then the new entry stored";
            emptied = true;
        }
        previous = counts.paragraphEntries;
    }
    EXPECT_EQ(most, TerminalBidi::maximumCacheEntries);
    EXPECT_TRUE(emptied);
}

TEST(ParagraphCaches, AFloodOfLongParagraphsStaysWithinTheCellBound) {
    // 500 wrapped rows of 200 columns of right-to-left text, again and again.
    constexpr int cols = 200;
    constexpr int rows = 500;
    BidiScreen s({.cols = cols, .rows = 10, .scrollback = 1200});
    std::string letters;
    // 99,992 characters plus the six-digit number make 99,998 cells. That is two short of 500 full
    // rows of 200, so the text ends on the 500th row and does not spill onto another.
    for (int i = 0; i < cols * rows - 8; ++i) {
        letters += (i % 7 == 6) ? " " : "ש";
    }
    std::size_t mostCells = 0;
    for (int i = 0; i < 12; ++i) {
        // The line break starts a new paragraph, and the changing number keeps it from matching an
        // earlier one in the content cache.
        s.feed("\r\n" + std::to_string(100000 + i) + letters);
        const std::int64_t last = s.screen().cursor().bufferRow.value();
        const auto bounds = TerminalBidi::paragraphBounds(last, s.screen(), 500);
        ASSERT_TRUE(bounds.has_value());
        // Both bounds are inclusive, hence the + 1.
        ASSERT_EQ(bounds->second - bounds->first + 1, rows);
        const auto paragraph = s.paragraph(last);
        ASSERT_NE(paragraph, nullptr);
        ASSERT_EQ(paragraph->rows.size(), static_cast<std::size_t>(rows));
        const TerminalBidi::CacheCounts counts = TerminalBidi::cacheCounts();
        EXPECT_LE(counts.contentCells, TerminalBidi::maximumCacheCells);
        EXPECT_LE(counts.paragraphCells, TerminalBidi::maximumCacheCells);
        mostCells = std::max(mostCells, counts.contentCells);
    }
    // Each paragraph weighs 200,000 cells in the content cache: several fit, twelve do not.
    EXPECT_GE(mostCells, 4u * cols * rows);
}

} // namespace
} // namespace brisel::testing
