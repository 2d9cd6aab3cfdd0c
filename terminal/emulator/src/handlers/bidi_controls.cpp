// The bidirectional presentation controls: BDSM (SM and RM 8), SPD, SCP, and the state that the
// soft and the full reset put back. A change reaches new lines through both screens' defaults
// and the paragraph under the cursor only when the cursor starts it, so that text already
// written keeps the presentation it was written with.
#include "terminal/terminal_dispatch.h"

namespace brisel {

// The full set of properties that a reset hands to bidiStateChanged. A property added to the state
// must be listed here and handled in applyBidiStateToCursorParagraph, or a reset leaves it
// unchanged on the cursor's paragraph.
const Terminal::BidiStateProperties& TerminalDispatch::allBidiStateProperties() {
    static const Terminal::BidiStateProperties all{
        Terminal::BidiStateProperty::supportMode, Terminal::BidiStateProperty::autodetectDirection,
        Terminal::BidiStateProperty::fallbackDirection, Terminal::BidiStateProperty::boxMirroring};
    return all;
}

// The new value is stored before the notice, because bidiStateChanged reads everything from
// currentBidiState_ and its argument only names what changed.
void TerminalDispatch::setBidiSupportMode(BidiSupportMode mode) {
    terminal_.currentBidiState_.supportMode = mode;
    bidiStateChanged({Terminal::BidiStateProperty::supportMode});
}

void TerminalDispatch::selectPresentationDirections(std::int64_t direction) {
    switch (direction) {
    case 0:
        terminal_.currentBidiState_.fallbackDirection = BidiDirection::leftToRight;
        break;
    case 3:
        terminal_.currentBidiState_.fallbackDirection = BidiDirection::rightToLeft;
        break;
    // Other values return before the notice, so they neither touch a line nor mark the screen
    // dirty.
    default:
        return;
    }
    bidiStateChanged({Terminal::BidiStateProperty::fallbackDirection});
}

void TerminalDispatch::selectCharacterPath(std::int64_t path) {
    switch (path) {
    case 0:
        // Path 0 goes back to the configured starting direction, whereas direction 0 of SPD is
        // left to right whatever the options say.
        terminal_.currentBidiState_.fallbackDirection =
            terminal_.options_.initialBidiState.fallbackDirection;
        break;
    case 1:
        terminal_.currentBidiState_.fallbackDirection = BidiDirection::leftToRight;
        break;
    case 2:
        terminal_.currentBidiState_.fallbackDirection = BidiDirection::rightToLeft;
        break;
    default:
        return;
    }
    bidiStateChanged({Terminal::BidiStateProperty::fallbackDirection});
}

void TerminalDispatch::bidiStateChanged(const Terminal::BidiStateProperties& changed) {
    // Both buffers get the defaults whichever is active, so switching screens later does not bring
    // back an older state.
    terminal_.normalBuffer_->setDefaultBidiState(terminal_.currentBidiState_);
    terminal_.altBuffer_->setDefaultBidiState(terminal_.currentBidiState_);
    applyBidiStateToCursorParagraph(changed);
    terminal_.markScreenDirty();
}

void TerminalDispatch::applyBidiStateToCursorParagraph(
    const Terminal::BidiStateProperties& changed) {
    Buffer& b = *terminal_.buffer_;
    std::int64_t index = b.yBase() + b.y();
    // Only column 0 of an unwrapped row counts as a paragraph start; a wrapped row continues the
    // one above. The range test comes before lineAt so that no row outside the buffer is read.
    if (b.x() != 0 || index < 0 || index >= b.lines().count() || b.lineAt(index).isWrapped()) {
        return;
    }
    // Starts from the line's own state and overwrites only the named properties, so changing the
    // direction does not also impose the current support mode on this paragraph.
    BidiPresentationState state = b.lineAt(index).bidiState();
    for (const Terminal::BidiStateProperty property : changed) {
        switch (property) {
        case Terminal::BidiStateProperty::supportMode:
            state.supportMode = terminal_.currentBidiState_.supportMode;
            break;
        case Terminal::BidiStateProperty::autodetectDirection:
            state.autodetectDirection = terminal_.currentBidiState_.autodetectDirection;
            break;
        case Terminal::BidiStateProperty::fallbackDirection:
            state.fallbackDirection = terminal_.currentBidiState_.fallbackDirection;
            break;
        case Terminal::BidiStateProperty::boxMirroring:
            state.boxMirroring = terminal_.currentBidiState_.boxMirroring;
            break;
        }
    }
    // Rows of one paragraph must agree, so the state is carried through its wrapped continuations:
    // with row 11 wrapped and row 12 not, a start at row 10 sets rows 10 and 11.
    do {
        b.lineAt(index).setBidiState(state);
        ++index;
    } while (index < b.lines().count() && b.lineAt(index).isWrapped());
}

// The initial state must be in place before bidiStateChanged passes it on to the buffers and the
// cursor's paragraph.
void TerminalDispatch::resetBidiState() {
    terminal_.currentBidiState_ = terminal_.options_.initialBidiState;
    bidiStateChanged(allBidiStateProperties());
    terminal_.bidiArrowKeySwap_ = terminal_.options_.initialBidiArrowKeySwap;
    terminal_.savedBidiPrivateModes_.clear();
}

} // namespace brisel
