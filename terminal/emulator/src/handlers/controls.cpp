#include <terminal/emulator/terminal.h>

namespace brisel {

void Terminal::lineFeed() {
    Buffer& b = *buffer_;
    bool moved = false;
    const bool insideMargins = b.x() >= b.marginLeft() && b.x() <= b.marginRight();
    if (b.y() == b.scrollBottom() && (!printModes_.marginMode || insideMargins)) {
        scroll(IsWrapped::no);
        moved = true;
    } else if (b.y() == b.scrollBottom()) {
        // Outside the margins at the bottom margin the cursor stays.
    } else if (b.y() != rows_ - 1) {
        b.setY(b.y() + 1);
        moved = true;
        BufferLine& line = cursorScreenLine(b.y());
        if (!line.isWrapped()) {
            line.setBidiState(currentBidiState_);
        }
    }
    if (b.x() >= cols_) {
        b.setX(static_cast<int>(cols_) - 1);
    }
    markSemanticContinuation(moved);
    withDelegate([&](TerminalDelegate& d) { d.didLineFeed(*this); });
    if (lineFeedMode_) {
        b.setX(originMode_ && printModes_.marginMode ? b.marginLeft() : 0);
    }
}

void Terminal::index() {
    clampCursor(Strict::yes);
    Buffer& b = *buffer_;
    bool moved = false;
    if (printModes_.marginMode && b.x() >= b.marginLeft()) {
        if (b.y() + 1 > b.scrollBottom()) {
            if (b.x() <= b.marginRight()) {
                scroll(IsWrapped::no);
                moved = true;
            }
        } else {
            b.setY(b.y() + 1);
            moved = true;
        }
    } else if (printModes_.marginMode) {
        if (b.y() + 1 <= b.scrollBottom()) {
            b.setY(b.y() + 1);
            moved = true;
        }
    } else if (b.y() + 1 > b.scrollBottom()) {
        scroll(IsWrapped::no);
        moved = true;
    } else {
        b.setY(b.y() + 1);
        moved = true;
    }
    markSemanticContinuation(moved);
}

void Terminal::nextLine() {
    buffer_->setX(originMode_ && printModes_.marginMode ? buffer_->marginLeft() : 0);
    index();
}

void Terminal::carriageReturn() {
    Buffer& b = *buffer_;
    if (printModes_.marginMode) {
        b.setX(b.x() < b.marginLeft() ? 0 : b.marginLeft());
    } else {
        b.setX(0);
    }
}

void Terminal::backspace() {
    clampCursor(reverseWraparound_ ? Strict::no : Strict::yes);
    Buffer& b = *buffer_;
    const int left = printModes_.marginMode ? b.marginLeft() : 0;
    const int right = printModes_.marginMode ? b.marginRight() : b.cols() - 1;
    if (b.x() > left) {
        b.setX(b.x() - 1);
        return;
    }
    if (!reverseWraparound_) {
        if (b.x() > 0 && b.x() < left) {
            b.setX(b.x() - 1);
        }
        return;
    }
    if (b.y() == b.scrollTop()) {
        b.setX(right);
        b.setY(b.scrollBottom());
    } else if (b.y() > b.scrollTop() && b.y() <= b.scrollBottom()) {
        BufferLine& line = cursorScreenLine(b.y());
        if (!printModes_.marginMode && line.isWrapped()) {
            line.setIsWrapped(false);
        }
        b.setX(right);
        b.setY(b.y() - 1);
    } else if (b.y() > 0) {
        b.setX(right);
        b.setY(b.y() - 1);
    }
}

void Terminal::horizontalTab() {
    if (buffer_->x() >= buffer_->cols()) {
        return; // a character waits at the last column to wrap: the next one still wraps
    }
    buffer_->setX(buffer_->nextTabStop(printModes_.marginMode ? UseMargin::yes : UseMargin::no));
}

void Terminal::setTabStopAtCursor() {
    buffer_->setTabStop(std::min(buffer_->x(), buffer_->cols() - 1));
}

void Terminal::setGLevel(int n) {
    gLevel_ = static_cast<std::uint8_t>(n);
    charset_ = n >= 0 && n < 4 ? gCharsets_[static_cast<std::size_t>(n)] : nullptr;
}

void Terminal::setGCharset(int n, const CharSetMap* map) {
    if (n < 0 || n >= 4) {
        return;
    }
    gCharsets_[static_cast<std::size_t>(n)] = map;
    if (gLevel_ == n) {
        charset_ = map;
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
    Buffer& b = *buffer_;
    const std::int64_t index = b.yBase() + b.y();
    if (!moved || index >= b.lines().count() ||
        (b.semanticInput() != SemanticInputState::prompt &&
         b.semanticInput() != SemanticInputState::armed)) {
        return;
    }
    BufferLine& line = b.lineAt(index);
    const auto group = line.semanticHardContinuationGroup();
    if (group == b.activeSemanticGroupID()) {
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
    line.setSemanticHardContinuationGroup(b.activeSemanticGroupID());
}

void Terminal::clearSemanticContinuation() {
    Buffer& b = *buffer_;
    const std::int64_t index = b.yBase() + b.y();
    if (index < b.lines().count()) {
        b.lineAt(index).setSemanticHardContinuationGroup(std::nullopt);
    }
}

void Terminal::fullReset() {
    resetBidiState();
    endSynchronizedOutput();
    options_.rows = rows_;
    options_.cols = cols_;
    const bool hidden = cursorHidden_;
    resetState(ResetKind::full);
    removeAllLineImages();
    releaseUnusedPayloads(); // fresh buffers: nothing to scan
    cursorHidden_ = hidden;
    markRowDirty(0);
    markRowDirty(rows_ - 1);
    if (auto d = delegate()) {
        d->activeBufferChanged(*this);
    }
}

} // namespace brisel
