// Routing of controls, ESC, CSI and OSC sequences to the handler families. A CSI final byte
// reaches its function only with the intermediates that function has: echoed keys (CSI 3 ~)
// and private forms (CSI ? 1;1;0 S) must not become screen edits.
#include <array>
#include <string_view>

#include "handlers/handler_support.h"
#include "handlers/osc_text.h"
#include "terminal/debug_lines.h"
#include "terminal/terminal_dispatch.h"

namespace brisel {
namespace {

// A view of the same bytes, not a copy: it is valid no longer than the sequence it came from.
std::string_view text(ByteSpan bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

} // namespace

void TerminalDispatch::execute(std::uint8_t code) {
    // Reset ahead of the switch, so the hint is dropped also for codes that merely reach the
    // fallback.
    terminal_.printHint = Terminal::PrintHint::unknown;
    switch (code) {
    case 0x07:
        if (auto d = terminal_.delegate()) {
            d->ringBell(terminal_);
        }
        break;
    case 0x08:
        backspace();
        break;
    case 0x09:
        horizontalTab();
        break;
    // Line feed, vertical tab and form feed all act as a line feed.
    case 0x0A:
    case 0x0B:
    case 0x0C:
        lineFeed();
        break;
    case 0x0D:
        carriageReturn();
        break;
    // SO and SI switch between character sets G1 and G0.
    case 0x0E:
        setGLevel(1);
        break;
    case 0x0F:
        setGLevel(0);
        break;
    // The 8-bit forms of ESC D, ESC E and ESC H, handled by the same functions.
    case 0x84:
        index();
        break;
    case 0x85:
        nextLine();
        break;
    case 0x88:
        setTabStopAtCursor();
        break;
    default:
        if (terminal_.parser_.executeHandlerFallback) {
            terminal_.parser_.executeHandlerFallback();
        }
        break;
    }
}

// A recognised sequence returns from inside the switch; a `break` means "not known" and leads to
// the fallback at the end. A new case must therefore return, or the fallback would run as well.
void TerminalDispatch::dispatchEsc(ByteSpan collect, std::uint8_t f) {
    terminal_.printHint = Terminal::PrintHint::unknown;
    if (collect.empty()) {
        switch (f) {
        case '6':
            backOrForwardIndex(IndexDirection::back);
            return;
        case '7':
            saveCursor({});
            return;
        case '8':
            restoreCursor({});
            return;
        case '9':
            backOrForwardIndex(IndexDirection::forward);
            return;
        case '=':
            terminal_.applicationKeypad_ = true;
            return;
        case '>':
            terminal_.applicationKeypad_ = false;
            return;
        case 'D':
            index();
            return;
        case 'E':
            nextLine();
            return;
        case 'H':
            setTabStopAtCursor();
            return;
        case 'M':
            reverseIndex();
            return;
        // The string terminator arriving by itself: it is consumed here so that it does not reach
        // the fallback.
        case '\\':
            return;
        case 'c':
            // The parser goes back to its initial state before the terminal is reset.
            terminal_.parser_.reset();
            fullReset();
            return;
        // The locking shifts for the left and the right half of the code table are treated alike,
        // here and for G3 below.
        case 'n':
        case '}':
            setGLevel(2);
            return;
        case 'o':
        case '|':
            setGLevel(3);
            return;
        case '~':
            setGLevel(1);
            return;
        default:
            break;
        }
    } else if (collect.size() == 1) {
        const std::uint8_t i = collect[0];
        switch (i) {
        case ' ':
            if (f == 'F' || f == 'G') {
                // 'G' asks for replies with 8-bit controls, 'F' for the 7-bit form.
                terminal_.cc_.send8bit = f == 'G';
                return;
            }
            break;
        case '#':
            switch (f) {
            case '3':
                setLineRenderMode(RenderLineMode::doubledTop);
                return;
            case '4':
                setLineRenderMode(RenderLineMode::doubledDown);
                return;
            case '5':
                setLineRenderMode(RenderLineMode::single);
                return;
            case '6':
                setLineRenderMode(RenderLineMode::doubleWidth);
                return;
            case '8':
                screenAlignmentPattern();
                return;
            default:
                break;
            }
            break;
        case '%':
            // Both the switch to UTF-8 and the switch back to the default set select G0 and remove
            // its charset.
            if (f == 'G' || f == '@') {
                setGLevel(0);
                setGCharset(0, nullptr);
                return;
            }
            break;
        case '(':
        case ')':
        case '*':
        case '+':
        case '-':
        case '.':
        case '/':
            // The intermediate names the slot and the final byte the set. An unknown set leaves
            // the slot as it was and goes to the fallback.
            if (CharSets::find(f) != nullptr) {
                designateCharset(i, f);
                return;
            }
            break;
        default:
            break;
        }
    }
    // Also the way out for sequences with two or more intermediates, which no branch above takes.
    if (terminal_.parser_.escHandlerFallback) {
        terminal_.parser_.escHandlerFallback(collect, f);
    }
}

// The plain forms go by a table, each a tail call: the switch of dispatchCsiRest saves and
// restores a frame's worth of registers for every sequence.
void TerminalDispatch::dispatchCsi(const CsiSequence& s) {
    TerminalDispatch::printStateReset();
    // The plain forms (no intermediates) whose handler takes the parameters alone, by final
    // byte; dispatchCsiRest sees only the rest. Plain functions, each a jump to its handler:
    // a pointer to member costs a test and an adjustment of `this` at every call.
    using PlainHandler = void (*)(TerminalDispatch&, const Params&);
    // One slot for each final byte from 0x40 to 0x7E, built at compile time. A slot left null
    // sends its sequence on to dispatchCsiRest.
    static constexpr std::array<PlainHandler, 0x3F> plainHandlers = [] {
        std::array<PlainHandler, 0x3F> table{};
        const auto set = [&table](char finalByte, PlainHandler handler) {
            // 'A' is 0x41 and lands in slot 1. Final bytes below '@' have no slot and must not be
            // registered here.
            table[static_cast<std::size_t>(finalByte - 0x40)] = handler;
        };
        set('@', [](TerminalDispatch& d, const Params& p) { d.insertChars(countParam(p)); });
        set('A', [](TerminalDispatch& d, const Params& p) { d.cursorUp(countParam(p)); });
        set('B', [](TerminalDispatch& d, const Params& p) { d.cursorDown(countParam(p)); });
        set('C', [](TerminalDispatch& d, const Params& p) { d.cursorForward(countParam(p)); });
        set('D', [](TerminalDispatch& d, const Params& p) { d.cursorBackward(countParam(p)); });
        set('E', [](TerminalDispatch& d, const Params& p) { d.cursorNextLine(countParam(p)); });
        set('F',
            [](TerminalDispatch& d, const Params& p) { d.cursorPrecedingLine(countParam(p)); });
        set('G', [](TerminalDispatch& d, const Params& p) { d.cursorCharAbsolute(countParam(p)); });
        set('H', [](TerminalDispatch& d, const Params& p) {
            // The row comes first in the sequence, then the column.
            d.cursorPosition(countParam(p, 0), countParam(p, 1));
        });
        set('I', [](TerminalDispatch& d, const Params& p) { d.cursorForwardTab(countParam(p)); });
        set('J', [](TerminalDispatch& d, const Params& p) { d.eraseInDisplay(p[0]); });
        set('K', [](TerminalDispatch& d, const Params& p) { d.eraseInLine(p[0]); });
        set('L', [](TerminalDispatch& d, const Params& p) { d.insertLines(countParam(p)); });
        set('M', [](TerminalDispatch& d, const Params& p) { d.deleteLines(countParam(p)); });
        set('P', [](TerminalDispatch& d, const Params& p) { d.deleteChars(countParam(p)); });
        set('S', [](TerminalDispatch& d, const Params& p) { d.scrollUpLines(countParam(p)); });
        set('T', [](TerminalDispatch& d, const Params& p) { d.scrollDownLines(countParam(p)); });
        set('X', [](TerminalDispatch& d, const Params& p) { d.eraseChars(countParam(p)); });
        set('Z', [](TerminalDispatch& d, const Params& p) { d.cursorBackwardTab(countParam(p)); });
        set('`', [](TerminalDispatch& d, const Params& p) { d.charPosAbsolute(countParam(p)); });
        set('a', [](TerminalDispatch& d, const Params& p) { d.hPositionRelative(countParam(p)); });
        set('b', [](TerminalDispatch& d, const Params& p) {
            d.repeatPrecedingCharacter(countParam(p));
        });
        set('d', [](TerminalDispatch& d, const Params& p) { d.linePosAbsolute(countParam(p)); });
        set('e', [](TerminalDispatch& d, const Params& p) { d.vPositionRelative(countParam(p)); });
        set('f', [](TerminalDispatch& d, const Params& p) {
            d.hvPosition(countParam(p, 0), countParam(p, 1));
        });
        set('g', [](TerminalDispatch& d, const Params& p) { d.tabClear(p[0]); });
        return table;
    }();
    if (s.collect.empty()) {
        // A final byte below 0x40 wraps round to a huge index and fails the size test, so one
        // comparison covers both ends of the table.
        const std::size_t index = static_cast<std::size_t>(s.finalByte) - 0x40;
        if (index < plainHandlers.size() && plainHandlers[index] != nullptr) {
            plainHandlers[index](*this, s.params);
            return;
        }
    }
    // SGR has no table slot because it needs the separators as well as the parameters.
    if (s.finalByte == 'm') {
        dispatchSgr(s);
        return;
    }
    dispatchCsiRest(s);
}

// Out of line, like dispatchCsiRest: the attribute list built here would give dispatchCsi a
// frame to set up for every sequence.
[[gnu::noinline]] void TerminalDispatch::dispatchSgr(const CsiSequence& s) {
    // With intermediates, 'm' is a different function, such as CSI > 4;2 m for the keyboard. It is
    // dropped without the fallback, so that its numbers are not read as colours.
    if (s.collect.empty()) {
        selectGraphicRendition(SgrAttributes(s.params, s.separators));
    }
}

void TerminalDispatch::dispatchCsiRest(const CsiSequence& s) {
    const Params& p = s.params;
    // Holds every intermediate and prefix byte in the order received, and the cases compare it as
    // a whole: "?$" does not match "$".
    const std::string_view c = text(s.collect);
    const bool plain = c.empty();
    // Hands the sequence to the parser's fallback if one is installed; otherwise it is ignored.
    // Cases that log an unsupported form themselves do not call it.
    auto unknown = [&] {
        if (terminal_.parser_.csiHandlerFallback) {
            terminal_.parser_.csiHandlerFallback(p, s.collect, s.finalByte);
        }
    };
    switch (s.finalByte) {
    case 'J':
        // DECSED: without protected cells the selective form erases like the plain one.
        c == "?" ? eraseInDisplay(p[0]) : unknown();
        return;
    case 'K':
        c == "?" ? eraseInLine(p[0]) : unknown();
        return;
    case 'S':
        c == " " ? selectPresentationDirections(p[0]) : unknown();
        return;
    case 'T':
        // With '>' this resets title modes; the same prefix on 't' sets them, and the last
        // argument tells the two apart.
        c == ">" ? setTitleModes(TitleModes::from(p), false) : unknown();
        return;
    case 'c':
        // A request carries no parameter or a 0. Anything larger is logged and not answered, and a
        // prefix other than '>' gets neither an answer nor the fallback.
        if (p[0] > 0) {
            terminal_.logInfo("SendDeviceAttributes got " + bracketedList(p) + " and " +
                              std::string(c));
        } else if (plain || c == ">") {
            sendDeviceAttributes(plain ? DeviceAttributesRequest::primary
                                       : DeviceAttributesRequest::secondary);
        }
        return;
    case 'h':
    case 'l': {
        // SM and RM: every parameter is a mode.
        const bool on = s.finalByte == 'h';
        // Modes are applied one by one in the order sent, so a later one sees the effect of the
        // earlier ones. Forms with other intermediates are dropped without the fallback.
        for (const std::int64_t mode : p) {
            if (plain) {
                setAnsiMode(mode, on);
            } else if (c == "?") {
                setPrivateMode(mode, on);
            }
        }
        return;
    }
    case 'k':
        c == " " ? selectCharacterPath(p[0]) : unknown();
        return;
    case 'n':
        if (plain) {
            deviceStatusReport(p[0]);
        } else if (c == "?") {
            // The second parameter is optional and reads as 0 when missing.
            privateStatusReport(p[0], p.size() > 1 ? p[1] : 0);
        }
        return;
    case 'p':
        if (c == "!") {
            softReset();
        } else if (c == "\"") {
            // Passes on whether a second parameter was sent at all, so the handler can tell a
            // missing one from a 0.
            setConformanceLevel(p[0], p.size() > 1 ? std::optional(p[1]) : std::nullopt);
        } else if (c == "?$") {
            requestMode(p[0], Terminal::ModeKind::decPrivate);
        } else if (c == "$") {
            requestMode(p[0], Terminal::ModeKind::ansi);
        } else {
            std::string codes;
            for (const std::uint8_t byte : s.collect) {
                // Bytes are logged as decimal numbers run together: '>' and '$' appear as 6236.
                codes += std::to_string(byte);
            }
            terminal_.logInfo("Unhandled CSI " + codes + " with pars=" + bracketedList(p));
        }
        return;
    case 'q':
        if (c == " ") {
            setCursorStyle(p[0]);
        } else if (c == ">") {
            // Only a single 0 asks for the version; with other parameters the request is dropped.
            if (p.size() == 1 && p[0] == 0) {
                reportVersion();
            }
        } else {
            unknown();
        }
        return;
    case 'r':
        if (plain) {
            // A missing bottom margin is passed as 0.
            setTopBottomMargins(countParam(p, 0), p.size() > 1 ? param(p, 1) : 0);
        } else if (c == "?") {
            restoreBidiPrivateModes(BidiPrivateModes::from(p));
        } else {
            unknown();
        }
        return;
    case 's':
        if (plain) {
            // The plain form has two meanings: with margin mode on it sets the left and right
            // margins, otherwise it saves the cursor. The mode has to be tested at the time of the
            // sequence.
            if (terminal_.printModes_.marginMode) {
                setLeftRightMargins(param(p, 0),
                                    p.size() > 1 ? std::optional(param(p, 1)) : std::nullopt);
            } else {
                saveCursor(s.collect);
            }
        } else if (c == ">") {
            // 1 sets, 0 clears, other values leave the capture as it is.
            terminal_.mouseShiftCapture_ = p[0] == 1 || (p[0] != 0 && terminal_.mouseShiftCapture_);
        } else if (c == "?") {
            saveBidiPrivateModes(BidiPrivateModes::from(p));
        } else {
            unknown();
        }
        return;
    case 't':
        if (c == ">") {
            setTitleModes(TitleModes::from(p), true);
        } else if (!plain) {
            // Caught before the window operations, which are defined here for the plain form
            // alone: a prefixed sequence must not resize or move the window.
            terminal_.logInfo("Unhandled csiT " + bracketedList(s.collect));
        } else if (const WindowOperation operation = WindowOperation::from(p);
                   operation.kind != WindowOperation::Kind::unknown) {
            windowOperation(operation);
        } else if (terminal_.delegate() != nullptr) {
            terminal_.logInfo("Unhandled Window command: " + bracketedList(p));
        }
        return;
    case 'u':
        if (plain) {
            // Without a prefix this restores the cursor. The keyboard protocol shares the final
            // byte and is told apart by its single prefix; any other prefix yields no request and
            // goes to the fallback.
            restoreCursor(s.collect);
        } else if (const auto request = KeyboardFlagsRequest::from(p, s.collect)) {
            keyboardFlagsControl(*request);
        } else {
            unknown();
        }
        return;
    case 'v':
        c == "$" ? copyRectangularArea(RectangleCopy::from(p)) : unknown();
        return;
    case 'x':
        if (c == "$") {
            // The fill character comes first, so the area starts at parameter 1; the erase
            // functions below take theirs from 0.
            fillRectangularArea(p[0], RectangleArea::at(p, 1));
        } else {
            terminal_.logInfo("Not implemented CSI x with collect: collect=" +
                              bracketedList(s.collect) + " and par=" + bracketedList(p));
        }
        return;
    case 'y':
        c == "*" ? requestChecksumRectangularArea(ChecksumRequest::from(p)) : unknown();
        return;
    case 'z':
        if (c == "$") {
            eraseRectangularArea(RectangleArea::at(p, 0));
        } else if (c == "'") {
            writeDebugLine("TODO: Enable Locator Reporting (DECELR)");
        } else {
            unknown();
        }
        return;
    case '{':
        if (c == "$") {
            selectiveEraseRectangularArea(RectangleArea::at(p, 0));
        } else {
            terminal_.logInfo("CSI # { not implemented - XTPUSHSGR with " + bracketedList(p));
        }
        return;
    case '}':
        if (c == "'") {
            // Needs the apostrophe: a plain CSI } is logged and inserts nothing.
            insertColumns(countParam(p));
        } else {
            terminal_.logInfo("CSI # } not implemented- XTPOPSGR with " + bracketedList(p));
        }
        return;
    case '~':
        // A plain CSI 3 ~, which is what an echoed Delete key looks like, goes to the fallback and
        // deletes no columns.
        c == "'" ? deleteColumns(countParam(p)) : unknown();
        return;
    default:
        unknown();
        return;
    }
}

void TerminalDispatch::dispatchOsc(std::int64_t code, ByteSpan payload) {
    terminal_.printHint = Terminal::PrintHint::unknown;
    switch (code) {
    case 0:
    case 1:
    case 2: {
        // Titles must be valid UTF-8; anything else clears them.
        std::string title(text(payload));
        // An empty title is still stored, so a malformed one replaces the previous title instead
        // of leaving it in place.
        if (!osc::isUtf8(title)) {
            title.clear();
        }
        code == 1 ? terminal_.storeIconTitle(title) : terminal_.storeTitle(title);
        return;
    }
    default:
        // A false result means the code was not taken, and the fallback gets it with its payload
        // unchanged.
        if (dispatchOperatingSystemCommand(code, payload)) {
            return;
        }
        if (terminal_.parser_.oscHandlerFallback) {
            terminal_.parser_.oscHandlerFallback(code, payload);
        }
        return;
    }
}

} // namespace brisel
