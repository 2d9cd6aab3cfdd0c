#include "handlers/handler_support.h"
#include "terminal/terminal_dispatch.h"

namespace brisel {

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
        col += terminal_.printModes_.marginMode ? b.marginLeft() : 0;
        row += b.scrollTop();
        top = b.scrollTop();
        bottom = b.scrollBottom();
    }
    b.setX(std::clamp(col, 0, static_cast<int>(terminal_.cols_) - 1));
    b.setY(std::clamp(row, top, bottom));
    terminal_.markRowDirty(b.y());
}

void TerminalDispatch::cursorUp(const Params& p) {
    Buffer& b = *terminal_.buffer_;
    const int top = b.y() < b.scrollTop() ? 0 : b.scrollTop();
    b.setY(std::max(b.y() - countParam(p), top));
}

void TerminalDispatch::cursorDown(const Params& p) {
    Buffer& b = *terminal_.buffer_;
    const int bottom = b.y() > b.scrollBottom() ? b.rows() - 1 : b.scrollBottom();
    b.setY(std::min(b.y() + countParam(p), bottom));
    if (b.x() >= terminal_.cols_) {
        b.setX(b.x() - 1);
    }
}

void TerminalDispatch::cursorForward(const Params& p) {
    Buffer& b = *terminal_.buffer_;
    int right =
        terminal_.printModes_.marginMode ? b.marginRight() : static_cast<int>(terminal_.cols_) - 1;
    if (b.x() > right) {
        right = b.cols() - 1;
    }
    b.setX(std::min(b.x() + countParam(p), right));
}

void TerminalDispatch::cursorBackward(const Params& p) {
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
    b.setX(std::max(b.x() - countParam(p), left));
}

// The left margin only counts while left and right margins are in force: with DECLRMM off a
// margin left over from before must not move CNL and CPL off column 0.
void TerminalDispatch::cursorNextLine(const Params& p) {
    cursorDown(p);
    terminal_.buffer_->setX(terminal_.printModes_.marginMode ? terminal_.buffer_->marginLeft() : 0);
}

void TerminalDispatch::cursorPrecedingLine(const Params& p) {
    cursorUp(p);
    terminal_.buffer_->setX(terminal_.printModes_.marginMode ? terminal_.buffer_->marginLeft() : 0);
}

void TerminalDispatch::cursorCharAbsolute(const Params& p) {
    Buffer& b = *terminal_.buffer_;
    const int left = terminal_.originMode_ && terminal_.printModes_.marginMode ? b.marginLeft() : 0;
    b.setX(left + std::min(countParam(p) - 1, static_cast<int>(terminal_.cols_) - 1));
}

void TerminalDispatch::cursorPosition(const Params& p) {
    setCursor(countParam(p, 1) - 1, countParam(p, 0) - 1);
}

void TerminalDispatch::cursorForwardTab(const Params& p) {
    Buffer& b = *terminal_.buffer_;
    const int m = std::min(countParam(p), static_cast<int>(terminal_.cols_) - 1);
    for (int i = 0; i < m; ++i) {
        b.setX(b.nextTabStop(terminal_.printModes_.marginMode ? UseMargin::yes : UseMargin::no));
    }
}

void TerminalDispatch::cursorBackwardTab(const Params& p) {
    Buffer& b = *terminal_.buffer_;
    if (b.x() > terminal_.cols_) {
        return;
    }
    const int m = std::min(countParam(p), b.cols());
    for (int i = 0; i < m; ++i) {
        b.setX(b.previousTabStop());
    }
}

void TerminalDispatch::charPosAbsolute(const Params& p) {
    terminal_.buffer_->setX(std::min(countParam(p) - 1, static_cast<int>(terminal_.cols_) - 1));
}

void TerminalDispatch::hPositionRelative(const Params& p) {
    Buffer& b = *terminal_.buffer_;
    b.setX(b.x() + (countParam(p)));
    if (b.x() >= terminal_.cols_) {
        b.setX(static_cast<int>(terminal_.cols_) - 1);
    }
}

void TerminalDispatch::linePosAbsolute(const Params& p) {
    terminal_.buffer_->setY(std::min(countParam(p) - 1, static_cast<int>(terminal_.rows_) - 1));
}

void TerminalDispatch::vPositionRelative(const Params& p) {
    Buffer& b = *terminal_.buffer_;
    b.setY(std::min(b.y() + countParam(p), static_cast<int>(terminal_.rows_) - 1));
    if (b.x() >= terminal_.cols_) {
        b.setX(b.x() - 1);
    }
}

void TerminalDispatch::hvPosition(const Params& p) {
    Buffer& b = *terminal_.buffer_;
    int y = countParam(p, 0) - 1 + (terminal_.originMode_ ? b.scrollTop() : 0);
    if (y >= terminal_.rows_) {
        y = static_cast<int>(terminal_.rows_) - 1;
    }
    int x = countParam(p, 1) - 1 +
            (terminal_.originMode_ && terminal_.printModes_.marginMode ? b.marginLeft() : 0);
    if (x >= terminal_.cols_) {
        x = static_cast<int>(terminal_.cols_) - 1;
    }
    b.setX(x);
    b.setY(y);
}

void TerminalDispatch::tabClear(const Params& p) {
    Buffer& b = *terminal_.buffer_;
    if (p[0] == 0) {
        b.clearTabStop(b.x());
    } else if (p[0] == 3) {
        b.setTabStops({});
    }
}

void TerminalDispatch::saveCursor(ByteSpan collect) {
    if (!collect.empty()) {
        return;
    }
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
    b.setX(std::clamp(saved.x, 0, static_cast<int>(terminal_.cols_) - 1));
    b.setY(std::clamp(saved.y, 0, static_cast<int>(terminal_.rows_) - 1));
    terminal_.curAttr_ = saved.attr;
    terminal_.charset_ = saved.charset;
    terminal_.originMode_ = saved.originMode;
    terminal_.printModes_.marginMode = saved.marginMode;
    terminal_.printModes_.wraparound = saved.wraparound;
    terminal_.reverseWraparound_ = saved.reverseWraparound;
}

void TerminalDispatch::setCursorStyle(const Params& p) {
    static constexpr CursorStyle styles[] = {
        CursorStyle::blinkBlock,     CursorStyle::blinkBlock,      CursorStyle::steadyBlock,
        CursorStyle::blinkUnderline, CursorStyle::steadyUnderline, CursorStyle::blinkBar,
        CursorStyle::steadyBar};
    if (p[0] < 0 || p[0] > 6) {
        return;
    }
    applyCursorStyle(styles[p[0]]);
}

void TerminalDispatch::applyCursorStyle(CursorStyle style) {
    if (style == terminal_.options_.cursorStyle) {
        return;
    }
    terminal_.options_.cursorStyle = style;
    if (auto d = terminal_.delegate()) {
        d->cursorShapeChanged(terminal_, style);
    }
}

} // namespace brisel
