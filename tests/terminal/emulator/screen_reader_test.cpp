// The drawing interface: what the view reads of rows, cursor, selections and changes.

#include <concepts>
#include <cstdint>
#include <utility>

#include <gtest/gtest.h>

#include <terminal/emulator/screen_reader.h>
#include <terminal/emulator/selection_service.h>

#include "emulator_harness.h"

namespace brisel::testing {
namespace {

// Feeds escape sequences to a small terminal and checks what a drawing view would read back
// through ScreenReader. Several tests take one reader and keep using it after more output, so the
// reader has to show live state, not a copy made when it was obtained. Rows are reached in three
// ways: from the top of the scrolled view, from the top of the live screen, or by position in the
// whole line list. Tests that measure dirty rows clear the range first, because it gathers changes
// until then.
std::string rowText(const VisibleRow& row) {
    return row.line.text(TrimRight::yes);
}

TEST(ScreenReaderRows, ViewRowsFollowTheOriginScreenRowsStayLive) {
    Harness h(10, 3);
    h.feed("one\r\ntwo\r\nthree\r\nfour");
    // Four lines on three rows put the live screen's top at buffer row 1. With the view at 0, view
    // rows 0 to 2 are buffer rows 0 to 2, while screen rows 0 to 2 remain buffer rows 1 to 3.
    h.terminal->setTopVisibleRow(BufferRow(0)); // scrolled back by one line
    const ScreenReader screen = h.terminal->screen();
    ASSERT_EQ(screen.rows(), 3);
    EXPECT_EQ(screen.topRow(), BufferRow(0));
    EXPECT_EQ(screen.lineCount(), 4);
    EXPECT_EQ(rowText(screen.row(0)), "one");
    EXPECT_EQ(screen.row(0).bufferRow, BufferRow(0));
    EXPECT_EQ(rowText(screen.row(2)), "three");
    EXPECT_EQ(rowText(screen.screenRow(0)), "two");
    EXPECT_EQ(rowText(screen.screenRow(2)), "four");
    EXPECT_EQ(screen.screenRow(2).bufferRow, BufferRow(3));
}

TEST(ScreenReaderRows, AnyBufferRowAndTheScreensIdentity) {
    TerminalOptions options;
    options.maximumBidiParagraphRows = 0;
    Harness h(10, 3, options);
    h.feed("one\r\ntwo\r\nthree\r\nfour");
    const ScreenReader screen = h.terminal->screen();
    EXPECT_EQ(rowText(screen.line(BufferRow(0))), "one");
    EXPECT_EQ(screen.line(BufferRow(3)).bufferRow, BufferRow(3));
    // Out of range: an empty line, its row as asked.
    EXPECT_EQ(screen.line(BufferRow(4)).line.dataSize(), 1);
    EXPECT_EQ(screen.line(BufferRow(-1)).bufferRow, BufferRow(-1));
    // The configured limit of 0 reads back as 1, so a caller can count on at least one row.
    EXPECT_EQ(screen.maximumBidiParagraphRows(), 1);
    const std::uint64_t normal = screen.bufferSerial();
    h.feed(CSI "?1049h");
    EXPECT_NE(screen.bufferSerial(), normal);
    h.feed(CSI "?1049l");
    // Returning to the normal screen brings back the old serial: it identifies a buffer and does
    // not count switches.
    EXPECT_EQ(screen.bufferSerial(), normal);
}

// A reader's rows come in their kinds: the view's index is a plain int, every other row is
// typed, so that a line list row cannot be handed in as a screen row or the other way round.
template <typename Row>
concept ReadsLine = requires(const ScreenReader& screen, Row row) {
    // The call is only tested for validity, never run. An argument that does not convert makes the
    // concept false instead of stopping the build.
    screen.line(row);
};
template <typename Row>
concept KeysRow = requires(const ScreenReader& screen, Row row) {
    screen.scrollInvariantRow(row);
};
// Rejecting std::int64_t matters as much as rejecting ScreenRow: an implicit conversion from a
// plain integer would let an untyped row through.
static_assert(ReadsLine<BufferRow> && !ReadsLine<ScreenRow> && !ReadsLine<std::int64_t>);
static_assert(KeysRow<BufferRow> && !KeysRow<ScreenRow> && !KeysRow<std::int64_t>);
static_assert(std::same_as<decltype(VisibleRow::bufferRow), BufferRow>);
static_assert(std::same_as<decltype(CursorState::row), ScreenRow>);
static_assert(std::same_as<decltype(CursorState::bufferRow), BufferRow>);
static_assert(std::same_as<decltype(DirtyRows::first), ScreenRow>);
static_assert(std::same_as<decltype(std::declval<ScreenReader>().topRow()), BufferRow>);

TerminalOptions withScrollback(std::int64_t lines) {
    TerminalOptions options;
    options.scrollback = lines;
    return options;
}

TEST(ScreenReaderRows, AScrollInvariantRowStaysWithItsLineWhileTheListDropsLines) {
    // Three rows and two of scrollback hold five lines, so the five lines fed next fill the list
    // without dropping one.
    Harness h(10, 3, withScrollback(2));
    h.feed("a\r\nb\r\nc\r\nd\r\nmark");
    const ScreenReader screen = h.terminal->screen();
    ASSERT_EQ(screen.lineCount(), 5);
    // The cursor is still on the line just printed, which makes this buffer row 4, the row of
    // "mark".
    const BufferRow marked = screen.cursor().bufferRow;
    const ScrollInvariantRow key = screen.scrollInvariantRow(marked);
    // The list is full: three more lines drop "a", "b" and "c", and the marked line moves up.
    h.feed("\r\nx\r\ny\r\nz");
    ASSERT_EQ(screen.lineCount(), 5);
    // After three drops the list holds d, mark, x, y, z, so "mark" went from row 4 to row 1. Its
    // key stays equal because the drop count makes up for the lower row: 4 + 0 = 1 + 3.
    const BufferRow now = marked - 3;
    EXPECT_EQ(rowText(screen.line(now)), "mark");
    EXPECT_EQ(screen.scrollInvariantRow(now), key);
    EXPECT_EQ(screen.scrollInvariantRow(marked), key + 3) << "the row that now holds z";
    EXPECT_EQ(rowText(screen.line(marked)), "z");
}

TEST(ScreenReaderRows, SerialsMoveOnlyForTheRowsThatChanged) {
    Harness h(10, 3);
    h.feed("a\r\nb\r\nc");
    const ScreenReader screen = h.terminal->screen();
    const VisibleRow before0 = screen.row(0);
    const VisibleRow before1 = screen.row(1);
    h.feed(CSI "2;1Hx");
    EXPECT_EQ(screen.row(0).generation, before0.generation);
    EXPECT_NE(screen.row(1).generation, before1.generation);
    EXPECT_EQ(rowText(screen.row(1)), "x");
    // The line is edited in place and both VisibleRow values refer to the same object. Only the
    // generation, copied into before1, reveals the change; comparing line addresses would miss it.
    EXPECT_EQ(&screen.row(1).line, &before1.line);
}

TEST(ScreenReaderRows, ARowPastTheLinesHeldReadsAsOneEmptyCell) {
    Harness h(10, 3);
    // The reader is a temporary that is gone after this statement, so the empty line that past
    // refers to must outlive it.
    const VisibleRow past = h.terminal->screen().row(7);
    EXPECT_EQ(past.line.dataSize(), 1);
    EXPECT_EQ(past.line.cell(0).code, 0);
}

TEST(ScreenReaderCursor, PositionVisibilityStyleAndColour) {
    Harness h(10, 3);
    h.feed("abc" CSI "2 q" CSI "?25l" OSC "12;#102030" ST);
    CursorState cursor = h.terminal->screen().cursor();
    EXPECT_EQ(cursor.col, 3);
    EXPECT_EQ(cursor.row, ScreenRow(0));
    EXPECT_TRUE(cursor.hidden);
    // Hidden and in view are independent: a cursor switched off by the program still has a place
    // in the view.
    EXPECT_TRUE(cursor.inView);
    EXPECT_EQ(cursor.style, CursorStyle::steadyBlock);
    EXPECT_TRUE(cursor.color.has_value());

    h.feed(CSI "?25h" CSI "1;8Habc"); // a wrap is pending: drawn on the last column
    // CursorState is a snapshot, unlike the reader, so it has to be fetched again after a feed.
    cursor = h.terminal->screen().cursor();
    EXPECT_FALSE(cursor.hidden);
    EXPECT_EQ(h.cursor().first, 10);
    // Printing "abc" from column 7 fills columns 7 to 9 and leaves the terminal's own cursor at
    // 10, outside the row; the reader clamps it to 9 for drawing.
    EXPECT_EQ(cursor.col, 9);
}

TEST(ScreenReaderCursor, OutOfViewWhileScrolledBack) {
    Harness h(10, 2);
    h.feed("1\r\n2\r\n3\r\n4");
    h.terminal->setTopVisibleRow(BufferRow(0));
    EXPECT_FALSE(h.terminal->screen().cursor().inView);
    h.terminal->setTopVisibleRow(h.terminal->screen().screenTopRow());
    EXPECT_TRUE(h.terminal->screen().cursor().inView);
}

TEST(ScreenReaderSelections, ActiveOnesInDocumentOrder) {
    Harness h(10, 3);
    // The start lies below the end, as after an upward drag. The reader has to swap them, since a
    // view expects the earlier position first.
    auto backwards = std::make_shared<SelectionService>(*h.terminal);
    backwards->setStart({4, 2});
    backwards->setEnd({1, 0});
    backwards->setActive(true);
    // Has a range but is never activated, so it must be left out although it is registered.
    auto hidden = std::make_shared<SelectionService>(*h.terminal);
    hidden->setStart({0, 0});
    hidden->setEnd({3, 0});
    h.terminal->registerSelection(backwards);
    h.terminal->registerSelection(hidden);
    const std::vector<SelectionRange> ranges = h.terminal->screen().selections();
    ASSERT_EQ(ranges.size(), 1u);
    EXPECT_EQ(ranges[0], (SelectionRange{{1, 0}, {4, 2}}));
}

TEST(ScreenReaderChanges, DirtyRowsAndTheGenerationFollowEveryChange) {
    Harness h(10, 5);
    // Moves the cursor before the range is cleared, so that only the printed "x" can mark row 2.
    h.feed(CSI "3;1H");
    h.terminal->clearDirtyRange();
    const ScreenReader screen = h.terminal->screen();
    EXPECT_FALSE(screen.dirtyRows().has_value());
    const std::uint64_t start = screen.screenGeneration();

    h.feed("x");
    ASSERT_TRUE(screen.dirtyRows().has_value());
    EXPECT_EQ(screen.dirtyRows()->first, ScreenRow(2));
    EXPECT_EQ(screen.dirtyRows()->last, ScreenRow(2));
    const std::uint64_t afterPrint = screen.screenGeneration();
    EXPECT_GT(afterPrint, start);

    h.terminal->clearDirtyRange();
    h.feed(CSI "6n"); // a report changes nothing on the screen
    EXPECT_FALSE(screen.dirtyRows().has_value());
    EXPECT_EQ(screen.screenGeneration(), afterPrint);

    h.feed(CSI "?5h"); // reverse video redraws everything
    EXPECT_TRUE(screen.reverseColors());
    // On five rows the range runs to 5, one past the last row index, so code walking dirty rows
    // has to bound them by rows().
    EXPECT_EQ(screen.dirtyRows(), (DirtyRows{ScreenRow(0), ScreenRow(5)}));
    EXPECT_GT(screen.screenGeneration(), afterPrint);
}

TEST(ScreenReaderChanges, AFullScreenScrollAdvancesTheGeneration) {
    Harness h(10, 2);
    h.feed("1\r\n2");
    h.terminal->clearDirtyRange();
    const std::uint64_t before = h.terminal->screen().screenGeneration();
    h.feed("\r\n3");
    // Every shown line moves here, so a view that skips frames with an unchanged generation would
    // keep the old picture if this stood still.
    EXPECT_GT(h.terminal->screen().screenGeneration(), before);
    EXPECT_EQ(rowText(h.terminal->screen().row(1)), "3");
}

TEST(ScreenReaderState, AlternateScreenSynchronizedOutputAndCellText) {
    Harness h(10, 3);
    h.feed(CSI "?1049h" CSI "?2026h"
               "e\xcc\x81");
    const ScreenReader screen = h.terminal->screen();
    EXPECT_TRUE(screen.alternateScreen());
    EXPECT_TRUE(screen.synchronizedOutputActive());
    // The letter and its combining accent share one cell, which stores a single code; the reader
    // turns that code back into both code points.
    EXPECT_EQ(screen.characterForCode(screen.screenRow(0).line.cell(0).code), U"e\u0301");
}

} // namespace
} // namespace brisel::testing
