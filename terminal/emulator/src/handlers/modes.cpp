// The modes and reports that the core itself needs (insert, new-line, origin, wrap, margins,
// screens, synchronized output; device attributes and cursor reports). The remaining modes and
// reports belong to the mode and report families.
#include <string_view>

#include <terminal/emulator/terminal.h>

#include "handlers/handler_support.h"
#include "terminal/debug_lines.h"

namespace brisel {
namespace {
std::string_view text(ByteSpan bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}
} // namespace

void Terminal::setAnsiMode(std::int64_t mode, bool on) {
    switch (mode) {
    case 4:
        printModes_.insertMode = on;
        break;
    case 8:
        setBidiSupportMode(on ? BidiSupportMode::implicit : BidiSupportMode::explicit_);
        break;
    case 20:
        lineFeedMode_ = on;
        break;
    default:
        break;
    }
}

void Terminal::setPrivateMode(std::int64_t mode, bool on) {
    switch (mode) {
    case 1:
        applicationCursor_ = on;
        break;
    case 3:
        // DECCOLM, allowed by mode 40: a new width and a cleared screen. The reset keeps the
        // permission itself, or a program could switch the width only once.
        if (allow80To132_) {
            const bool hidden = cursorHidden_;
            resize(on ? 132 : 80, rows_);
            if (auto d = delegate()) {
                d->terminalResized(*this);
            }
            fullReset();
            cursorHidden_ = hidden;
            allow80To132_ = true;
        }
        break;
    case 4:
        smoothScroll_ = on;
        break;
    case 40:
        allow80To132_ = on;
        break;
    case 6:
        originMode_ = on;
        break;
    case 7:
        printModes_.wraparound = on;
        break;
    case 12:
        cursorBlink_ = on;
        break;
    case 25:
        on ? setCursorShown() : setCursorHidden();
        break;
    case 45:
        reverseWraparound_ = on && printModes_.wraparound;
        break;
    case 66:
        applicationKeypad_ = on;
        break;
    case 69:
        printModes_.marginMode = on;
        break;
    case 47:
    case 1047:
    case 1049:
        if (on) {
            if (mode == 1049) {
                saveCursor({});
            }
            activateAltBuffer();
        } else {
            activateNormalBuffer(mode == 47 ? ClearAlt::no : ClearAlt::yes);
            if (mode == 1049) {
                restoreCursor({});
            }
        }
        markRowDirty(0);
        markRowDirty(rows_ - 1);
        setCursorShown();
        if (auto d = delegate()) {
            d->activeBufferChanged(*this);
        }
        break;
    case 1048:
        on ? saveCursor({}) : restoreCursor({});
        break;
    case 2004:
        bracketedPasteMode_ = on;
        break;
    case 2026:
        on ? beginSynchronizedOutput() : endSynchronizedOutput();
        break;
    default:
        setReportingPrivateMode(mode, on);
        break;
    }
}

void Terminal::setMode(const Params& p, ByteSpan collect) {
    const std::string_view c = text(collect);
    for (const auto mode : p) {
        if (c.empty()) {
            setAnsiMode(mode, true);
        } else if (c == "?") {
            setPrivateMode(mode, true);
        }
    }
}

void Terminal::resetMode(const Params& p, ByteSpan collect) {
    const std::string_view c = text(collect);
    for (const auto mode : p) {
        if (c.empty()) {
            setAnsiMode(mode, false);
        } else if (c == "?") {
            setPrivateMode(mode, false);
        }
    }
}

void Terminal::sendDeviceAttributes(const Params& p, ByteSpan collect) {
    const std::string_view c = text(collect);
    if (p[0] > 0) {
        logInfo("SendDeviceAttributes got " + bracketedList(p) + " and " + std::string(c));
        return;
    }
    const Bytes csi = introducerBytes(ControlIntroducer::csi, cc_.send8bit);
    if (c == ">") {
        emitReply({csi, std::string(">65;20;1c")});
        return;
    }
    if (!c.empty()) {
        return;
    }
    const std::string_view name = options_.termName;
    if (name.starts_with("xterm")) {
        emitReply({csi, std::string(options_.enableSixelReported ? "?65;4;1;2;6;21;22;17;28c"
                                                                 : "?65;1;2;6;21;22;17;28c")});
    } else if (name.starts_with("screen") || name.starts_with("rxvt-unicode")) {
        emitReply({csi, std::string("?1;2c")});
    } else if (name.starts_with("linux")) {
        emitReply({csi, std::string("?6c")});
    }
}

void Terminal::deviceStatusReport(const Params& p, ByteSpan collect) {
    const std::string_view c = text(collect);
    if (c.empty()) {
        if (p[0] == 5) {
            emitReply({introducerBytes(ControlIntroducer::csi, cc_.send8bit), std::string("0n")});
        } else if (p[0] == 6) {
            reportCursorPosition(CursorReport::plain);
        }
    } else if (c == "?") {
        privateStatusReport(p);
    }
}

} // namespace brisel
