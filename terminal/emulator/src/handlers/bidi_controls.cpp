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
    currentBidiState.supportMode = mode;
    bidiStateChanged({BidiStateProperty::supportMode});
}

void Terminal::selectPresentationDirections(const Params& p) {
    switch (p.empty() ? 0 : p[0]) {
    case 0:
        currentBidiState.fallbackDirection = BidiDirection::leftToRight;
        break;
    case 3:
        currentBidiState.fallbackDirection = BidiDirection::rightToLeft;
        break;
    default:
        return;
    }
    bidiStateChanged({BidiStateProperty::fallbackDirection});
}

void Terminal::selectCharacterPath(const Params& p) {
    switch (p.empty() ? 0 : p[0]) {
    case 0:
        currentBidiState.fallbackDirection = options.initialBidiState.fallbackDirection;
        break;
    case 1:
        currentBidiState.fallbackDirection = BidiDirection::leftToRight;
        break;
    case 2:
        currentBidiState.fallbackDirection = BidiDirection::rightToLeft;
        break;
    default:
        return;
    }
    bidiStateChanged({BidiStateProperty::fallbackDirection});
}

void Terminal::bidiStateChanged(const BidiStateProperties& changed) {
    normalBuffer->defaultBidiState = currentBidiState;
    altBuffer->defaultBidiState = currentBidiState;
    applyBidiStateToCursorParagraph(changed);
    markScreenDirty();
}

void Terminal::applyBidiStateToCursorParagraph(const BidiStateProperties& changed) {
    Buffer& b = *buffer;
    std::int64_t index = b._yBase + b._y;
    if (b._x != 0 || index < 0 || index >= b._lines.count() || b.lineAt(index).isWrapped()) {
        return;
    }
    BidiPresentationState state = b.lineAt(index).bidiState();
    for (const BidiStateProperty property : changed) {
        switch (property) {
        case BidiStateProperty::supportMode:
            state.supportMode = currentBidiState.supportMode;
            break;
        case BidiStateProperty::autodetectDirection:
            state.autodetectDirection = currentBidiState.autodetectDirection;
            break;
        case BidiStateProperty::fallbackDirection:
            state.fallbackDirection = currentBidiState.fallbackDirection;
            break;
        case BidiStateProperty::boxMirroring:
            state.boxMirroring = currentBidiState.boxMirroring;
            break;
        }
    }
    do {
        b.lineAt(index).setBidiState(state);
        ++index;
    } while (index < b._lines.count() && b.lineAt(index).isWrapped());
}

void Terminal::resetBidiState() {
    currentBidiState = options.initialBidiState;
    bidiStateChanged(allBidiStateProperties());
    bidiArrowKeySwap = options.initialBidiArrowKeySwap;
    savedBidiPrivateModes.clear();
}

} // namespace brisel
