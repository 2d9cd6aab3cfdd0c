#include <terminal/emulator/terminal.h>

#include "handlers/handler_support.h"

namespace brisel {

void Terminal::clampCursor(Strict strict) {
    Buffer& b = *buffer_;
    const int right = static_cast<int>(cols_) - (strict == Strict::yes ? 1 : 0);
    b.setX(std::clamp(b.x(), 0, right));
    if (originMode_) {
        b.setY(std::clamp(b.y(), b.scrollTop(), b.scrollBottom()));
    } else {
        b.setY(std::clamp(b.y(), 0, static_cast<int>(rows_) - 1));
    }
    markRowDirty(b.y());
}

// Every caller passes col, row >= 0. The clamps are clampCursor's, done on the values before
// they are stored (CUP runs for nearly every row a full-screen program draws).
void Terminal::setCursor(int col, int row) {
    Buffer& b = *buffer_;
    markRowDirty(b.y());
    int top = 0;
    int bottom = static_cast<int>(rows_) - 1;
    if (originMode_) {
        col += printModes_.marginMode ? b.marginLeft() : 0;
        row += b.scrollTop();
        top = b.scrollTop();
        bottom = b.scrollBottom();
    }
    b.setX(std::clamp(col, 0, static_cast<int>(cols_) - 1));
    b.setY(std::clamp(row, top, bottom));
    markRowDirty(b.y());
}

void Terminal::cursorUp(const Params& p) {
    Buffer& b = *buffer_;
    const int top = b.y() < b.scrollTop() ? 0 : b.scrollTop();
    b.setY(std::max(b.y() - countParam(p), top));
}

void Terminal::cursorDown(const Params& p) {
    Buffer& b = *buffer_;
    const int bottom = b.y() > b.scrollBottom() ? b.rows() - 1 : b.scrollBottom();
    b.setY(std::min(b.y() + countParam(p), bottom));
    if (b.x() >= cols_) {
        b.setX(b.x() - 1);
    }
}

void Terminal::cursorForward(const Params& p) {
    Buffer& b = *buffer_;
    int right = printModes_.marginMode ? b.marginRight() : static_cast<int>(cols_) - 1;
    if (b.x() > right) {
        right = b.cols() - 1;
    }
    b.setX(std::min(b.x() + countParam(p), right));
}

void Terminal::cursorBackward(const Params& p) {
    Buffer& b = *buffer_;
    // A pending wrap counts as a column only under reverse wrap; otherwise CUB moves from
    // the last column, where the cursor shows.
    if (b.x() >= cols_ && !reverseWraparound_) {
        b.setX(static_cast<int>(cols_) - 1);
    }
    int left = printModes_.marginMode ? b.marginLeft() : 0;
    if (b.x() < left) {
        left = 0;
    }
    b.setX(std::max(b.x() - countParam(p), left));
}

// The left margin only counts while left and right margins are in force: with DECLRMM off a
// margin left over from before must not move CNL and CPL off column 0.
void Terminal::cursorNextLine(const Params& p) {
    cursorDown(p);
    buffer_->setX(printModes_.marginMode ? buffer_->marginLeft() : 0);
}

void Terminal::cursorPrecedingLine(const Params& p) {
    cursorUp(p);
    buffer_->setX(printModes_.marginMode ? buffer_->marginLeft() : 0);
}

void Terminal::cursorCharAbsolute(const Params& p) {
    Buffer& b = *buffer_;
    const int left = originMode_ && printModes_.marginMode ? b.marginLeft() : 0;
    b.setX(left + std::min(countParam(p) - 1, static_cast<int>(cols_) - 1));
}

void Terminal::cursorPosition(const Params& p) {
    setCursor(countParam(p, 1) - 1, countParam(p, 0) - 1);
}

void Terminal::cursorForwardTab(const Params& p) {
    Buffer& b = *buffer_;
    const int m = std::min(countParam(p), static_cast<int>(cols_) - 1);
    for (int i = 0; i < m; ++i) {
        b.setX(b.nextTabStop(printModes_.marginMode ? UseMargin::yes : UseMargin::no));
    }
}

void Terminal::cursorBackwardTab(const Params& p) {
    Buffer& b = *buffer_;
    if (b.x() > cols_) {
        return;
    }
    const int m = std::min(countParam(p), b.cols());
    for (int i = 0; i < m; ++i) {
        b.setX(b.previousTabStop());
    }
}

void Terminal::charPosAbsolute(const Params& p) {
    buffer_->setX(std::min(countParam(p) - 1, static_cast<int>(cols_) - 1));
}

void Terminal::hPositionRelative(const Params& p) {
    Buffer& b = *buffer_;
    b.setX(b.x() + (countParam(p)));
    if (b.x() >= cols_) {
        b.setX(static_cast<int>(cols_) - 1);
    }
}

void Terminal::linePosAbsolute(const Params& p) {
    buffer_->setY(std::min(countParam(p) - 1, static_cast<int>(rows_) - 1));
}

void Terminal::vPositionRelative(const Params& p) {
    Buffer& b = *buffer_;
    b.setY(std::min(b.y() + countParam(p), static_cast<int>(rows_) - 1));
    if (b.x() >= cols_) {
        b.setX(b.x() - 1);
    }
}

void Terminal::hvPosition(const Params& p) {
    Buffer& b = *buffer_;
    int y = countParam(p, 0) - 1 + (originMode_ ? b.scrollTop() : 0);
    if (y >= rows_) {
        y = static_cast<int>(rows_) - 1;
    }
    int x = countParam(p, 1) - 1 + (originMode_ && printModes_.marginMode ? b.marginLeft() : 0);
    if (x >= cols_) {
        x = static_cast<int>(cols_) - 1;
    }
    b.setX(x);
    b.setY(y);
}

void Terminal::tabClear(const Params& p) {
    Buffer& b = *buffer_;
    if (p[0] == 0) {
        b.clearTabStop(b.x());
    } else if (p[0] == 3) {
        b.setTabStops({});
    }
}

void Terminal::saveCursor(ByteSpan collect) {
    if (!collect.empty()) {
        return;
    }
    Buffer& b = *buffer_;
    Buffer::SavedCursor saved;
    saved.x = b.x();
    saved.y = b.y();
    saved.attr = curAttr_;
    saved.charset = charset_;
    saved.originMode = originMode_;
    saved.marginMode = printModes_.marginMode;
    saved.wraparound = printModes_.wraparound;
    saved.reverseWraparound = reverseWraparound_;
    b.setSavedCursor(saved);
}

void Terminal::restoreCursor(ByteSpan collect) {
    if (!collect.empty()) {
        return;
    }
    Buffer& b = *buffer_;
    const Buffer::SavedCursor& saved = b.savedCursor();
    b.setX(std::clamp(saved.x, 0, static_cast<int>(cols_) - 1));
    b.setY(std::clamp(saved.y, 0, static_cast<int>(rows_) - 1));
    curAttr_ = saved.attr;
    charset_ = saved.charset;
    originMode_ = saved.originMode;
    printModes_.marginMode = saved.marginMode;
    printModes_.wraparound = saved.wraparound;
    reverseWraparound_ = saved.reverseWraparound;
}

void Terminal::setCursorStyle(const Params& p) {
    static constexpr CursorStyle styles[] = {
        CursorStyle::blinkBlock,     CursorStyle::blinkBlock,      CursorStyle::steadyBlock,
        CursorStyle::blinkUnderline, CursorStyle::steadyUnderline, CursorStyle::blinkBar,
        CursorStyle::steadyBar};
    if (p[0] < 0 || p[0] > 6) {
        return;
    }
    applyCursorStyle(styles[p[0]]);
}

void Terminal::applyCursorStyle(CursorStyle style) {
    if (style == options_.cursorStyle) {
        return;
    }
    options_.cursorStyle = style;
    if (auto d = delegate()) {
        d->cursorShapeChanged(*this, style);
    }
}

} // namespace brisel
