// The modes and reports that the core itself needs (insert, new-line, origin, wrap, margins,
// screens, synchronized output; device attributes and cursor reports). The remaining modes and
// reports belong to the mode and report families.
#include <string_view>

#include "handlers/handler_support.h"
#include "terminal/debug_lines.h"
#include "terminal/terminal_dispatch.h"

namespace brisel {
namespace {
// A view, not a copy: it is valid only as long as the bytes are.
std::string_view text(ByteSpan bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}
} // namespace

void TerminalDispatch::setAnsiMode(std::int64_t mode, bool on) {
    switch (mode) {
    case 4:
        terminal_.printModes_.insertMode = on;
        break;
    case 8:
        setBidiSupportMode(on ? BidiSupportMode::implicit : BidiSupportMode::explicit_);
        break;
    case 20:
        terminal_.lineFeedMode_ = on;
        break;
    default:
        break;
    }
}

void TerminalDispatch::setPrivateMode(std::int64_t mode, bool on) {
    switch (mode) {
    case 1:
        terminal_.applicationCursor_ = on;
        break;
    case 3:
        // DECCOLM, allowed by mode 40: a new width and a cleared screen. The reset keeps the
        // permission itself, or a program could switch the width only once.
        if (terminal_.allow80To132_) {
            // The visibility is carried across fullReset and put back as a plain flag, without the
            // delegate call that setCursorHidden makes.
            const bool hidden = terminal_.cursorHidden_;
            // The resize comes before the reset, so the screen is reset at its new width; the row
            // count stays as it was.
            terminal_.resize(on ? 132 : 80, terminal_.rows_);
            if (auto d = terminal_.delegate()) {
                d->terminalResized(terminal_);
            }
            fullReset();
            terminal_.cursorHidden_ = hidden;
            terminal_.allow80To132_ = true;
        }
        break;
    case 4:
        terminal_.smoothScroll_ = on;
        break;
    case 40:
        terminal_.allow80To132_ = on;
        break;
    case 6:
        terminal_.originMode_ = on;
        break;
    case 7:
        terminal_.printModes_.wraparound = on;
        break;
    case 12:
        terminal_.cursorBlink_ = on;
        break;
    case 25:
        on ? terminal_.setCursorShown() : terminal_.setCursorHidden();
        break;
    case 45:
        // Takes hold only if wraparound is on at this moment; otherwise even a request to set it
        // leaves it off.
        terminal_.reverseWraparound_ = on && terminal_.printModes_.wraparound;
        break;
    case 66:
        terminal_.applicationKeypad_ = on;
        break;
    case 69:
        terminal_.printModes_.marginMode = on;
        break;
    case 47:
    case 1047:
    case 1049:
        if (on) {
            // The cursor has to be saved before the switch and restored after the switch back,
            // because the saved state belongs to the active buffer. In the other order the normal
            // screen's cursor would be looked up in the alternate buffer.
            if (mode == 1049) {
                saveCursor({});
            }
            terminal_.activateAltBuffer();
        } else {
            // Mode 47 asks for the alternate screen's contents to be kept, 1047 and 1049 for them
            // to be cleared.
            terminal_.activateNormalBuffer(mode == 47 ? ClearAlt::no : ClearAlt::yes);
            if (mode == 1049) {
                restoreCursor({});
            }
        }
        terminal_.markRowDirty(0);
        terminal_.markRowDirty(terminal_.rows_ - 1);
        // A program that hid the cursor and then switched screens gets it shown again here, in
        // both directions.
        terminal_.setCursorShown();
        if (auto d = terminal_.delegate()) {
            d->activeBufferChanged(terminal_);
        }
        break;
    case 1048:
        on ? saveCursor({}) : restoreCursor({});
        break;
    case 2004:
        terminal_.bracketedPasteMode_ = on;
        break;
    case 2026:
        on ? terminal_.beginSynchronizedOutput() : terminal_.endSynchronizedOutput();
        break;
    default:
        setReportingPrivateMode(mode, on);
        break;
    }
}

void TerminalDispatch::sendDeviceAttributes(const Params& p, ByteSpan collect) {
    const std::string_view c = text(collect);
    // p must hold at least one parameter, as p[0] is read at once. A value above 0 is logged and
    // gets no answer.
    if (p[0] > 0) {
        terminal_.logInfo("SendDeviceAttributes got " + bracketedList(p) + " and " +
                          std::string(c));
        return;
    }
    const Bytes csi = introducerBytes(ControlIntroducer::csi, terminal_.cc_.send8bit);
    // The secondary request gets the same answer whatever the terminal's name; other intermediate
    // bytes get none.
    if (c == ">") {
        terminal_.emitReply({csi, std::string(">65;20;1c")});
        return;
    }
    if (!c.empty()) {
        return;
    }
    const std::string_view name = terminal_.options_.termName;
    // Only the start of the name counts, so xterm-256color answers as xterm. A name that fits no
    // branch gets no reply.
    if (name.starts_with("xterm")) {
        terminal_.emitReply(
            {csi, std::string(terminal_.options_.enableSixelReported ? "?65;4;1;2;6;21;22;17;28c"
                                                                     : "?65;1;2;6;21;22;17;28c")});
    } else if (name.starts_with("screen") || name.starts_with("rxvt-unicode")) {
        terminal_.emitReply({csi, std::string("?1;2c")});
    } else if (name.starts_with("linux")) {
        terminal_.emitReply({csi, std::string("?6c")});
    }
}

void TerminalDispatch::deviceStatusReport(std::int64_t request) {
    // Requests other than 5 and 6 are ignored.
    if (request == 5) {
        terminal_.emitReply(
            {introducerBytes(ControlIntroducer::csi, terminal_.cc_.send8bit), std::string("0n")});
    } else if (request == 6) {
        reportCursorPosition(Terminal::CursorReport::plain);
    }
}

} // namespace brisel
