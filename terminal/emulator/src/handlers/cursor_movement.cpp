/*
 * Moves the cursor of the active buffer, changes its tab stops, saves and restores its state, and
 * sets its style. Line and column parameters count from 1 but the buffer's x and y from 0, hence
 * the subtractions of 1. An x equal to the column count stands for a pending wrap, and several
 * moves bring it back to the last column first. Origin mode shifts positions to the scroll region,
 * and margin mode brings in the left and right margins.
 */
#include "terminal/terminal_dispatch.h"

namespace brisel {

// Strict::no admits x equal to the column count, so a pending wrap survives the clamp; Strict::yes
// pulls it back to the last column. With 80 columns the upper bounds are 80 and 79.
void TerminalDispatch::clampCursor(Strict strict) {
    Buffer& b = *terminal_.buffer_;
    const int right = static_cast<int>(terminal_.cols_) - (strict == Strict::yes ? 1 : 0);
    b.setX(std::clamp(b.x(), 0, right));
    if (terminal_.originMode_) {
        b.setY(std::clamp(b.y(), b.scrollTop(), b.scrollBottom()));
    } else {
        b.setY(std::clamp(b.y(), 0, static_cast<int>(terminal_.rows_) - 1));
    }
    terminal_.markRowDirty(b.y());
}

// Every caller passes col, row >= 0. The clamps are clampCursor's, done on the values before
// they are stored (CUP runs for nearly every row a full-screen program draws).
void TerminalDispatch::setCursor(int col, int row) {
    Buffer& b = *terminal_.buffer_;
    terminal_.markRowDirty(b.y());
    int top = 0;
    int bottom = static_cast<int>(terminal_.rows_) - 1;
    if (terminal_.originMode_) {
        // Under origin mode the position counts from the region's corner and the row stays inside
        // the region: with scrollTop 5 and scrollBottom 10, row 9 becomes 14 and is held at 10.
        // The column is bounded by the screen, not by the right margin.
        col += terminal_.printModes_.marginMode ? b.marginLeft() : 0;
        row += b.scrollTop();
        top = b.scrollTop();
        bottom = b.scrollBottom();
    }
    b.setX(std::clamp(col, 0, static_cast<int>(terminal_.cols_) - 1));
    b.setY(std::clamp(row, top, bottom));
    terminal_.markRowDirty(b.y());
}

void TerminalDispatch::cursorUp(int count) {
    Buffer& b = *terminal_.buffer_;
    // The top of the scroll region stops the cursor only if it starts at or below it. With
    // scrollTop 5, moving up 9 from row 7 ends on row 5, but from row 3 on row 0.
    const int top = b.y() < b.scrollTop() ? 0 : b.scrollTop();
    b.setY(std::max(b.y() - count, top));
}

void TerminalDispatch::cursorDown(int count) {
    Buffer& b = *terminal_.buffer_;
    const int bottom = b.y() > b.scrollBottom() ? b.rows() - 1 : b.scrollBottom();
    b.setY(std::min(b.y() + count, bottom));
    if (b.x() >= terminal_.cols_) {
        // Ends a pending wrap: x 80 of 80 columns becomes 79.
        b.setX(b.x() - 1);
    }
}

void TerminalDispatch::cursorForward(int count) {
    Buffer& b = *terminal_.buffer_;
    int right =
        terminal_.printModes_.marginMode ? b.marginRight() : static_cast<int>(terminal_.cols_) - 1;
    // Past the right margin the screen's edge is the limit. A pending wrap comes here too: with 80
    // columns and no margins, x is 80 and right is 79, so the cursor ends in column 79.
    if (b.x() > right) {
        right = b.cols() - 1;
    }
    b.setX(std::min(b.x() + count, right));
}

void TerminalDispatch::cursorBackward(int count) {
    Buffer& b = *terminal_.buffer_;
    // A pending wrap counts as a column only under reverse wrap; otherwise CUB moves from
    // the last column, where the cursor shows.
    if (b.x() >= terminal_.cols_ && !terminal_.reverseWraparound_) {
        b.setX(static_cast<int>(terminal_.cols_) - 1);
    }
    int left = terminal_.printModes_.marginMode ? b.marginLeft() : 0;
    if (b.x() < left) {
        left = 0;
    }
    b.setX(std::max(b.x() - count, left));
}

// The left margin only counts while left and right margins are in force: with DECLRMM off a
// margin left over from before must not move CNL and CPL off column 0.
void TerminalDispatch::cursorNextLine(int count) {
    cursorDown(count);
    terminal_.buffer_->setX(terminal_.printModes_.marginMode ? terminal_.buffer_->marginLeft() : 0);
}

void TerminalDispatch::cursorPrecedingLine(int count) {
    cursorUp(count);
    terminal_.buffer_->setX(terminal_.printModes_.marginMode ? terminal_.buffer_->marginLeft() : 0);
}

void TerminalDispatch::cursorCharAbsolute(int column) {
    Buffer& b = *terminal_.buffer_;
    // The column counts from the left margin only when origin mode and margin mode are both on;
    // charPosAbsolute ignores both.
    const int left = terminal_.originMode_ && terminal_.printModes_.marginMode ? b.marginLeft() : 0;
    b.setX(left + std::min(column - 1, static_cast<int>(terminal_.cols_) - 1));
}

void TerminalDispatch::cursorPosition(int line, int column) {
    setCursor(column - 1, line - 1);
}

void TerminalDispatch::cursorForwardTab(int count) {
    Buffer& b = *terminal_.buffer_;
    // The cap bounds the loop for a huge count: 80 columns allow 79 steps.
    const int m = std::min(count, static_cast<int>(terminal_.cols_) - 1);
    for (int i = 0; i < m; ++i) {
        b.setX(b.nextTabStop(terminal_.printModes_.marginMode ? UseMargin::yes : UseMargin::no));
    }
}

void TerminalDispatch::cursorBackwardTab(int count) {
    Buffer& b = *terminal_.buffer_;
    if (b.x() > terminal_.cols_) {
        return;
    }
    const int m = std::min(count, b.cols());
    for (int i = 0; i < m; ++i) {
        b.setX(b.previousTabStop());
    }
}

void TerminalDispatch::charPosAbsolute(int column) {
    terminal_.buffer_->setX(std::min(column - 1, static_cast<int>(terminal_.cols_) - 1));
}

void TerminalDispatch::hPositionRelative(int count) {
    Buffer& b = *terminal_.buffer_;
    b.setX(b.x() + count);
    if (b.x() >= terminal_.cols_) {
        b.setX(static_cast<int>(terminal_.cols_) - 1);
    }
}

void TerminalDispatch::linePosAbsolute(int line) {
    terminal_.buffer_->setY(std::min(line - 1, static_cast<int>(terminal_.rows_) - 1));
}

void TerminalDispatch::vPositionRelative(int count) {
    Buffer& b = *terminal_.buffer_;
    // Unlike cursorDown, this may pass the bottom of the scroll region and stops at the last row
    // of the screen.
    b.setY(std::min(b.y() + count, static_cast<int>(terminal_.rows_) - 1));
    if (b.x() >= terminal_.cols_) {
        b.setX(b.x() - 1);
    }
}

void TerminalDispatch::hvPosition(int line, int column) {
    Buffer& b = *terminal_.buffer_;
    int y = line - 1 + (terminal_.originMode_ ? b.scrollTop() : 0);
    if (y >= terminal_.rows_) {
        y = static_cast<int>(terminal_.rows_) - 1;
    }
    int x = column - 1 +
            (terminal_.originMode_ && terminal_.printModes_.marginMode ? b.marginLeft() : 0);
    if (x >= terminal_.cols_) {
        x = static_cast<int>(terminal_.cols_) - 1;
    }
    b.setX(x);
    b.setY(y);
}

void TerminalDispatch::tabClear(std::int64_t mode) {
    Buffer& b = *terminal_.buffer_;
    if (mode == 0) {
        b.clearTabStop(b.x());
    } else if (mode == 3) {
        b.setTabStops({});
    }
}

void TerminalDispatch::saveCursor(ByteSpan collect) {
    if (!collect.empty()) {
        return;
    }
    // The state goes into the active buffer, so setPrivateMode has to save for mode 1049 before it
    // changes buffers.
    Buffer& b = *terminal_.buffer_;
    Buffer::SavedCursor saved;
    saved.x = b.x();
    saved.y = b.y();
    saved.attr = terminal_.curAttr_;
    saved.charset = terminal_.charset_;
    saved.originMode = terminal_.originMode_;
    saved.marginMode = terminal_.printModes_.marginMode;
    saved.wraparound = terminal_.printModes_.wraparound;
    saved.reverseWraparound = terminal_.reverseWraparound_;
    b.setSavedCursor(saved);
}

void TerminalDispatch::restoreCursor(ByteSpan collect) {
    if (!collect.empty()) {
        return;
    }
    Buffer& b = *terminal_.buffer_;
    const Buffer::SavedCursor& saved = b.savedCursor();
    // The screen may have shrunk since the save, so the position is clamped to the present size: a
    // cursor saved on row 40 returns to row 23 of a 24-row screen. A saved pending wrap comes back
    // as the last column.
    b.setX(std::clamp(saved.x, 0, static_cast<int>(terminal_.cols_) - 1));
    b.setY(std::clamp(saved.y, 0, static_cast<int>(terminal_.rows_) - 1));
    terminal_.curAttr_ = saved.attr;
    terminal_.charset_ = saved.charset;
    terminal_.originMode_ = saved.originMode;
    terminal_.printModes_.marginMode = saved.marginMode;
    terminal_.printModes_.wraparound = saved.wraparound;
    terminal_.reverseWraparound_ = saved.reverseWraparound;
}

void TerminalDispatch::setCursorStyle(std::int64_t shape) {
    static constexpr CursorStyle styles[] = {
        CursorStyle::blinkBlock,     CursorStyle::blinkBlock,      CursorStyle::steadyBlock,
        CursorStyle::blinkUnderline, CursorStyle::steadyUnderline, CursorStyle::blinkBar,
        CursorStyle::steadyBar};
    // shape indexes the table directly, so the range check must come first. Shapes 0 and 1 both
    // give the blinking block.
    if (shape < 0 || shape > 6) {
        return;
    }
    applyCursorStyle(styles[shape]);
}

void TerminalDispatch::applyCursorStyle(CursorStyle style) {
    if (style == terminal_.options_.cursorStyle) {
        return;
    }
    // Stored before the call, so a delegate that reads the option sees the new style.
    terminal_.options_.cursorStyle = style;
    if (auto d = terminal_.delegate()) {
        d->cursorShapeChanged(terminal_, style);
    }
}

} // namespace brisel
