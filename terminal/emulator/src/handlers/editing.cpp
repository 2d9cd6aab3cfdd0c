/*
 * Inserts, deletes and repeats characters at the cursor: insertChars and deleteChars find the
 * right edge, either the margin or the last column, and pass the row to the InRow helpers, which
 * shift cells up to that edge and then blank the wide characters cut by the shift.
 */
#include "terminal/terminal_dispatch.h"

namespace brisel {

void TerminalDispatch::insertCellsInRow(BufferLine& line, int pos, int n, int right,
                                        const CharData& fill) {
    // The line's own size limits the shift as well; an empty line gives right -1 and is left
    // alone.
    right = std::min(right, line.dataSize() - 1);
    if (right < 0 || pos > right) {
        return;
    }
    line.insertCells(pos, n, right, fill);
    line.blankCutWideCharacters(pos, right);
}

void TerminalDispatch::deleteCellsInRow(BufferLine& line, int pos, int n, int right,
                                        const CharData& fill) {
    right = std::min(right, line.dataSize() - 1);
    if (right < 0 || pos > right) {
        return;
    }
    line.deleteCells(pos, n, right, fill);
    line.blankCutWideCharacters(pos, right);
}

void TerminalDispatch::insertChars(int count) {
    Buffer& b = *terminal_.buffer_;
    if (terminal_.printModes_.marginMode && (b.x() < b.marginLeft() || b.x() > b.marginRight())) {
        return;
    }
    const int right =
        terminal_.printModes_.marginMode ? b.marginRight() : static_cast<int>(terminal_.cols_) - 1;
    // At the wrap-pending column the insertion happens in the last column; the modulo of the
    // position would move it to column 0 and shift the whole row.
    const int pos = std::min(b.x(), right);
    insertCellsInRow(terminal_.cursorScreenLine(b.y()), pos, count, right, terminal_.eraseCell());
    terminal_.markRowDirty(b.y());
}

void TerminalDispatch::deleteChars(int count) {
    Buffer& b = *terminal_.buffer_;
    int n = count;
    if (terminal_.printModes_.marginMode) {
        if (b.x() < b.marginLeft() || b.x() > b.marginRight()) {
            return;
        }
        // No more cells can go than lie between the cursor and the margin: at column 18 with the
        // right margin at 20, a count of 5 becomes 3.
        n = std::min(n, b.marginRight() - b.x() + 1);
    }
    // With a wrap pending there is no cell under the cursor and nothing is deleted, whereas
    // insertChars falls back to the last column.
    if (b.x() == b.cols()) {
        return;
    }
    const int right =
        terminal_.printModes_.marginMode ? b.marginRight() : static_cast<int>(terminal_.cols_) - 1;
    deleteCellsInRow(terminal_.cursorScreenLine(b.y()), b.x(), n, right, terminal_.eraseCell());
    terminal_.markRowDirty(b.y());
}

void TerminalDispatch::repeatPrecedingCharacter(int count) {
    Buffer& b = *terminal_.buffer_;
    // Two screenfuls are the limit, 3840 characters on 80 by 24, which bounds the loop for a huge
    // count.
    const std::int64_t n = std::min<std::int64_t>(count, 2 * terminal_.cols_ * terminal_.rows_);
    const CharData cell = terminal_.lastPrinted_.value_or(terminal_.defaultBlankCell());
    terminal_.markRowDirty(b.y());
    PrintRun run(terminal_);
    for (std::int64_t i = 0; i < n; ++i) {
        b.printCharacter(cell, run);
    }
    terminal_.markRowDirty(terminal_.buffer_->y());
}

} // namespace brisel
