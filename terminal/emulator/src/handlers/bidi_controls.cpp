// The bidirectional presentation controls: BDSM (SM and RM 8), SPD, SCP, and the state that the
// soft and the full reset put back. A change reaches new lines through both screens' defaults
// and the paragraph under the cursor only when the cursor starts it, so that text already
// written keeps the presentation it was written with.
#include <terminal/emulator/terminal.h>

namespace brisel {

const Terminal::BidiStateProperties& Terminal::allBidiStateProperties() {
    static const BidiStateProperties all{
        BidiStateProperty::supportMode, BidiStateProperty::autodetectDirection,
        BidiStateProperty::fallbackDirection, BidiStateProperty::boxMirroring};
    return all;
}

void Terminal::setBidiSupportMode(BidiSupportMode mode) {
    currentBidiState_.supportMode = mode;
    bidiStateChanged({BidiStateProperty::supportMode});
}

void Terminal::selectPresentationDirections(const Params& p) {
    switch (p.empty() ? 0 : p[0]) {
    case 0:
        currentBidiState_.fallbackDirection = BidiDirection::leftToRight;
        break;
    case 3:
        currentBidiState_.fallbackDirection = BidiDirection::rightToLeft;
        break;
    default:
        return;
    }
    bidiStateChanged({BidiStateProperty::fallbackDirection});
}

void Terminal::selectCharacterPath(const Params& p) {
    switch (p.empty() ? 0 : p[0]) {
    case 0:
        currentBidiState_.fallbackDirection = options_.initialBidiState.fallbackDirection;
        break;
    case 1:
        currentBidiState_.fallbackDirection = BidiDirection::leftToRight;
        break;
    case 2:
        currentBidiState_.fallbackDirection = BidiDirection::rightToLeft;
        break;
    default:
        return;
    }
    bidiStateChanged({BidiStateProperty::fallbackDirection});
}

void Terminal::bidiStateChanged(const BidiStateProperties& changed) {
    normalBuffer_->setDefaultBidiState(currentBidiState_);
    altBuffer_->setDefaultBidiState(currentBidiState_);
    applyBidiStateToCursorParagraph(changed);
    markScreenDirty();
}

void Terminal::applyBidiStateToCursorParagraph(const BidiStateProperties& changed) {
    Buffer& b = *buffer_;
    std::int64_t index = b.yBase() + b.y();
    if (b.x() != 0 || index < 0 || index >= b.lines().count() || b.lineAt(index).isWrapped()) {
        return;
    }
    BidiPresentationState state = b.lineAt(index).bidiState();
    for (const BidiStateProperty property : changed) {
        switch (property) {
        case BidiStateProperty::supportMode:
            state.supportMode = currentBidiState_.supportMode;
            break;
        case BidiStateProperty::autodetectDirection:
            state.autodetectDirection = currentBidiState_.autodetectDirection;
            break;
        case BidiStateProperty::fallbackDirection:
            state.fallbackDirection = currentBidiState_.fallbackDirection;
            break;
        case BidiStateProperty::boxMirroring:
            state.boxMirroring = currentBidiState_.boxMirroring;
            break;
        }
    }
    do {
        b.lineAt(index).setBidiState(state);
        ++index;
    } while (index < b.lines().count() && b.lineAt(index).isWrapped());
}

void Terminal::resetBidiState() {
    currentBidiState_ = options_.initialBidiState;
    bidiStateChanged(allBidiStateProperties());
    bidiArrowKeySwap_ = options_.initialBidiArrowKeySwap;
    savedBidiPrivateModes_.clear();
}

} // namespace brisel
