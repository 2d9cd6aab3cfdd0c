/*
 * Erases parts of the screen, of the cursor's row or of the scrollback, and draws the alignment
 * pattern. Cells are written through fillLine, which takes a half-open range, trims it to the line
 * and repairs wide characters cut at its edges; eraseRow also resets the row's wrap flag, render
 * mode and bidi state. The wrap flag says that a row continues the one above, so eraseInDisplay
 * drops it where that link is erased.
 */
#include "terminal/terminal_dispatch.h"

namespace brisel {

// A pending wrap leaves the cursor past the last column; erases start at the last column.
int TerminalDispatch::cursorColumn() const {
    return std::min(terminal_.buffer_->x(), lastColumn());
}

void TerminalDispatch::fillLine(BufferLine& line, int from, int to, const CharData& cell) {
    // Callers may pass an end beyond the line: with a wrap pending at x 80, x + 1 gives 81, which
    // is cut to 80 on an 80-cell line.
    to = std::min(to, line.dataSize());
    if (from >= to) {
        return;
    }
    from = std::max(from, 0);
    if (to == line.dataSize()) {
        line.fillToEnd(from, cell);
    } else {
        line.fillRange(from, to, cell);
    }
    line.blankCutNeighboursWithin(from, to);
}

void TerminalDispatch::eraseRow(ScreenRow row, ClearImages clearImages,
                                const BidiPresentationState& bidiState) {
    Buffer& b = *terminal_.buffer_;
    if (clearImages == ClearImages::yes) {
        b.clearLineImages(b.bufferRow(row));
    }
    BufferLine& line = b.lineAt(row);
    fillLine(line, 0, columnCount(), terminal_.eraseCell());
    line.setIsWrapped(false);
    line.setRenderMode(RenderLineMode::single);
    line.setBidiState(bidiState);
    terminal_.markRowDirty(row.value());
}

void TerminalDispatch::eraseInDisplay(std::int64_t mode) {
    Buffer& b = *terminal_.buffer_;
    switch (mode) {
    case 0: {
        terminal_.markRowDirty(b.y());
        BufferLine& line = b.lineAt(b.cursorRow());
        fillLine(line, cursorColumn(), columnCount(), terminal_.eraseCell());
        // From column 0 the whole row goes, so it no longer continues the row above.
        if (b.x() == 0) {
            line.setIsWrapped(false);
        }
        for (ScreenRow r = b.cursorRow() + 1; r.value() < terminal_.rows_; ++r) {
            eraseRow(r, ClearImages::no, terminal_.currentBidiState_);
        }
        terminal_.markRowDirty(terminal_.rows_ - 1);
        break;
    }
    case 1: {
        terminal_.markRowDirty(b.y());
        BufferLine& line = b.lineAt(b.cursorRow());
        fillLine(line, 0, b.x() + 1, terminal_.eraseCell());
        line.setIsWrapped(false);
        // When the erased part reaches the last column (x 79 or 80 of 80), the next row has
        // nothing left to continue.
        if (b.x() + 1 >= terminal_.cols_ && b.y() + 1 < terminal_.rows_) {
            b.lineAt(b.cursorRow() + 1).setIsWrapped(false);
        }
        for (ScreenRow r = b.cursorRow() - 1; r >= ScreenRow(0); --r) {
            eraseRow(r, ClearImages::no, terminal_.currentBidiState_);
        }
        terminal_.markRowDirty(0);
        break;
    }
    case 2:
        terminal_.markRowDirty(terminal_.rows_ - 1);
        for (ScreenRow r(terminal_.rows_ - 1); r >= ScreenRow(0); --r) {
            eraseRow(r, ClearImages::yes, terminal_.currentBidiState_);
        }
        terminal_.removeAllLineImages();
        terminal_.releaseUnheldPayloads();
        terminal_.markRowDirty(0);
        break;
    case 3: {
        const std::int64_t count = b.lines().count();
        if (count > terminal_.rows_) {
            // Drops the k oldest lines by moving the ring's start: with 1000 lines and 24 rows, k
            // is 976, the start advances by 976 modulo the capacity, and a yBase of 976 becomes 0.
            // A view scrolled back to yDisp 500 is held at 0.
            const std::int64_t k = count - terminal_.rows_;
            b.lines().setStartIndex((b.lines().startIndex() + k) % b.lines().maxLength());
            b.lines().setCount(terminal_.rows_);
            b.setLinesTop(0);
            b.setYBase(std::max<std::int64_t>(b.yBase() - k, 0));
            b.setYDisp(std::max<std::int64_t>(b.yDisp() - k, 0));
            b.recountLinesWithImages();
            terminal_.releaseUnusedPayloads(); // the screen's lines are all that is left to scan
        }
        break;
    }
    default:
        break;
    }
}

// Clears cells only and leaves the row's wrap flag and render mode alone, unlike eraseRow. Modes 0
// and 1 both include the cursor's cell.
void TerminalDispatch::eraseInLine(std::int64_t mode) {
    Buffer& b = *terminal_.buffer_;
    BufferLine& line = b.lineAt(b.cursorRow());
    switch (mode) {
    case 0:
        fillLine(line, cursorColumn(), columnCount(), terminal_.eraseCell());
        break;
    case 1:
        fillLine(line, 0, b.x() + 1, terminal_.eraseCell());
        break;
    case 2:
        fillLine(line, 0, columnCount(), terminal_.eraseCell());
        break;
    default:
        break;
    }
    terminal_.markRowDirty(b.y());
}

void TerminalDispatch::eraseChars(int count) {
    Buffer& b = *terminal_.buffer_;
    BufferLine& line = b.lineAt(b.cursorRow());
    // The end of the line is the limit, not the right margin, because fillLine trims the range:
    // from column 75 of an 80-cell line, a count of 20 clears 5 cells.
    fillLine(line, cursorColumn(), cursorColumn() + count, terminal_.eraseCell());
    // The cells changed, so the row must be drawn again.
    terminal_.markRowDirty(b.y());
}

void TerminalDispatch::setLineRenderMode(RenderLineMode mode) {
    terminal_.buffer_->lineAt(terminal_.buffer_->cursorRow()).setRenderMode(mode);
    terminal_.markRowDirty(terminal_.buffer_->y());
}

void TerminalDispatch::screenAlignmentPattern() {
    // Only the colours of the current attribute are taken over; the other fields keep the defaults
    // of CharData.
    CharData fill;
    fill.code = 'E';
    fill.attribute.fg = terminal_.curAttr_.fg;
    fill.attribute.bg = terminal_.curAttr_.bg;
    fill.attribute.underlineColor = terminal_.curAttr_.underlineColor;
    setCursor(0, 0);
    Buffer& b = *terminal_.buffer_;
    for (ScreenRow r(0); r.value() < terminal_.rows_; ++r) {
        BufferLine& line = b.lineAt(r);
        fillLine(line, 0, line.dataSize(), fill);
        line.setIsWrapped(false);
    }
    terminal_.markScreenDirty();
    setCursor(0, 0);
}

} // namespace brisel
