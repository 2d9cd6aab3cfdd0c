/*
 * Carries out the cursor-moving control characters, charset selection, semantic continuation marks
 * and the full reset on the active buffer. Vertical moves either step the cursor or scroll the
 * region, depending on the scroll bottom and, in margin mode, on the cursor's column. Line feed
 * and index then pass whether anything moved to the semantic marking, which tags the row the
 * cursor arrived on. A column equal to the width means a wrap is pending, and several methods pull
 * it back or preserve it.
 */
#include "terminal/terminal_dispatch.h"

namespace brisel {

void TerminalDispatch::lineFeed() {
    Buffer& b = *terminal_.buffer_;
    bool moved = false;
    const bool insideMargins = b.x() >= b.marginLeft() && b.x() <= b.marginRight();
    // In margin mode a cursor left or right of the margins must not scroll the region between
    // them.
    if (b.y() == b.scrollBottom() && (!terminal_.printModes_.marginMode || insideMargins)) {
        terminal_.scroll(IsWrapped::no);
        moved = true;
    } else if (b.y() == b.scrollBottom()) {
        // Outside the margins at the bottom margin the cursor stays.
    } else if (b.y() != terminal_.rows_ - 1) {
        // Also reached below the scroll region, where the cursor moves down to the last screen row
        // and then stays there without scrolling.
        b.setY(b.y() + 1);
        moved = true;
        BufferLine& line = terminal_.cursorScreenLine(b.y());
        // A wrapped row belongs to the paragraph above and keeps that paragraph's presentation;
        // only the start of a new one takes the current state.
        if (!line.isWrapped()) {
            line.setBidiState(terminal_.currentBidiState_);
        }
    }
    // Drops a pending wrap: on 80 columns x = 80 becomes 79. This comes after the margin test,
    // which used the original column.
    if (b.x() >= terminal_.cols_) {
        b.setX(static_cast<int>(terminal_.cols_) - 1);
    }
    markSemanticContinuation(moved);
    terminal_.withDelegate([&](TerminalDelegate& d) { d.didLineFeed(terminal_); });
    if (terminal_.lineFeedMode_) {
        b.setX(terminal_.originMode_ && terminal_.printModes_.marginMode ? b.marginLeft() : 0);
    }
}

void TerminalDispatch::index() {
    clampCursor(Strict::yes);
    Buffer& b = *terminal_.buffer_;
    bool moved = false;
    // In margin mode the row at the scroll bottom scrolls only for a cursor between the margins;
    // on either side of them the cursor stays. Above that row it moves down from any column.
    if (terminal_.printModes_.marginMode && b.x() >= b.marginLeft()) {
        if (b.y() + 1 > b.scrollBottom()) {
            if (b.x() <= b.marginRight()) {
                terminal_.scroll(IsWrapped::no);
                moved = true;
            }
        } else {
            b.setY(b.y() + 1);
            moved = true;
        }
    } else if (terminal_.printModes_.marginMode) {
        if (b.y() + 1 <= b.scrollBottom()) {
            b.setY(b.y() + 1);
            moved = true;
        }
    } else if (b.y() + 1 > b.scrollBottom()) {
        terminal_.scroll(IsWrapped::no);
        moved = true;
    } else {
        b.setY(b.y() + 1);
        moved = true;
    }
    markSemanticContinuation(moved);
}

void TerminalDispatch::nextLine() {
    // The column is set first because index decides from it whether the cursor is between the
    // margins and may scroll.
    terminal_.buffer_->setX(terminal_.originMode_ && terminal_.printModes_.marginMode
                                ? terminal_.buffer_->marginLeft()
                                : 0);
    index();
}

void TerminalDispatch::carriageReturn() {
    Buffer& b = *terminal_.buffer_;
    if (terminal_.printModes_.marginMode) {
        // With a left margin of 5, column 20 returns to 5, while column 3, already outside,
        // returns to 0.
        b.setX(b.x() < b.marginLeft() ? 0 : b.marginLeft());
    } else {
        b.setX(0);
    }
}

void TerminalDispatch::backspace() {
    clampCursor(terminal_.reverseWraparound_ ? Strict::no : Strict::yes);
    Buffer& b = *terminal_.buffer_;
    const int left = terminal_.printModes_.marginMode ? b.marginLeft() : 0;
    const int right = terminal_.printModes_.marginMode ? b.marginRight() : b.cols() - 1;
    if (b.x() > left) {
        b.setX(b.x() - 1);
        return;
    }
    if (!terminal_.reverseWraparound_) {
        // Left of the left margin the cursor can still step towards column 0, but it does not
        // cross the margin from inside: with a margin of 5, column 3 goes to 2 and column 5 stays.
        if (b.x() > 0 && b.x() < left) {
            b.setX(b.x() - 1);
        }
        return;
    }
    // Reverse wraparound treats the scroll region as a ring, so going back from its top row lands
    // at the right end of its bottom row.
    if (b.y() == b.scrollTop()) {
        b.setX(right);
        b.setY(b.scrollBottom());
    } else if (b.y() > b.scrollTop() && b.y() <= b.scrollBottom()) {
        BufferLine& line = terminal_.cursorScreenLine(b.y());
        // Backing over a soft wrap detaches this row from the one above, so it no longer counts as
        // a continuation.
        if (!terminal_.printModes_.marginMode && line.isWrapped()) {
            line.setIsWrapped(false);
        }
        b.setX(right);
        b.setY(b.y() - 1);
    } else if (b.y() > 0) {
        b.setX(right);
        b.setY(b.y() - 1);
    }
}

void TerminalDispatch::horizontalTab() {
    if (terminal_.buffer_->x() >= terminal_.buffer_->cols()) {
        return; // a character waits at the last column to wrap: the next one still wraps
    }
    terminal_.buffer_->setX(terminal_.buffer_->nextTabStop(
        terminal_.printModes_.marginMode ? UseMargin::yes : UseMargin::no));
}

void TerminalDispatch::setTabStopAtCursor() {
    // With a wrap pending x equals the column count, so the stop goes to the last column instead
    // of one past it.
    terminal_.buffer_->setTabStop(std::min(terminal_.buffer_->x(), terminal_.buffer_->cols() - 1));
}

// charset_ caches the map of the selected level. A level outside 0 to 3 has no slot and leaves it
// null.
void TerminalDispatch::setGLevel(int n) {
    terminal_.gLevel_ = static_cast<std::uint8_t>(n);
    terminal_.charset_ =
        n >= 0 && n < 4 ? terminal_.gCharsets_[static_cast<std::size_t>(n)] : nullptr;
}

void TerminalDispatch::setGCharset(int n, const CharSetMap* map) {
    if (n < 0 || n >= 4) {
        return;
    }
    terminal_.gCharsets_[static_cast<std::size_t>(n)] = map;
    // Refreshes the cached map when the selected slot is redefined; another slot's map waits until
    // setGLevel selects it.
    if (terminal_.gLevel_ == n) {
        terminal_.charset_ = map;
    }
}

void TerminalDispatch::designateCharset(std::uint8_t intermediate, std::uint8_t finalByte) {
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
        // Other intermediates, '(' among them, designate slot 0.
        slot = 0;
        break;
    }
    setGCharset(slot, CharSets::find(finalByte));
}

void TerminalDispatch::markSemanticContinuation(bool moved) {
    Buffer& b = *terminal_.buffer_;
    // Lines are indexed from the start of the buffer, so the screen row is offset by yBase.
    const std::int64_t index = b.yBase() + b.y();
    if (!moved || index >= b.lines().count() ||
        (b.semanticInput() != SemanticInputState::prompt &&
         b.semanticInput() != SemanticInputState::armed)) {
        return;
    }
    BufferLine& line = b.lineAt(index);
    const auto group = line.semanticHardContinuationGroup();
    // The row already carries the active group, so its cell codes are current and must survive.
    if (group == b.activeSemanticGroupID()) {
        return;
    }
    // The row was a continuation of another group. Its cell codes 1 to 5 describe that older
    // content and are zeroed before the row joins the active group; a row without a group keeps
    // its codes.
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

void TerminalDispatch::clearSemanticContinuation() {
    Buffer& b = *terminal_.buffer_;
    const std::int64_t index = b.yBase() + b.y();
    if (index < b.lines().count()) {
        b.lineAt(index).setSemanticHardContinuationGroup(std::nullopt);
    }
}

void TerminalDispatch::fullReset() {
    resetBidiState();
    terminal_.endSynchronizedOutput();
    // The live size is copied into the options before resetState, so that the two agree when the
    // state is rebuilt.
    terminal_.options_.rows = terminal_.rows_;
    terminal_.options_.cols = terminal_.cols_;
    // Cursor visibility is carried across the reset.
    const bool hidden = terminal_.cursorHidden_;
    terminal_.resetState(ResetKind::full);
    terminal_.removeAllLineImages();
    terminal_.releaseUnusedPayloads(); // fresh buffers: nothing to scan
    terminal_.cursorHidden_ = hidden;
    terminal_.markRowDirty(0);
    terminal_.markRowDirty(terminal_.rows_ - 1);
    // Told last, so the delegate sees the terminal with its reset finished.
    if (auto d = terminal_.delegate()) {
        d->activeBufferChanged(terminal_);
    }
}

} // namespace brisel
