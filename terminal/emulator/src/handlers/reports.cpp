// The CSI p family (soft reset, conformance level, mode reports), the private status reports
// and the version report. Every answer leaves through emitReply.
#include <terminal/emulator/brisel_build_info.h>

#include "terminal/debug_lines.h"
#include "terminal/terminal_dispatch.h"

namespace brisel {
namespace {

// The view borrows the span's bytes and copies nothing, so it is valid only while the collected
// bytes stay in place.
std::string_view collected(ByteSpan bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Mode reports use 1 for set and 2 for reset; 0 and 4 are returned directly by the callers for
// modes that have no switch here.
int setOrReset(bool on) {
    return on ? 1 : 2;
}

/// ";3n", ";9n", ";38;5;n", ";38;2;r;g;b" and their background and underline forms.
void appendColor(std::string& out, const Attribute::Color& color, int base) {
    using Case = Attribute::Color::Case;
    // base is 38 for foreground, 48 for background and 58 for underline. The first sixteen palette
    // colors have short codes for the first two, but SGR has none for underline, so base 58 goes
    // straight to the indexed form.
    const int n = color.code();
    switch (color.kind) {
    case Case::ansi256:
        if (base != 58 && n < 8) {
            // Foreground 3 gives 38 - 8 + 3 = 33, and background 3 gives 43.
            out += ";" + std::to_string(base - 8 + n);
        } else if (base != 58 && n < 16) {
            // The bright half starts at 90 or 100: foreground 9 gives 38 + 52 + 9 - 8 = 91,
            // background 9 gives 101.
            out += ";" + std::to_string(base + 52 + n - 8);
        } else {
            out += ";" + std::to_string(base) + ";5;" + std::to_string(n);
        }
        return;
    case Case::trueColor:
        out += ";" + std::to_string(base) + ";2;" + std::to_string(color.red) + ";" +
               std::to_string(color.green) + ";" + std::to_string(color.blue);
        return;
    // Nothing is appended for a default color, because the leading "0" in sgrSettingText has
    // already reset it.
    case Case::defaultColor:
    case Case::defaultInvertedColor:
        return;
    }
}

} // namespace

// Builds the parameters of an SGR sequence that recreates the attribute from scratch. It starts
// with 0 so that earlier state cannot leak in, then adds styles, foreground, background and
// underline color. Bold with palette foreground 1 gives "0;1;31m". The introducer is not part of
// the text.
std::string TerminalDispatch::sgrSettingText(const Attribute& attribute) {
    std::string out = "0";
    const CharacterStyle style = attribute.style;
    // The order of this table is the order of the output, and the loop below uses the blink entry
    // as the place to insert underline. Moving that entry moves the underline code too.
    const std::pair<CharacterStyle, const char*> flags[] = {
        {CharacterStyle::bold, ";1"},         {CharacterStyle::dim, ";2"},
        {CharacterStyle::italic, ";3"},       {CharacterStyle::blink, ";5"},
        {CharacterStyle::inverse, ";7"},      {CharacterStyle::invisible, ";8"},
        {CharacterStyle::strikethrough, ";9"}};
    for (const auto& [flag, text] : flags) {
        // This tests the table entry, not the attribute's own blink flag, so an underlined cell
        // that does not blink still gets its code.
        if (flag == CharacterStyle::blink && style.contains(CharacterStyle::underline)) {
            // Underline goes in its SGR order, before blink.
            const auto kind = attribute.underlineStyle;
            // An underline flag with style none is written as plain 4, like a single underline.
            // Other styles add the enum's number as a subparameter after a colon, so those numbers
            // are part of the reply format.
            out += kind == UnderlineStyle::none || kind == UnderlineStyle::single
                       ? ";4"
                       : ";4:" + std::to_string(static_cast<int>(kind));
        }
        if (style.contains(flag)) {
            out += text;
        }
    }
    appendColor(out, attribute.fg, 38);
    appendColor(out, attribute.bg, 48);
    if (attribute.underlineColor) {
        appendColor(out, *attribute.underlineColor, 58);
    }
    out += "m";
    return out;
}

// The collected bytes must match exactly, with the private prefix ahead of the intermediate: "?$"
// asks for a private mode, "$" for an ANSI one.
void TerminalDispatch::dispatchCsiP(const Params& p, ByteSpan collect) {
    const std::string_view c = collected(collect);
    if (c == "!") {
        softReset();
    } else if (c == "\"") {
        // A missing second parameter is passed as nullopt because it differs from 0: 0 turns 8-bit
        // controls on, while a missing one leaves them as they are.
        setConformanceLevel(p[0], p.size() > 1 ? std::optional(p[1]) : std::nullopt);
    } else if (c == "?$") {
        requestMode(p[0], Terminal::ModeKind::decPrivate);
    } else if (c == "$") {
        requestMode(p[0], Terminal::ModeKind::ansi);
    } else {
        // The bytes are logged as decimal codes with no separator, so a lone ">" appears as 62.
        std::string codes;
        for (const std::uint8_t byte : collect) {
            codes += std::to_string(byte);
        }
        terminal_.logInfo("Unhandled CSI " + codes + " with pars=" + bracketedList(p));
    }
}

// Returns the value for a private mode report: 1 set, 2 reset, 4 permanently reset, 0 not
// recognized. Most cases read live terminal state, so a new mode needs its field read here to be
// reported correctly.
int TerminalDispatch::privateModeValue(std::int64_t mode) const {
    switch (mode) {
    case 1:
        return setOrReset(terminal_.applicationCursor_);
    case 3:
        // Derived from the current width, not from a stored flag: any width other than 132 columns
        // reports reset.
        return setOrReset(terminal_.buffer_->cols() == 132);
    case 4:
        return setOrReset(terminal_.smoothScroll_);
    case 5:
        return setOrReset(terminal_.reverseColors_);
    case 6:
        return setOrReset(terminal_.originMode_);
    case 7:
        return setOrReset(terminal_.printModes_.wraparound);
    case 9:
        // The mouse tracking modes share one field, so at most one of 9, 1000, 1002 and 1003
        // reports set. The same holds for the encodings 1005, 1006, 1015 and 1016.
        return setOrReset(terminal_.mouseMode_ == MouseMode::x10);
    case 12:
        return setOrReset(terminal_.cursorBlink_);
    case 25:
        // The field stores the opposite sense, hidden, so it is negated.
        return setOrReset(!terminal_.cursorHidden_);
    case 40:
        return setOrReset(terminal_.allow80To132_);
    case 45:
        return setOrReset(terminal_.reverseWraparound_);
    case 47:
        return setOrReset(terminal_.isCurrentBufferAlternate());
    case 66:
        return setOrReset(terminal_.applicationKeypad_);
    case 69:
        return setOrReset(terminal_.printModes_.marginMode);
    case 1000:
        return setOrReset(terminal_.mouseMode_ == MouseMode::vt200);
    case 1002:
        return setOrReset(terminal_.mouseMode_ == MouseMode::buttonEventTracking);
    case 1003:
        return setOrReset(terminal_.mouseMode_ == MouseMode::anyEvent);
    case 1004:
        return setOrReset(terminal_.sendFocus_);
    case 1005:
        return setOrReset(terminal_.mouseProtocol_ == MouseProtocolEncoding::utf8);
    case 1006:
        return setOrReset(terminal_.mouseProtocol_ == MouseProtocolEncoding::sgr);
    case 1007:
        return setOrReset(terminal_.alternateScrollMode_);
    case 1015:
        return setOrReset(terminal_.mouseProtocol_ == MouseProtocolEncoding::urxvt);
    case 1016:
        return setOrReset(terminal_.mouseProtocol_ == MouseProtocolEncoding::sgrPixel);
    case 1243:
        return setOrReset(terminal_.bidiArrowKeySwap_);
    case 2004:
        return setOrReset(terminal_.bracketedPasteMode_);
    case 2026:
        return setOrReset(terminal_.synchronizedOutputActive_);
    case 2500:
        return setOrReset(terminal_.currentBidiState_.boxMirroring);
    case 2501:
        return setOrReset(terminal_.currentBidiState_.autodetectDirection);
    // From here on no state is read; these groups have fixed answers.
    case 2:
    case 8:
    case 18:
    case 19:
    case 95:
        return 1;
    case 13:
    case 14:
    case 30:
    case 41:
    case 1001:
        return 2;
    // 4 tells the program that the mode is known but cannot be turned on.
    case 10:
    case 42:
    case 44:
    case 46:
    case 67:
    case 80:
    case 1034:
        return 4;
    default:
        return 0;
    }
}

// ANSI modes are numbered apart from the private ones: 4 means insert mode here and smooth
// scrolling in privateModeValue. The return values have the same meaning in both.
int TerminalDispatch::ansiModeValue(std::int64_t mode) const {
    switch (mode) {
    case 2:
    case 3:
        return 2;
    case 4:
        return setOrReset(terminal_.printModes_.insertMode);
    case 8:
        return terminal_.currentBidiState_.supportMode == BidiSupportMode::implicit ? 1 : 2;
    case 12:
        return 1;
    case 20:
        return setOrReset(terminal_.lineFeedMode_);
    case 1:
    case 5:
    case 7:
    case 10:
    case 11:
        return 4;
    default:
        // 16 gives 4, while 21 gives 0 as an unknown mode.
        return mode >= 13 && mode <= 19 ? 4 : 0;
    }
}

// Unknown modes are answered too, with value 0, so a program waiting for the reply does not hang.
// Private mode 25 with a visible cursor gives "?25;1$y" after the introducer; ANSI mode 4 with
// insert off gives "4;2$y".
void TerminalDispatch::requestMode(std::int64_t mode, Terminal::ModeKind kind) {
    const bool isPrivate = kind == Terminal::ModeKind::decPrivate;
    const int value = isPrivate ? privateModeValue(mode) : ansiModeValue(mode);
    terminal_.emitReply({introducerBytes(ControlIntroducer::csi, terminal_.cc_.send8bit),
                         std::string(isPrivate ? "?" : "") + std::to_string(mode) + ";" +
                             std::to_string(value) + "$y"});
}

void TerminalDispatch::setConformanceLevel(std::int64_t level,
                                           std::optional<std::int64_t> controls) {
    // Level 61 forces 7-bit controls and returns before the second parameter is looked at.
    if (level == 61) {
        terminal_.conformance_ = TerminalConformance::vt100;
        terminal_.cc_.send8bit = false;
        return;
    }
    // Any level other than 61 to 64 ends up as vt500, including numbers that name no level.
    terminal_.conformance_ = level == 62   ? TerminalConformance::vt200
                             : level == 63 ? TerminalConformance::vt300
                             : level == 64 ? TerminalConformance::vt400
                                           : TerminalConformance::vt500;
    // 62;0 and 62;2 select 8-bit controls, 62;1 selects 7-bit. The flag then decides the
    // introducers of later replies, such as those of requestMode.
    if (controls) {
        terminal_.cc_.send8bit = *controls == 0 || *controls == 2;
    }
}

void TerminalDispatch::softReset() {
    resetBidiState();
    terminal_.cursorHidden_ = false;
    terminal_.originMode_ = false;
    terminal_.printModes_.insertMode = false;
    terminal_.reverseWraparound_ = false;
    terminal_.printModes_.wraparound = true;
    // Both buffers are reset, not just the visible one. Once idle, a buffer no longer passes the
    // armed check that prompt clicks depend on.
    for (Buffer* b : {terminal_.normalBuffer_.get(), terminal_.altBuffer_.get()}) {
        b->setSemanticInput(SemanticInputState::idle);
        b->setSemanticContent(SemanticContent::none());
    }
    terminal_.applicationKeypad_ = false;
    terminal_.applicationCursor_ = false;
    // The scroll region becomes the whole screen in the current buffer. Rows are zero-based and
    // the bottom is inclusive: 24 rows give 0 to 23.
    terminal_.buffer_->setScrollTop(0);
    terminal_.buffer_->setScrollBottom(static_cast<int>(terminal_.rows_ - 1));
    terminal_.curAttr_ = Attribute::defaultAttribute();
    terminal_.buffer_->resetSavedCursor();
    setGLevel(0);
    terminal_.conformance_ = TerminalConformance::vt500;
    // Both link slots are emptied before the payloads are released, so neither can keep one held
    // during that call.
    terminal_.pendingHyperlink_.reset();
    terminal_.resolvedHyperlink_.reset();
    terminal_.releaseUnheldPayloads();
    // Goes back to the host's option rather than to off, so ANSI mode 20 may report set right
    // after a soft reset.
    terminal_.lineFeedMode_ = terminal_.options_.convertEol;
    terminal_.resetPalette();
    // The host is told last, when the state above is already reset, and also when the cursor was
    // visible before.
    if (auto d = terminal_.delegate()) {
        d->cursorBecameVisible(terminal_);
    }
}

// Keeps bytes 0x20 to 0x7E. The result is placed inside a DCS string, where an escape byte would
// end the reply early. Bytes of multi-byte characters are dropped whether char is signed or not:
// they are negative or above 0x7E.
std::string Terminal::printableAscii(std::string_view text) {
    std::string out;
    for (const char c : text) {
        if (c >= 0x20 && c <= 0x7E) {
            out += c;
        }
    }
    return out;
}

// Gives "Brisel-main+1a2b3c:" for branch main and commit 1a2b3c. An empty branch, or an empty or
// "unknown" commit, is left out with its separator, down to "Brisel:".
std::string Terminal::versionText() {
    std::string version = "Brisel";
    const std::string branch = printableAscii(BriselBuildInfo::branch());
    if (!branch.empty()) {
        version += "-" + branch;
    }
    const std::string commit = printableAscii(BriselBuildInfo::shortCommit());
    if (!commit.empty() && commit != "unknown") {
        version += "+" + commit;
    }
    version += ":";
    // The limit of 256 includes the closing colon, so a longer text is cut to 255 characters and
    // the colon put back.
    if (version.size() > 256) {
        version = version.substr(0, 255) + ":";
    }
    return version;
}

// Replies only to the ">" form with exactly one parameter equal to 0; anything else is dropped
// without an answer.
void TerminalDispatch::reportVersion(const Params& p, ByteSpan collect) {
    if (collected(collect) != ">" || p.size() != 1 || p[0] != 0) {
        return;
    }
    // Passing false picks the 7-bit introducer and terminator whatever send8bit says, unlike the
    // mode and status replies.
    terminal_.emitReply({introducerBytes(ControlIntroducer::dcs, false),
                         ">|" + terminal_.versionText(),
                         introducerBytes(ControlIntroducer::st, false)});
}

void TerminalDispatch::reportCursorPosition(Terminal::CursorReport form) {
    const Buffer& b = *terminal_.buffer_;
    // A pending wrap leaves the cursor one past the last column; it still stands on the last.
    const int x = std::min(b.x(), b.cols() - 1);
    // Columns count from the left margin only when origin mode and margin mode are both on.
    const int leftMargin =
        terminal_.originMode_ && terminal_.printModes_.marginMode ? b.marginLeft() : 0;
    // Columns are one-based. With left margin 5, x = 7 reports 3, and x = 3 would give -1 and is
    // raised to 1.
    const int col = std::max(x + 1 - leftMargin, 1);
    const int top = terminal_.originMode_ ? b.scrollTop() : 0;
    const Bytes csi = introducerBytes(ControlIntroducer::csi, terminal_.cc_.send8bit);
    if (form == Terminal::CursorReport::plain) {
        // In origin mode rows count from the top of the scroll region: y = 9 with scrollTop 4
        // reports row 6.
        const int row = std::max(b.y() + 1 - top, 1);
        terminal_.emitReply({csi, std::to_string(row) + ";" + std::to_string(col) + "R"});
    } else {
        const int row = b.y() + 1 - top;
        // The extended form adds the "?" prefix and a page number, which is fixed at 1.
        terminal_.emitReply({csi, "?" + std::to_string(row) + ";" + std::to_string(col) + ";1R"});
    }
}

// Apart from the cursor position and the checksum request, which echoes id, the answers are
// constants. An unlisted request gets no reply.
void TerminalDispatch::privateStatusReport(std::int64_t request, std::int64_t id) {
    const Bytes csi = introducerBytes(ControlIntroducer::csi, terminal_.cc_.send8bit);
    auto answer = [&](const char* text) { terminal_.emitReply({csi, std::string(text)}); };
    switch (request) {
    case 6:
        reportCursorPosition(Terminal::CursorReport::extended);
        return;
    case 15:
        answer("?10n");
        return;
    case 25:
        answer("?21n");
        return;
    case 26:
        answer("?27;1;0;0n");
        return;
    case 55:
        answer("?53n");
        return;
    case 56:
        answer("?57;1n");
        return;
    case 62:
        // This reply has its own final characters, "*{", instead of the "n" of the other short
        // answers.
        answer("0*{");
        return;
    case 63: {
        // The id is echoed so the program can match reply to request: id 7 gives "7!~0000" between
        // DCS and ST. The checksum digits are constant and do not depend on any memory contents.
        terminal_.emitReply({introducerBytes(ControlIntroducer::dcs, terminal_.cc_.send8bit),
                             std::to_string(id) + "!~0000",
                             introducerBytes(ControlIntroducer::st, terminal_.cc_.send8bit)});
        return;
    }
    case 75:
        answer("?70n");
        return;
    case 85:
        answer("?83n");
        return;
    default:
        return;
    }
}

} // namespace brisel
