#include <terminal/emulator/terminal.h>

namespace brisel {

void Terminal::lineFeed() {
    Buffer& b = *buffer;
    bool moved = false;
    const bool insideMargins = b._x >= b._marginLeft && b._x <= b._marginRight;
    if (b._y == b._scrollBottom && (!marginMode || insideMargins)) {
        scroll(IsWrapped::no);
        moved = true;
    } else if (b._y == b._scrollBottom) {
        // Outside the margins at the bottom margin the cursor stays.
    } else if (b._y != rows - 1) {
        ++b._y;
        moved = true;
        BufferLine& line = cursorScreenLine(b._y);
        if (!line.isWrapped()) {
            line.setBidiState(currentBidiState);
        }
    }
    if (b._x >= cols) {
        b._x = static_cast<int>(cols) - 1;
    }
    markSemanticContinuation(moved);
    if (auto d = delegate()) {
        d->didLineFeed(*this);
    }
    if (lineFeedMode) {
        b._x = originMode && marginMode ? b._marginLeft : 0;
    }
}

void Terminal::index() {
    clampCursor(Strict::yes);
    Buffer& b = *buffer;
    bool moved = false;
    if (marginMode && b._x >= b._marginLeft) {
        if (b._y + 1 > b._scrollBottom) {
            if (b._x <= b._marginRight) {
                scroll(IsWrapped::no);
                moved = true;
            }
        } else {
            ++b._y;
            moved = true;
        }
    } else if (marginMode) {
        if (b._y + 1 <= b._scrollBottom) {
            ++b._y;
            moved = true;
        }
    } else if (b._y + 1 > b._scrollBottom) {
        scroll(IsWrapped::no);
        moved = true;
    } else {
        ++b._y;
        moved = true;
    }
    markSemanticContinuation(moved);
}

void Terminal::nextLine() {
    buffer->_x = originMode && marginMode ? buffer->_marginLeft : 0;
    index();
}

void Terminal::carriageReturn() {
    Buffer& b = *buffer;
    if (marginMode) {
        b._x = b._x < b._marginLeft ? 0 : b._marginLeft;
    } else {
        b._x = 0;
    }
}

void Terminal::backspace() {
    clampCursor(reverseWraparound ? Strict::no : Strict::yes);
    Buffer& b = *buffer;
    const int left = marginMode ? b._marginLeft : 0;
    const int right = marginMode ? b._marginRight : b._cols - 1;
    if (b._x > left) {
        --b._x;
        return;
    }
    if (!reverseWraparound) {
        if (b._x > 0 && b._x < left) {
            --b._x;
        }
        return;
    }
    if (b._y == b._scrollTop) {
        b._x = right;
        b._y = b._scrollBottom;
    } else if (b._y > b._scrollTop && b._y <= b._scrollBottom) {
        BufferLine& line = cursorScreenLine(b._y);
        if (!marginMode && line.isWrapped()) {
            line.setIsWrapped(false);
        }
        b._x = right;
        --b._y;
    } else if (b._y > 0) {
        b._x = right;
        --b._y;
    }
}

void Terminal::horizontalTab() {
    buffer->_x = buffer->nextTabStop(marginMode ? UseMargin::yes : UseMargin::no);
}

void Terminal::setTabStopAtCursor() {
    buffer->setTabStop(std::min(buffer->_x, buffer->_cols - 1));
}

void Terminal::setGLevel(int n) {
    gLevel = static_cast<std::uint8_t>(n);
    charset = n >= 0 && n < 4 ? gCharsets[static_cast<std::size_t>(n)] : nullptr;
}

void Terminal::setGCharset(int n, const CharSetMap* map) {
    if (n < 0 || n >= 4) {
        return;
    }
    gCharsets[static_cast<std::size_t>(n)] = map;
    if (gLevel == n) {
        charset = map;
    }
}

void Terminal::designateCharset(std::uint8_t intermediate, std::uint8_t finalByte) {
    int slot = 0;
    switch (intermediate) {
    case ')':
    case '-':
        slot = 1;
        break;
    case '*':
    case '.':
        slot = 2;
        break;
    case '+':
    case '/':
        slot = 3;
        break;
    default:
        slot = 0;
        break;
    }
    setGCharset(slot, CharSets::find(finalByte));
}

void Terminal::markSemanticContinuation(bool moved) {
    Buffer& b = *buffer;
    const std::int64_t index = b._yBase + b._y;
    if (!moved || index >= b._lines.count() ||
        (b.semanticInput != SemanticInputState::prompt &&
         b.semanticInput != SemanticInputState::armed)) {
        return;
    }
    BufferLine& line = b.lineAt(index);
    const auto group = line.semanticHardContinuationGroup();
    if (group == b.activeSemanticGroupID) {
        return;
    }
    if (group) {
        for (int c = 0; c < line.dataSize(); ++c) {
            const std::uint8_t code = line.cell(c).semanticContentCode;
            if (code >= 1 && code <= 5) {
                line.modifyCell(c, [](CharData& cell) { cell.semanticContentCode = 0; });
            }
        }
    }
    line.setSemanticHardContinuationGroup(b.activeSemanticGroupID);
}

void Terminal::clearSemanticContinuation() {
    Buffer& b = *buffer;
    const std::int64_t index = b._yBase + b._y;
    if (index < b._lines.count()) {
        b.lineAt(index).setSemanticHardContinuationGroup(std::nullopt);
    }
}

void Terminal::fullReset() {
    resetBidiState();
    endSynchronizedOutput();
    options.rows = rows;
    options.cols = cols;
    const bool hidden = cursorHidden;
    resetState(ResetKind::full);
    removeAllLineImages();
    cursorHidden = hidden;
    markRowDirty(0);
    markRowDirty(rows - 1);
    if (auto d = delegate()) {
        d->activeBufferChanged(*this);
    }
}

} // namespace brisel
