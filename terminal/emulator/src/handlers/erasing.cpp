#include <terminal/emulator/terminal.h>

#include "handlers/handler_support.h"

namespace brisel {

// A pending wrap leaves the cursor past the last column; erases start at the last column.
int Terminal::cursorColumn() const {
    return std::min(buffer_->x(), static_cast<int>(cols_) - 1);
}

void Terminal::fillLine(BufferLine& line, int from, int to, const CharData& cell) {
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

void Terminal::eraseRow(int row, ClearImages clearImages, const BidiPresentationState& bidiState) {
    const std::int64_t index = buffer_->yBase() + row;
    if (clearImages == ClearImages::yes) {
        buffer_->clearLineImages(index);
    }
    BufferLine& line = buffer_->lineAt(index);
    fillLine(line, 0, static_cast<int>(cols_), eraseCell());
    line.setIsWrapped(false);
    line.setRenderMode(RenderLineMode::single);
    line.setBidiState(bidiState);
    markRowDirty(row);
}

void Terminal::eraseInDisplay(const Params& p) {
    Buffer& b = *buffer_;
    switch (p[0]) {
    case 0: {
        markRowDirty(b.y());
        BufferLine& line = cursorScreenLine(b.y());
        fillLine(line, cursorColumn(), static_cast<int>(cols_), eraseCell());
        if (b.x() == 0) {
            line.setIsWrapped(false);
        }
        for (int r = b.y() + 1; r < rows_; ++r) {
            eraseRow(r, ClearImages::no, currentBidiState_);
        }
        markRowDirty(rows_ - 1);
        break;
    }
    case 1: {
        markRowDirty(b.y());
        BufferLine& line = cursorScreenLine(b.y());
        fillLine(line, 0, b.x() + 1, eraseCell());
        line.setIsWrapped(false);
        if (b.x() + 1 >= cols_ && b.y() + 1 < rows_) {
            cursorScreenLine(b.y() + 1).setIsWrapped(false);
        }
        for (int r = b.y() - 1; r >= 0; --r) {
            eraseRow(r, ClearImages::no, currentBidiState_);
        }
        markRowDirty(0);
        break;
    }
    case 2:
        markRowDirty(rows_ - 1);
        for (int r = static_cast<int>(rows_) - 1; r >= 0; --r) {
            eraseRow(r, ClearImages::yes, currentBidiState_);
        }
        removeAllLineImages();
        releaseUnheldPayloads();
        markRowDirty(0);
        break;
    case 3: {
        const std::int64_t count = b.lines().count();
        if (count > rows_) {
            const std::int64_t k = count - rows_;
            b.lines().setStartIndex((b.lines().startIndex() + k) % b.lines().maxLength());
            b.lines().setCount(rows_);
            b.setLinesTop(0);
            b.setYBase(std::max<std::int64_t>(b.yBase() - k, 0));
            b.setYDisp(std::max<std::int64_t>(b.yDisp() - k, 0));
            b.recountLinesWithImages();
            releaseUnusedPayloads(); // the screen's lines are all that is left to scan
        }
        break;
    }
    default:
        break;
    }
}

void Terminal::eraseInLine(const Params& p) {
    Buffer& b = *buffer_;
    BufferLine& line = cursorScreenLine(b.y());
    switch (p[0]) {
    case 0:
        fillLine(line, cursorColumn(), static_cast<int>(cols_), eraseCell());
        break;
    case 1:
        fillLine(line, 0, b.x() + 1, eraseCell());
        break;
    case 2:
        fillLine(line, 0, static_cast<int>(cols_), eraseCell());
        break;
    default:
        break;
    }
    markRowDirty(b.y());
}

void Terminal::eraseChars(const Params& p) {
    Buffer& b = *buffer_;
    BufferLine& line = cursorScreenLine(b.y());
    fillLine(line, cursorColumn(), cursorColumn() + countParam(p), eraseCell());
    // The cells changed, so the row must be drawn again.
    markRowDirty(b.y());
}

void Terminal::setLineRenderMode(RenderLineMode mode) {
    cursorScreenLine(buffer_->y()).setRenderMode(mode);
    markRowDirty(buffer_->y());
}

void Terminal::screenAlignmentPattern() {
    CharData fill;
    fill.code = 'E';
    fill.attribute.fg = curAttr_.fg;
    fill.attribute.bg = curAttr_.bg;
    fill.attribute.underlineColor = curAttr_.underlineColor;
    setCursor(0, 0);
    for (int r = 0; r < rows_; ++r) {
        BufferLine& line = cursorScreenLine(r);
        fillLine(line, 0, line.dataSize(), fill);
        line.setIsWrapped(false);
    }
    markScreenDirty();
    setCursor(0, 0);
}

} // namespace brisel
