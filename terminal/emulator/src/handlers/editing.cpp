#include <terminal/emulator/terminal.h>

#include "handlers/handler_support.h"

namespace brisel {

void Terminal::insertCellsInRow(BufferLine& line, int pos, int n, int right, const CharData& fill) {
    right = std::min(right, line.dataSize() - 1);
    if (right < 0 || pos > right) {
        return;
    }
    line.insertCells(pos, n, right, fill);
    line.blankCutWideCharacters(pos, right);
}

void Terminal::deleteCellsInRow(BufferLine& line, int pos, int n, int right, const CharData& fill) {
    right = std::min(right, line.dataSize() - 1);
    if (right < 0 || pos > right) {
        return;
    }
    line.deleteCells(pos, n, right, fill);
    line.blankCutWideCharacters(pos, right);
}

void Terminal::insertChars(const Params& p) {
    Buffer& b = *buffer_;
    if (printModes_.marginMode && (b.x() < b.marginLeft() || b.x() > b.marginRight())) {
        return;
    }
    const int right = printModes_.marginMode ? b.marginRight() : static_cast<int>(cols_) - 1;
    // At the wrap-pending column the insertion happens in the last column; the modulo of the
    // position would move it to column 0 and shift the whole row.
    const int pos = std::min(b.x(), right);
    insertCellsInRow(cursorScreenLine(b.y()), pos, countParam(p), right, eraseCell());
    markRowDirty(b.y());
}

void Terminal::deleteChars(const Params& p) {
    Buffer& b = *buffer_;
    int n = countParam(p);
    if (printModes_.marginMode) {
        if (b.x() < b.marginLeft() || b.x() > b.marginRight()) {
            return;
        }
        n = std::min(n, b.marginRight() - b.x() + 1);
    }
    if (b.x() == b.cols()) {
        return;
    }
    const int right = printModes_.marginMode ? b.marginRight() : static_cast<int>(cols_) - 1;
    deleteCellsInRow(cursorScreenLine(b.y()), b.x(), n, right, eraseCell());
    markRowDirty(b.y());
}

void Terminal::repeatPrecedingCharacter(const Params& p) {
    Buffer& b = *buffer_;
    const std::int64_t n = std::min<std::int64_t>(countParam(p), 2 * cols_ * rows_);
    const CharData cell = lastPrinted_.value_or(defaultBlankCell());
    markRowDirty(b.y());
    PrintRun run(*this);
    for (std::int64_t i = 0; i < n; ++i) {
        b.printCharacter(cell, run);
    }
    markRowDirty(buffer_->y());
}

} // namespace brisel
