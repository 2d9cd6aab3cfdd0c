#pragma once

// What every terminal must satisfy after any input or import, checked by the terminal fuzz
// targets: both screens of the terminal's size, cursors, saved cursors, scroll regions and
// margins on the screen, every visible row in the line list and as wide as the screen, no cell
// wider than its line, and every cell link one the terminal holds. A broken rule aborts.

#include <terminal/emulator/terminal.h>

#include "../../tests/terminal/emulator/terminal_test_access.h"
#include "broken_rule.h"

namespace fuzzing {

[[noreturn]] inline void invariantBroken(const char* what, long a, long b) {
    broken("screen invariant", what, a, b);
}

inline void checkScreenInvariants(brisel::Terminal& t) {
    for (const brisel::Buffer* b : {&t.normalBuffer(), &t.altBuffer()}) {
        if (b->cols() != t.cols() || b->rows() != t.rows()) {
            invariantBroken("buffer size", b->cols(), b->rows());
        }
        // Column cols is a pending wrap.
        if (b->x() < 0 || b->x() > t.cols() || b->y() < 0 || b->y() >= t.rows()) {
            invariantBroken("cursor outside the screen", b->x(), b->y());
        }
        const brisel::Buffer::SavedCursor& saved = b->savedCursor();
        if (saved.x < 0 || saved.x > t.cols() || saved.y < 0 || saved.y >= t.rows()) {
            invariantBroken("saved cursor outside the screen", saved.x, saved.y);
        }
        if (b->scrollTop() < 0 || b->scrollBottom() >= t.rows() ||
            b->scrollTop() > b->scrollBottom()) {
            invariantBroken("scroll region", b->scrollTop(), b->scrollBottom());
        }
        if (b->marginLeft() < 0 || b->marginRight() >= t.cols() ||
            b->marginLeft() > b->marginRight()) {
            invariantBroken("margins", b->marginLeft(), b->marginRight());
        }
    }
    const brisel::Buffer& b = t.buffer();
    if (b.yBase() + t.rows() > b.lines().count()) {
        invariantBroken("screen rows missing from the line list", static_cast<long>(b.yBase()),
                        static_cast<long>(b.lines().count()));
    }
    for (int r = 0; r < t.rows(); ++r) {
        const brisel::BufferLine& line = b.lineAt(b.yBase() + r);
        if (line.dataSize() != t.cols()) {
            invariantBroken("row width", r, line.dataSize());
        }
        for (int c = 0; c < line.dataSize(); ++c) {
            const auto& cell = line.cell(c);
            if (cell.width < 0 || cell.width > 2 || c + cell.width > line.dataSize()) {
                invariantBroken("cell wider than its line", r, c);
            }
            if (cell.payload.code != 0 &&
                !brisel::TerminalTestAccess::payloadCodes(t).contains(cell.payload.code)) {
                invariantBroken("cell link not held by the terminal", r, c);
            }
        }
    }
}

} // namespace fuzzing
