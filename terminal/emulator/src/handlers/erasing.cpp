#include <terminal/emulator/terminal.h>

#include "handlers/handler_support.h"

namespace brisel {

Attribute Terminal::eraseAttribute() const {
    Attribute a;
    a.bg = curAttr.bg;
    return a;
}

CharData Terminal::eraseCell() const {
    CharData cell;
    cell.attribute = eraseAttribute();
    return cell;
}

CharData Terminal::eraseSpace() const {
    CharData cell = eraseCell();
    cell.code = 32;
    return cell;
}

CharData Terminal::defaultBlankCell() const {
    return CharData{};
}

void Terminal::fillLine(BufferLine& line, int from, int to, const CharData& cell) {
    to = std::min(to, line.dataSize());
    if (from >= to) {
        return;
    }
    std::fill(line.data() + std::max(from, 0), line.data() + to, cell);
    line.advanceGeneration();
}

void Terminal::eraseRow(int row, ClearImages clearImages, const BidiPresentationState& bidiState) {
    const std::int64_t index = buffer->_yBase + row;
    if (clearImages == ClearImages::yes) {
        buffer->clearLineImages(index);
    }
    BufferLine& line = buffer->lineAt(index);
    fillLine(line, 0, static_cast<int>(cols), eraseCell());
    line.setIsWrapped(false);
    line.setRenderMode(RenderLineMode::single);
    line.setBidiState(bidiState);
    markRowDirty(row);
}

void Terminal::eraseInDisplay(const Params& p) {
    Buffer& b = *buffer;
    switch (p[0]) {
    case 0: {
        markRowDirty(b._y);
        BufferLine& line = cursorScreenLine(b._y);
        fillLine(line, b._x, static_cast<int>(cols), eraseCell());
        if (b._x == 0) {
            line.setIsWrapped(false);
        }
        for (int r = b._y + 1; r < rows; ++r) {
            eraseRow(r, ClearImages::no, currentBidiState);
        }
        markRowDirty(rows - 1);
        break;
    }
    case 1: {
        markRowDirty(b._y);
        BufferLine& line = cursorScreenLine(b._y);
        fillLine(line, 0, b._x + 1, eraseCell());
        line.setIsWrapped(false);
        if (b._x + 1 >= cols && b._y + 1 < rows) {
            cursorScreenLine(b._y + 1).setIsWrapped(false);
        }
        for (int r = b._y - 1; r >= 0; --r) {
            eraseRow(r, ClearImages::no, currentBidiState);
        }
        markRowDirty(0);
        break;
    }
    case 2:
        markRowDirty(rows - 1);
        for (int r = static_cast<int>(rows) - 1; r >= 0; --r) {
            eraseRow(r, ClearImages::yes, currentBidiState);
        }
        removeAllLineImages();
        markRowDirty(0);
        break;
    case 3: {
        const std::int64_t count = b._lines.count();
        if (count > rows) {
            const std::int64_t k = count - rows;
            b._lines.setStartIndex((b._lines.startIndex() + k) % b._lines.maxLength());
            b._lines.setCount(rows);
            b.linesTop = 0;
            b._yBase = std::max<std::int64_t>(b._yBase - k, 0);
            b._yDisp = std::max<std::int64_t>(b._yDisp - k, 0);
        }
        break;
    }
    default:
        break;
    }
}

void Terminal::eraseInLine(const Params& p) {
    Buffer& b = *buffer;
    BufferLine& line = cursorScreenLine(b._y);
    switch (p[0]) {
    case 0:
        fillLine(line, b._x, static_cast<int>(cols), eraseCell());
        break;
    case 1:
        fillLine(line, 0, b._x + 1, eraseCell());
        break;
    case 2:
        fillLine(line, 0, static_cast<int>(cols), eraseCell());
        break;
    default:
        break;
    }
    markRowDirty(b._y);
}

void Terminal::eraseChars(const Params& p) {
    Buffer& b = *buffer;
    BufferLine& line = cursorScreenLine(b._y);
    fillLine(line, b._x, b._x + countParam(p), eraseCell());
    // The cells changed, so the row must be drawn again.
    markRowDirty(b._y);
}

void Terminal::setLineRenderMode(RenderLineMode mode) {
    cursorScreenLine(buffer->_y).setRenderMode(mode);
    markRowDirty(buffer->_y);
}

void Terminal::screenAlignmentPattern() {
    CharData fill;
    fill.code = 'E';
    fill.attribute.fg = curAttr.fg;
    fill.attribute.bg = curAttr.bg;
    fill.attribute.underlineColor = curAttr.underlineColor;
    setCursor(0, 0);
    for (int r = 0; r < rows; ++r) {
        BufferLine& line = cursorScreenLine(r);
        fillLine(line, 0, line.dataSize(), fill);
        line.setIsWrapped(false);
    }
    markScreenDirty();
    setCursor(0, 0);
}

} // namespace brisel
