/*
 * Handlers for the scroll region and the left and right margins, and for the line and column
 * shifts confined to them. Setting margins homes the cursor. Whole-line shifts go through
 * rotateLines, which relinks lines in the buffer's list, while shifts between side margins go
 * through shiftMarginRows, which copies cells. After text has moved, selections are shifted or
 * invalidated where those two helpers did the work, wrap flags at the seams are cleared after
 * whole-line moves and region scrolls, and rows are marked for redraw.
 */
#include "terminal/terminal_dispatch.h"

namespace brisel {

// Takes one-based rows. A bottom of 0 or beyond the screen means the last row. last is exclusive:
// 5 and 10 give first 4 and last 10, stored as rows 4 and 9, while 5 and 5 are refused because 4
// >= 4.
void TerminalDispatch::setTopBottomMargins(int top, int bottom) {
    const int first = top - 1;
    const int last = bottom != 0 && bottom <= terminal_.rows_ ? bottom : rowCount();
    // A region of fewer than two rows is refused whole: the cursor stays too.
    if (first >= last - 1) {
        return;
    }
    terminal_.buffer_->setScrollTop(first);
    terminal_.buffer_->setScrollBottom(last - 1);
    setCursor(0, 0);
}

void TerminalDispatch::setLeftRightMargins(int left, std::optional<int> right) {
    const int first = left >= 2 ? left - 1 : 0;
    // An absent right means the last column, and larger values are clamped to it: on 80 columns,
    // 10 and 200 become 9 and 79.
    const int last = std::clamp(right ? *right - 1 : lastColumn(), 0, lastColumn());
    // Like DECSTBM: margins of fewer than two columns are refused whole, valid ones home.
    if (first >= last) {
        return;
    }
    terminal_.buffer_->setMarginLeft(first);
    terminal_.buffer_->setMarginRight(last);
    setCursor(0, 0);
}

// A set wrap flag ties a line to the one above it. Once lines have moved, the cursor's line, the
// line pushed down by an insert and the line below the region have new neighbours, so their flags
// must go.
void TerminalDispatch::clearWrapAfterLineShift(BufferRow cursorLine,
                                               std::optional<BufferRow> pushedLine,
                                               BufferRow bottomLine) {
    Buffer& b = *terminal_.buffer_;
    b.lineAt(cursorLine).setIsWrapped(false);
    if (pushedLine) {
        b.lineAt(*pushedLine).setIsWrapped(false);
    }
    // The region may end at the buffer's last line, so the line below is touched only if it
    // exists.
    if (b.holds(bottomLine + 1)) {
        b.lineAt(bottomLine + 1).setIsWrapped(false);
    }
}

void TerminalDispatch::clearWrapAfterRegionScroll(bool down, std::int64_t n) {
    Buffer& b = *terminal_.buffer_;
    const BufferRow top = b.bufferRow(ScreenRow(b.scrollTop()));
    const BufferRow bottom = b.bufferRow(ScreenRow(b.scrollBottom()));
    if (top.value() >= b.lines().count()) {
        return;
    }
    b.lineAt(top).setIsWrapped(false);
    // After scrolling down, the former top line sits n rows lower: with a ten-row region and n 3
    // that is top + 3. From n 10 on it has left the region, and there is nothing to clear.
    if (down && n < bottom - top + 1 && b.holds(top + n)) {
        b.lineAt(top + n).setIsWrapped(false);
    }
    if (b.holds(bottom + 1)) {
        b.lineAt(bottom + 1).setIsWrapped(false);
    }
}

namespace {

// The rows a line insert or delete redraws: the cursor's, the region's bottom and, inside a
// region, its top.
void markShiftedRows(Terminal& terminal, const Buffer& b) {
    terminal.markRowDirty(b.y());
    terminal.markRowDirty(b.scrollBottom());
    if (!(b.scrollTop() == 0 && b.scrollBottom() == terminal.rows() - 1)) {
        terminal.markRowDirty(b.scrollTop());
    }
}

// Moves the margin columns of rows first..last (line indices) by one row, n times, filling
// the vacated row's margin columns with `fill`. Up moves text towards first.
void shiftMarginRows(Buffer& b, BufferRow first, BufferRow last, std::int64_t n, bool up,
                     const CharData& fill) {
    const int width = b.marginRight() - b.marginLeft() + 1;
    // After as many passes as there are rows, the whole span holds fill, so further passes would
    // change nothing.
    const std::int64_t times = std::min<std::int64_t>(n, last - first + 1);
    for (std::int64_t t = 0; t < times; ++t) {
        // The walk starts at the receiving end, so each row is read before it is overwritten. For
        // rows 5 to 9 moving up, 6 goes to 5 first and 9 to 8 last, leaving 9 to be filled.
        if (up) {
            for (BufferRow r = first; r < last; ++r) {
                b.lineAt(r).copyCells(b.lineAt(r + 1), b.marginLeft(), b.marginLeft(), width);
                b.lineAt(r).blankCutWideCharacters(b.marginLeft(), b.marginRight());
            }
        } else {
            for (BufferRow r = last; r > first; --r) {
                b.lineAt(r).copyCells(b.lineAt(r - 1), b.marginLeft(), b.marginLeft(), width);
                b.lineAt(r).blankCutWideCharacters(b.marginLeft(), b.marginRight());
            }
        }
        BufferLine& vacated = b.lineAt(up ? last : first);
        const int end = std::min(b.marginRight() + 1, vacated.dataSize());
        // The max keeps the range empty instead of reversed when the line ends before the left
        // margin.
        std::fill(vacated.data() + b.marginLeft(), vacated.data() + std::max(end, b.marginLeft()),
                  fill);
        vacated.advanceGeneration();
        vacated.blankCutWideCharacters(b.marginLeft(), b.marginRight());
    }
}

} // namespace

void TerminalDispatch::insertLines(int count) {
    Buffer& b = *terminal_.buffer_;
    if (b.y() < b.scrollTop() || b.y() > b.scrollBottom()) {
        return;
    }
    const BufferRow row = b.bufferRow(b.cursorRow());
    const BufferRow bottom = b.bufferRow(ScreenRow(b.scrollBottom()));
    const std::int64_t n = std::min<std::int64_t>(count, 2 * b.lines().maxLength());
    if (!terminal_.printModes_.marginMode) {
        // Removes the region's bottom line and puts a blank at the cursor's row, n times. With row
        // 5, bottom 9 and n 2, the old row 5 ends up at 7.
        rotateLines(bottom, row, std::min<std::int64_t>(n, bottom - row + 1),
                    terminal_.eraseAttribute());
        terminal_.adjustSelectionsForScroll(row.value(), bottom.value(), -n);
        // row + n is where the old cursor line landed; past the bottom it was dropped, so there is
        // no flag to clear.
        clearWrapAfterLineShift(row, row + n <= bottom ? std::optional(row + n) : std::nullopt,
                                bottom);
    } else if (b.x() >= b.marginLeft() && b.x() <= b.marginRight()) {
        shiftMarginRows(b, row, bottom, n, false, terminal_.eraseCell());
        // Only part of each row moved, so a line offset cannot describe the change and the
        // selections there are invalidated, not shifted.
        terminal_.invalidateSelections(row.value(), bottom.value(), b.marginLeft(),
                                       b.marginRight());
    }
    markShiftedRows(terminal_, b);
}

void TerminalDispatch::deleteLines(int count) {
    // Must come first: the region test and the row to delete are both taken from the cursor.
    clampCursor(Strict::yes);
    Buffer& b = *terminal_.buffer_;
    const std::int64_t n = std::min<std::int64_t>(count, b.rows() + 1);
    if (b.y() < b.scrollTop() || b.y() > b.scrollBottom()) {
        return;
    }
    const BufferRow row = b.bufferRow(b.cursorRow());
    const BufferRow bottom = b.bufferRow(ScreenRow(b.scrollBottom()));
    if (!terminal_.printModes_.marginMode) {
        // The reverse of insertLines: the line at the cursor leaves and a blank enters at the
        // bottom. The old cursor line is gone, so no pushed line is passed on below.
        rotateLines(row, bottom, std::min<std::int64_t>(n, bottom - row + 1),
                    terminal_.eraseAttribute());
        terminal_.adjustSelectionsForScroll(row.value(), bottom.value(), n);
        clearWrapAfterLineShift(row, std::nullopt, bottom);
    } else if (b.x() >= b.marginLeft() && b.x() <= b.marginRight()) {
        shiftMarginRows(b, row, bottom, n, true, terminal_.eraseCell());
        terminal_.invalidateSelections(row.value(), bottom.value(), b.marginLeft(),
                                       b.marginRight());
    }
    markShiftedRows(terminal_, b);
}

// Lines move through the line list (relinked, not copied); every moved line is drawn again.
void TerminalDispatch::rotateLines(BufferRow removeAt, BufferRow insertAt, std::int64_t times,
                                   const Attribute& fill) {
    Buffer& b = *terminal_.buffer_;
    const auto change = [this](std::int64_t index) {
        terminal_.markBufferRowDirty(*terminal_.buffer_, index - terminal_.buffer_->yDisp());
    };
    for (std::int64_t i = 0; i < times; ++i) {
        b.clearLineImages(removeAt); // the removed line's images stop counting
        b.lines().splice(removeAt.value(), 1, {}, change);
        // Made anew in each pass because the list holds pointers; one shared blank would make
        // several rows the same line.
        const BufferLinePtr line = b.makeBlankLine(fill, IsWrapped::no);
        b.lines().splice(insertAt.value(), 0, std::span<const BufferLinePtr>(&line, 1), change);
    }
}

void TerminalDispatch::scrollRegionLines(std::int64_t n, bool down) {
    Buffer& b = *terminal_.buffer_;
    // These rows serve the two lower branches; the scroll() branch looks its rows up by screen
    // position after scrolling.
    const BufferRow top = b.bufferRow(ScreenRow(b.scrollTop()));
    const BufferRow bottom = b.bufferRow(ScreenRow(b.scrollBottom()));
    const bool fullWidth = !terminal_.printModes_.marginMode ||
                           (b.marginLeft() == 0 && b.marginRight() == terminal_.cols_ - 1);
    if (!down && b.scrollTop() == 0 && fullWidth) {
        // From the first row the lines leave the way line feeds send them: into the
        // scrollback. The new rows still take the default background.
        for (std::int64_t i = 0; i < n; ++i) {
            terminal_.scroll(IsWrapped::no);
        }
        const CharData blank = terminal_.defaultBlankCell();
        const int height = b.scrollBottom() - b.scrollTop() + 1;
        // Refills the last n rows of the region, or all of it when n is larger: with bottom 23 and
        // n 3 that is rows 21 to 23, and with n 40 it is rows 0 to 23.
        for (int r = b.scrollBottom() - static_cast<int>(std::min<std::int64_t>(n, height)) + 1;
             r <= b.scrollBottom(); ++r) {
            fillLine(b.lineAt(ScreenRow(r)), 0, columnCount(), blank);
        }
    } else if (!terminal_.printModes_.marginMode) {
        const std::int64_t times = std::min<std::int64_t>(n, bottom - top + 1);
        rotateLines(down ? bottom : top, down ? top : bottom, times, Attribute{});
        // The sign gives the direction: positive when text moved up, negative when it moved down.
        terminal_.adjustSelectionsForScroll(top.value(), bottom.value(), down ? -n : n);
    } else {
        shiftMarginRows(b, top, bottom, n, !down, terminal_.defaultBlankCell());
        terminal_.invalidateSelections(top.value(), bottom.value(), b.marginLeft(),
                                       b.marginRight());
    }
    clearWrapAfterRegionScroll(down, n);
    terminal_.markRowDirty(b.scrollTop());
    terminal_.markRowDirty(b.scrollBottom());
}

void TerminalDispatch::scrollUpLines(int count) {
    // The cap bounds the loop that calls scroll() once per line: on 24 rows a count of 5000
    // becomes 48.
    scrollRegionLines(std::min<std::int64_t>(count, 2 * terminal_.rows_), false);
}

void TerminalDispatch::scrollDownLines(int count) {
    scrollRegionLines(std::min<std::int64_t>(count, terminal_.rows_), true);
}

void TerminalDispatch::insertColumns(int count) {
    Buffer& b = *terminal_.buffer_;
    if ((terminal_.printModes_.marginMode && b.x() < b.marginLeft()) || b.x() > b.marginRight()) {
        return;
    }
    const int right = terminal_.printModes_.marginMode ? b.marginRight() : lastColumn();
    const int pos = b.x() % (right + 1);
    const CharData space = terminal_.eraseSpace();
    // The shift applies to every row of the scroll region, not just the cursor's, and starts at
    // the same column in each.
    for (int r = b.scrollTop(); r <= b.scrollBottom(); ++r) {
        BufferLine& line = b.lineAt(ScreenRow(r));
        insertCellsInRow(line, pos, count, right, space);
        line.setIsWrapped(false);
    }
    // The region's rows changed: they must be drawn again.
    terminal_.markRowDirty(b.scrollTop());
    terminal_.markRowDirty(b.scrollBottom());
}

void TerminalDispatch::deleteColumns(int count) {
    Buffer& b = *terminal_.buffer_;
    // x equal to cols is one past the last column, where there is no cell to delete.
    if (b.y() < b.scrollTop() || b.y() > b.scrollBottom() || b.x() == b.cols() ||
        (terminal_.printModes_.marginMode && (b.x() < b.marginLeft() || b.x() > b.marginRight()))) {
        return;
    }
    const int right = terminal_.printModes_.marginMode ? b.marginRight() : lastColumn();
    const CharData space = terminal_.eraseSpace();
    for (int r = b.scrollTop(); r <= b.scrollBottom(); ++r) {
        BufferLine& line = b.lineAt(ScreenRow(r));
        deleteCellsInRow(line, b.x(), count, right, space);
        // The row's cells have shifted, so its text no longer continues the row above.
        line.setIsWrapped(false);
    }
    terminal_.markRowDirty(b.scrollTop());
    terminal_.markRowDirty(b.scrollBottom());
}

} // namespace brisel
