#include <terminal/emulator/terminal.h>

#include "handlers/handler_support.h"

namespace brisel {

void Terminal::insertCellsInRow(BufferLine& line, int pos, int n, int right, const CharData& fill) {
    right = std::min(right, line.dataSize() - 1);
    if (right < 0 || pos > right) {
        return;
    }
    line.insertCells(pos, n, right, fill);
}

void Terminal::deleteCellsInRow(BufferLine& line, int pos, int n, int right, const CharData& fill) {
    right = std::min(right, line.dataSize() - 1);
    if (right < 0 || pos > right) {
        return;
    }
    line.deleteCells(pos, n, right, fill);
}

void Terminal::insertChars(const Params& p) {
    Buffer& b = *buffer;
    if (marginMode && (b._x < b._marginLeft || b._x > b._marginRight)) {
        return;
    }
    const int right = marginMode ? b._marginRight : static_cast<int>(cols) - 1;
    // At the wrap-pending column the insertion happens in the last column; the modulo of the
    // position would move it to column 0 and shift the whole row.
    const int pos = std::min(b._x, right);
    insertCellsInRow(cursorScreenLine(b._y), pos, countParam(p), right, eraseCell());
    markRowDirty(b._y);
}

void Terminal::deleteChars(const Params& p) {
    Buffer& b = *buffer;
    int n = countParam(p);
    if (marginMode) {
        if (b._x < b._marginLeft || b._x > b._marginRight) {
            return;
        }
        n = std::min(n, b._marginRight - b._x + 1);
    }
    if (b._x == b._cols) {
        return;
    }
    const int right = marginMode ? b._marginRight : static_cast<int>(cols) - 1;
    deleteCellsInRow(cursorScreenLine(b._y), b._x, n, right, eraseCell());
    markRowDirty(b._y);
}

void Terminal::repeatPrecedingCharacter(const Params& p) {
    Buffer& b = *buffer;
    const std::int64_t n = std::min<std::int64_t>(countParam(p), 2 * cols * rows);
    CharData cell = defaultBlankCell();
    if (b._x > 0) {
        BufferLine& line = cursorScreenLine(b._y);
        cell = line.cell(std::min(b._x - 1, line.dataSize() - 1));
    }
    if (cell.width == 0) {
        // The right half of a wide character repeats as nothing visible; use a blank.
        cell = defaultBlankCell();
    }
    markRowDirty(b._y);
    for (std::int64_t i = 0; i < n; ++i) {
        b.printCharacter(cell, *this);
    }
    markRowDirty(buffer->_y);
}

} // namespace brisel
