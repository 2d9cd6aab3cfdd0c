// The private modes of mouse tracking and its encodings, focus reporting, reverse video and the
// bidi flags, and the encoder of the mouse reports the view asks for.
#include <terminal/emulator/terminal.h>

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

Bytes Terminal::encodeMouseValueUtf8(int value) {
    if (value <= 126) {
        return {static_cast<std::uint8_t>(value)};
    }
    if (value == 2047) {
        return {0};
    }
    if (value > 2047) {
        return {0xDF, 0xBF};
    }
    return {static_cast<std::uint8_t>(0xC0 | (value >> 6)),
            static_cast<std::uint8_t>(0x80 | (value & 63))};
}

void Terminal::sendMouseEvent(int buttonFlags, int x, int y, int pixelX, int pixelY) {
    const bool release = (buttonFlags & 35) == 3;
    const int b = release ? buttonFlags & ~35 : buttonFlags;
    const Bytes csi = introducerBytes(ControlIntroducer::csi, cc_.send8bit);
    auto clampByte = [](int v) { return static_cast<std::uint8_t>(std::clamp(v, 0, 255)); };
    switch (mouseProtocol_) {
    case MouseProtocolEncoding::x10:
        emitReply({csi, std::uint8_t('M'), clampByte(buttonFlags + 32), clampByte(x + 33),
                   clampByte(y + 33)});
        return;
    case MouseProtocolEncoding::utf8:
        emitReply({csi, std::uint8_t('M'), encodeMouseValueUtf8(buttonFlags + 32),
                   encodeMouseValueUtf8(x + 33), encodeMouseValueUtf8(y + 33)});
        return;
    case MouseProtocolEncoding::sgr:
        emitReply({csi, "<" + std::to_string(b) + ";" + std::to_string(x + 1) + ";" +
                            std::to_string(y + 1) + (release ? "m" : "M")});
        return;
    case MouseProtocolEncoding::urxvt:
        emitReply({csi, std::to_string(buttonFlags + 32) + ";" + std::to_string(x + 1) + ";" +
                            std::to_string(y + 1) + "M"});
        return;
    case MouseProtocolEncoding::sgrPixel:
        emitReply({csi, "<" + std::to_string(b) + ";" + std::to_string(pixelX) + ";" +
                            std::to_string(pixelY) + (release ? "m" : "M")});
        return;
    }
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
