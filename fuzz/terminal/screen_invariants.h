#pragma once

// What every terminal must satisfy after any input or import, checked by the terminal fuzz
// targets: both screens of the terminal's size, cursors, saved cursors, scroll regions and
// margins on the screen, every visible row in the line list and as wide as the screen, no cell
// wider than its line, and every cell link one the terminal holds. A broken rule aborts.

#include <cstdio>
#include <cstdlib>

#include <terminal/emulator/terminal.h>

namespace fuzzing {

[[noreturn]] inline void invariantBroken(const char* what, long a, long b) {
    std::fprintf(stderr, "screen invariant broken: %s (%ld, %ld)\n", what, a, b);
    std::abort();
}

inline void checkScreenInvariants(brisel::Terminal& t) {
    for (brisel::Buffer* b : {t.normalBuffer.get(), t.altBuffer.get()}) {
        if (b->_cols != t.cols || b->_rows != t.rows) {
            invariantBroken("buffer size", b->_cols, b->_rows);
        }
        // Column cols is a pending wrap.
        if (b->_x < 0 || b->_x > t.cols || b->_y < 0 || b->_y >= t.rows) {
            invariantBroken("cursor outside the screen", b->_x, b->_y);
        }
        if (b->savedX < 0 || b->savedX > t.cols || b->savedY < 0 || b->savedY >= t.rows) {
            invariantBroken("saved cursor outside the screen", b->savedX, b->savedY);
        }
        if (b->_scrollTop < 0 || b->_scrollBottom >= t.rows || b->_scrollTop > b->_scrollBottom) {
            invariantBroken("scroll region", b->_scrollTop, b->_scrollBottom);
        }
        if (b->_marginLeft < 0 || b->_marginRight >= t.cols || b->_marginLeft > b->_marginRight) {
            invariantBroken("margins", b->_marginLeft, b->_marginRight);
        }
    }
    brisel::Buffer& b = *t.buffer;
    if (b._yBase + t.rows > b._lines.count()) {
        invariantBroken("screen rows missing from the line list", static_cast<long>(b._yBase),
                        static_cast<long>(b._lines.count()));
    }
    for (int r = 0; r < t.rows; ++r) {
        const brisel::BufferLine& line = b.lineAt(b._yBase + r);
        if (line.dataSize() != t.cols) {
            invariantBroken("row width", r, line.dataSize());
        }
        for (int c = 0; c < line.dataSize(); ++c) {
            const auto& cell = line.cell(c);
            if (cell.width < 0 || cell.width > 2 || c + cell.width > line.dataSize()) {
                invariantBroken("cell wider than its line", r, c);
            }
            if (cell.payload.code != 0 && !t.payloadCodes.contains(cell.payload.code)) {
                invariantBroken("cell link not held by the terminal", r, c);
            }
        }
    }
}

} // namespace fuzzing
