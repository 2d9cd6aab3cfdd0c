// The private modes of mouse tracking and its encodings, focus reporting, reverse video and the
// bidi flags, and the sending of the mouse reports the view asks for (encoded in input/).
#include <terminal/emulator/terminal.h>

#include "input/mouse_encoder.h"
#include "terminal/debug_lines.h"

namespace brisel {

void Terminal::setReportingPrivateMode(std::int64_t mode, bool on) {
    switch (mode) {
    case 2:
        if (!on) {
            logInfo("Unhandled DEC Private Mode Reset (DECRST) with " + std::to_string(mode));
            return;
        }
        gCharsets_ = {};
        setGLevel(gLevel_);
        return;
    case 5:
        if (reverseColors_ != on) {
            reverseColors_ = on;
            markScreenDirty();
            if (auto d = delegate()) {
                d->paletteChanged(*this, std::nullopt);
            }
        }
        return;
    case 9:
        setMouseMode(on ? MouseMode::x10 : MouseMode::off);
        return;
    case 1000:
        setMouseMode(on ? MouseMode::vt200 : MouseMode::off);
        return;
    case 1002:
        setMouseMode(on ? MouseMode::buttonEventTracking : MouseMode::off);
        return;
    case 1003:
        setMouseMode(on ? MouseMode::anyEvent : MouseMode::off);
        return;
    case 1004:
        sendFocus_ = on;
        if (on) {
            sendFocusReport();
        }
        return;
    case 1005:
        mouseProtocol_ = on ? MouseProtocolEncoding::utf8 : MouseProtocolEncoding::x10;
        return;
    case 1006:
        mouseProtocol_ = on ? MouseProtocolEncoding::sgr : MouseProtocolEncoding::x10;
        return;
    case 1015:
        mouseProtocol_ = on ? MouseProtocolEncoding::urxvt : MouseProtocolEncoding::x10;
        return;
    case 1016:
        mouseProtocol_ = on ? MouseProtocolEncoding::sgrPixel : MouseProtocolEncoding::x10;
        return;
    case 1007:
        alternateScrollMode_ = on;
        return;
    case 1243:
        bidiArrowKeySwap_ = on;
        return;
    case 2500:
    case 2501:
        (mode == 2500 ? currentBidiState_.boxMirroring : currentBidiState_.autodetectDirection) =
            on;
        bidiStateChanged({mode == 2500 ? BidiStateProperty::boxMirroring
                                       : BidiStateProperty::autodetectDirection});
        return;
    case 95:
    case 1034:
        return;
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
    logInfo(std::string(on ? "Unhandled DEC Private Mode Set (DECSET) with "
                           : "Unhandled DEC Private Mode Reset (DECRST) with ") +
            std::to_string(mode));
}

void Terminal::saveBidiPrivateModes(const Params& p) {
    for (const auto mode : p) {
        if (mode == 1243) {
            savedBidiPrivateModes_[mode] = bidiArrowKeySwap_;
        } else if (mode == 2500) {
            savedBidiPrivateModes_[mode] = currentBidiState_.boxMirroring;
        } else if (mode == 2501) {
            savedBidiPrivateModes_[mode] = currentBidiState_.autodetectDirection;
        }
    }
}

void Terminal::restoreBidiPrivateModes(const Params& p) {
    BidiStateProperties restored;
    for (const auto mode : p) {
        const auto saved = savedBidiPrivateModes_.find(mode);
        if (saved == savedBidiPrivateModes_.end()) {
            continue;
        }
        if (mode == 1243) {
            bidiArrowKeySwap_ = saved->second;
        } else {
            (mode == 2500 ? currentBidiState_.boxMirroring
                          : currentBidiState_.autodetectDirection) = saved->second;
            restored.insert(mode == 2500 ? BidiStateProperty::boxMirroring
                                         : BidiStateProperty::autodetectDirection);
        }
    }
    if (!restored.empty()) {
        bidiStateChanged(restored);
    }
}

void Terminal::sendMouseEvent(int buttonFlags, int x, int y, int pixelX, int pixelY) {
    emitReply({introducerBytes(ControlIntroducer::csi, cc_.send8bit),
               input::encodeMouseReport(mouseProtocol_, buttonFlags, x, y, pixelX, pixelY)});
}

void Terminal::sendEvent(int buttonFlags, int x, int y) {
    sendMouseEvent(buttonFlags, x, y, x, y);
}

void Terminal::sendMotion(int buttonFlags, int x, int y, int pixelX, int pixelY) {
    sendMouseEvent(buttonFlags + 32, x, y, pixelX, pixelY);
}

void Terminal::sendResponse(const std::string& text) {
    if (auto d = delegate()) {
        d->sendReply(*this,
                     ByteSpan(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    }
}

} // namespace brisel
