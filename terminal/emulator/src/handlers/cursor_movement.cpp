#include <terminal/emulator/terminal.h>

#include "handlers/handler_support.h"

namespace brisel {

void Terminal::clampCursor(Strict strict) {
    Buffer& b = *buffer;
    const int right = static_cast<int>(cols) - (strict == Strict::yes ? 1 : 0);
    b._x = std::clamp(b._x, 0, right);
    if (originMode) {
        b._y = std::clamp(b._y, b._scrollTop, b._scrollBottom);
    } else {
        b._y = std::clamp(b._y, 0, static_cast<int>(rows) - 1);
    }
    markRowDirty(b._y);
}

void Terminal::setCursor(int col, int row) {
    Buffer& b = *buffer;
    markRowDirty(b._y);
    if (originMode) {
        b._x = col + (marginMode ? b._marginLeft : 0);
        b._y = row + b._scrollTop;
    } else {
        b._x = col;
        b._y = row;
    }
    clampCursor(Strict::yes);
}

void Terminal::cursorUp(const Params& p) {
    Buffer& b = *buffer;
    const int top = b._y < b._scrollTop ? 0 : b._scrollTop;
    b._y = std::max(b._y - countParam(p), top);
}

void Terminal::cursorDown(const Params& p) {
    Buffer& b = *buffer;
    const int bottom = b._y > b._scrollBottom ? b._rows - 1 : b._scrollBottom;
    b._y = std::min(b._y + countParam(p), bottom);
    if (b._x >= cols) {
        --b._x;
    }
}

void Terminal::cursorForward(const Params& p) {
    Buffer& b = *buffer;
    int right = marginMode ? b._marginRight : static_cast<int>(cols) - 1;
    if (b._x > right) {
        right = b._cols - 1;
    }
    b._x = std::min(b._x + countParam(p), right);
}

void Terminal::cursorBackward(const Params& p) {
    Buffer& b = *buffer;
    int left = marginMode ? b._marginLeft : 0;
    if (b._x < left) {
        left = 0;
    }
    b._x = std::max(b._x - countParam(p), left);
}

// The left margin only counts while left and right margins are in force: with DECLRMM off a
// margin left over from before must not move CNL and CPL off column 0.
void Terminal::cursorNextLine(const Params& p) {
    cursorDown(p);
    buffer->_x = marginMode ? buffer->_marginLeft : 0;
}

void Terminal::cursorPrecedingLine(const Params& p) {
    cursorUp(p);
    buffer->_x = marginMode ? buffer->_marginLeft : 0;
}

void Terminal::cursorCharAbsolute(const Params& p) {
    Buffer& b = *buffer;
    const int left = originMode && marginMode ? b._marginLeft : 0;
    b._x = left + std::min(countParam(p) - 1, static_cast<int>(cols) - 1);
}

void Terminal::cursorPosition(const Params& p) {
    setCursor(countParam(p, 1) - 1, countParam(p, 0) - 1);
}

void Terminal::cursorForwardTab(const Params& p) {
    Buffer& b = *buffer;
    const int m = std::min(countParam(p), static_cast<int>(cols) - 1);
    for (int i = 0; i < m; ++i) {
        b._x = b.nextTabStop(marginMode ? UseMargin::yes : UseMargin::no);
    }
}

void Terminal::cursorBackwardTab(const Params& p) {
    Buffer& b = *buffer;
    if (b._x > cols) {
        return;
    }
    const int m = std::min(countParam(p), b._cols);
    for (int i = 0; i < m; ++i) {
        b._x = b.previousTabStop();
    }
}

void Terminal::charPosAbsolute(const Params& p) {
    buffer->_x = std::min(countParam(p) - 1, static_cast<int>(cols) - 1);
}

void Terminal::hPositionRelative(const Params& p) {
    Buffer& b = *buffer;
    b._x += countParam(p);
    if (b._x >= cols) {
        b._x = static_cast<int>(cols) - 1;
    }
}

void Terminal::linePosAbsolute(const Params& p) {
    buffer->_y = std::min(countParam(p) - 1, static_cast<int>(rows) - 1);
}

void Terminal::vPositionRelative(const Params& p) {
    Buffer& b = *buffer;
    b._y = std::min(b._y + countParam(p), static_cast<int>(rows) - 1);
    if (b._x >= cols) {
        --b._x;
    }
}

void Terminal::hvPosition(const Params& p) {
    Buffer& b = *buffer;
    int y = countParam(p, 0) - 1 + (originMode ? b._scrollTop : 0);
    if (y >= rows) {
        y = static_cast<int>(rows) - 1;
    }
    int x = countParam(p, 1) - 1 + (originMode && marginMode ? b._marginLeft : 0);
    if (x >= cols) {
        x = static_cast<int>(cols) - 1;
    }
    b._x = x;
    b._y = y;
}

void Terminal::tabClear(const Params& p) {
    Buffer& b = *buffer;
    if (p[0] == 0) {
        b.clearTabStop(b._x);
    } else if (p[0] == 3) {
        std::fill(b.tabStops.begin(), b.tabStops.end(), false);
    }
}

void Terminal::saveCursor(ByteSpan collect) {
    if (!collect.empty()) {
        return;
    }
    Buffer& b = *buffer;
    b.savedX = b._x;
    b.savedY = b._y;
    b.savedAttr = curAttr;
    b.savedCharset = charset;
    b.savedOriginMode = originMode;
    b.savedMarginMode = marginMode;
    b.savedWraparound = wraparound;
    b.savedReverseWraparound = reverseWraparound;
}

void Terminal::restoreCursor(ByteSpan collect) {
    if (!collect.empty()) {
        return;
    }
    Buffer& b = *buffer;
    b._x = std::clamp(b.savedX, 0, static_cast<int>(cols) - 1);
    b._y = std::clamp(b.savedY, 0, static_cast<int>(rows) - 1);
    curAttr = b.savedAttr;
    charset = b.savedCharset;
    originMode = b.savedOriginMode;
    marginMode = b.savedMarginMode;
    wraparound = b.savedWraparound;
    reverseWraparound = b.savedReverseWraparound;
    for (Buffer* each : {normalBuffer.get(), altBuffer.get()}) {
        each->marginMode = marginMode;
        each->wraparound = wraparound;
    }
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
    if (style == options.cursorStyle) {
        return;
    }
    options.cursorStyle = style;
    if (auto d = delegate()) {
        d->cursorShapeChanged(*this, style);
    }
}

} // namespace brisel
