// The private modes of mouse tracking and its encodings, focus reporting, reverse video and the
// bidi flags, and the sending of the mouse reports the view asks for (encoded in input/).
#include "input/mouse_encoder.h"
#include "terminal/debug_lines.h"
#include "terminal/terminal_dispatch.h"

namespace brisel {

// Returning from a case ends the mode quietly, while a break falls through to the shared log line
// at the end. A new mode must therefore return, or it is logged as unhandled even though it took
// effect.
void TerminalDispatch::setReportingPrivateMode(std::int64_t mode, bool on) {
    switch (mode) {
    case 2:
        if (!on) {
            terminal_.logInfo("Unhandled DEC Private Mode Reset (DECRST) with " +
                              std::to_string(mode));
            return;
        }
        // The sets are emptied first and the current level is then applied again, so the level
        // itself keeps its number.
        terminal_.gCharsets_ = {};
        setGLevel(terminal_.gLevel_);
        return;
    case 5:
        // Setting the value it already has neither redraws nor notifies. The delegate gets no
        // index here, unlike the change of a single palette entry.
        if (terminal_.reverseColors_ != on) {
            terminal_.reverseColors_ = on;
            terminal_.markScreenDirty();
            if (auto d = terminal_.delegate()) {
                d->paletteChanged(terminal_, std::nullopt);
            }
        }
        return;
    case 9:
        // Modes 9, 1000, 1002 and 1003 share one setting, so the last one set wins and resetting
        // any of them asks for off. Setting 1000, then 1003, then resetting 1000 ends with
        // tracking off.
        terminal_.setMouseMode(on ? MouseMode::x10 : MouseMode::off);
        return;
    case 1000:
        terminal_.setMouseMode(on ? MouseMode::vt200 : MouseMode::off);
        return;
    case 1002:
        terminal_.setMouseMode(on ? MouseMode::buttonEventTracking : MouseMode::off);
        return;
    case 1003:
        terminal_.setMouseMode(on ? MouseMode::anyEvent : MouseMode::off);
        return;
    case 1004:
        // The flag is stored before the report goes out. Setting the mode again while it is on
        // sends another report.
        terminal_.sendFocus_ = on;
        if (on) {
            terminal_.sendFocusReport();
        }
        return;
    case 1005:
        // The encodings also share one field: after 1006 is set, resetting 1005 still returns to
        // x10.
        terminal_.mouseProtocol_ = on ? MouseProtocolEncoding::utf8 : MouseProtocolEncoding::x10;
        return;
    case 1006:
        terminal_.mouseProtocol_ = on ? MouseProtocolEncoding::sgr : MouseProtocolEncoding::x10;
        return;
    case 1015:
        terminal_.mouseProtocol_ = on ? MouseProtocolEncoding::urxvt : MouseProtocolEncoding::x10;
        return;
    case 1016:
        terminal_.mouseProtocol_ =
            on ? MouseProtocolEncoding::sgrPixel : MouseProtocolEncoding::x10;
        return;
    case 1007:
        terminal_.alternateScrollMode_ = on;
        return;
    case 1243:
        terminal_.bidiArrowKeySwap_ = on;
        return;
    // The conditional yields the chosen field itself, so one assignment serves both modes. The
    // change is announced even when the value stays the same.
    case 2500:
    case 2501:
        (mode == 2500 ? terminal_.currentBidiState_.boxMirroring
                      : terminal_.currentBidiState_.autodetectDirection) = on;
        bidiStateChanged({mode == 2500 ? Terminal::BidiStateProperty::boxMirroring
                                       : Terminal::BidiStateProperty::autodetectDirection});
        return;
    case 95:
    case 1034:
        return;
    // Only setting 41 is logged and only resetting 63 is; the opposite direction of each is
    // accepted without a word.
    case 41:
        if (!on) {
            return;
        }
        break;
    case 63:
        if (on) {
            return;
        }
        break;
    default:
        break;
    }
    terminal_.logInfo(std::string(on ? "Unhandled DEC Private Mode Set (DECSET) with "
                                     : "Unhandled DEC Private Mode Reset (DECRST) with ") +
                      std::to_string(mode));
}

// Holds one value per mode, so a second save overwrites the first. Modes other than these three
// are ignored.
void TerminalDispatch::saveBidiPrivateModes(const Params& p) {
    for (const auto mode : p) {
        if (mode == 1243) {
            terminal_.savedBidiPrivateModes_[mode] = terminal_.bidiArrowKeySwap_;
        } else if (mode == 2500) {
            terminal_.savedBidiPrivateModes_[mode] = terminal_.currentBidiState_.boxMirroring;
        } else if (mode == 2501) {
            terminal_.savedBidiPrivateModes_[mode] =
                terminal_.currentBidiState_.autodetectDirection;
        }
    }
}

// A mode without a saved value keeps its current one. Entries stay in the map after a restore, so
// the same save can be restored repeatedly.
void TerminalDispatch::restoreBidiPrivateModes(const Params& p) {
    Terminal::BidiStateProperties restored;
    for (const auto mode : p) {
        const auto saved = terminal_.savedBidiPrivateModes_.find(mode);
        if (saved == terminal_.savedBidiPrivateModes_.end()) {
            continue;
        }
        // The other branch takes any remaining key for 2500 or 2501, so a mode added to the save
        // needs its own branch here.
        if (mode == 1243) {
            terminal_.bidiArrowKeySwap_ = saved->second;
        } else {
            (mode == 2500 ? terminal_.currentBidiState_.boxMirroring
                          : terminal_.currentBidiState_.autodetectDirection) = saved->second;
            restored.insert(mode == 2500 ? Terminal::BidiStateProperty::boxMirroring
                                         : Terminal::BidiStateProperty::autodetectDirection);
        }
    }
    // Both flags restored together cause one notification, and restoring 1243 alone causes none.
    if (!restored.empty()) {
        bidiStateChanged(restored);
    }
}

void Terminal::sendMouseEvent(int buttonFlags, int x, int y, int pixelX, int pixelY) {
    emitReply({introducerBytes(ControlIntroducer::csi, cc_.send8bit),
               input::encodeMouseReport(mouseProtocol_, buttonFlags, x, y, pixelX, pixelY)});
}

// The cell position doubles as the pixel position.
void Terminal::sendEvent(int buttonFlags, int x, int y) {
    sendMouseEvent(buttonFlags, x, y, x, y);
}

// Motion is marked by adding 32, so button flags 0 become 32. The caller must not have included
// the 32 already, since adding it twice would carry into the next bit.
void Terminal::sendMotion(int buttonFlags, int x, int y, int pixelX, int pixelY) {
    sendMouseEvent(buttonFlags + 32, x, y, pixelX, pixelY);
}

// The span points into the caller's string, so it is valid only for the duration of the call.
// Without a delegate the text is dropped.
void Terminal::sendResponse(const std::string& text) {
    if (auto d = delegate()) {
        d->sendReply(*this,
                     ByteSpan(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    }
}

} // namespace brisel
