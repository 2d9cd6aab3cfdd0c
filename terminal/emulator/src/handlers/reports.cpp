// The CSI p family (soft reset, conformance level, mode reports), the private status reports
// and the version report. Every answer leaves through emitReply.
#include <terminal/emulator/brisel_build_info.h>
#include <terminal/emulator/terminal.h>

#include "terminal/debug_lines.h"

namespace brisel {
namespace {

std::string_view collected(ByteSpan bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

int setOrReset(bool on) {
    return on ? 1 : 2;
}

/// ";3n", ";9n", ";38;5;n", ";38;2;r;g;b" and their background and underline forms.
void appendColor(std::string& out, const Attribute::Color& color, int base) {
    using Case = Attribute::Color::Case;
    const int n = color.code();
    switch (color.kind) {
    case Case::ansi256:
        if (base != 58 && n < 8) {
            out += ";" + std::to_string(base - 8 + n);
        } else if (base != 58 && n < 16) {
            out += ";" + std::to_string(base + 52 + n - 8);
        } else {
            out += ";" + std::to_string(base) + ";5;" + std::to_string(n);
        }
        return;
    case Case::trueColor:
        out += ";" + std::to_string(base) + ";2;" + std::to_string(color.red) + ";" +
               std::to_string(color.green) + ";" + std::to_string(color.blue);
        return;
    case Case::defaultColor:
    case Case::defaultInvertedColor:
        return;
    }
}

} // namespace

std::string Terminal::sgrSettingText(const Attribute& attribute) {
    std::string out = "0";
    const CharacterStyle style = attribute.style;
    const std::pair<CharacterStyle, const char*> flags[] = {
        {CharacterStyle::bold, ";1"},         {CharacterStyle::dim, ";2"},
        {CharacterStyle::italic, ";3"},       {CharacterStyle::blink, ";5"},
        {CharacterStyle::inverse, ";7"},      {CharacterStyle::invisible, ";8"},
        {CharacterStyle::strikethrough, ";9"}};
    for (const auto& [flag, text] : flags) {
        if (flag == CharacterStyle::blink && style.contains(CharacterStyle::underline)) {
            // Underline goes in its SGR order, before blink.
            const auto kind = attribute.underlineStyle;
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

void Terminal::dispatchCsiP(const Params& p, ByteSpan collect) {
    const std::string_view c = collected(collect);
    if (c == "!") {
        softReset();
    } else if (c == "\"") {
        setConformanceLevel(p);
    } else if (c == "?$") {
        requestMode(p, ModeKind::decPrivate);
    } else if (c == "$") {
        requestMode(p, ModeKind::ansi);
    } else {
        std::string codes;
        for (const std::uint8_t byte : collect) {
            codes += std::to_string(byte);
        }
        logInfo("Unhandled CSI " + codes + " with pars=" + bracketedList(p));
    }
}

int Terminal::privateModeValue(std::int64_t mode) const {
    switch (mode) {
    case 1:
        return setOrReset(applicationCursor_);
    case 3:
        return setOrReset(buffer_->cols() == 132);
    case 4:
        return setOrReset(smoothScroll_);
    case 5:
        return setOrReset(reverseColors_);
    case 6:
        return setOrReset(originMode_);
    case 7:
        return setOrReset(printModes_.wraparound);
    case 9:
        return setOrReset(mouseMode_ == MouseMode::x10);
    case 12:
        return setOrReset(cursorBlink_);
    case 25:
        return setOrReset(!cursorHidden_);
    case 40:
        return setOrReset(allow80To132_);
    case 45:
        return setOrReset(reverseWraparound_);
    case 47:
        return setOrReset(isCurrentBufferAlternate());
    case 66:
        return setOrReset(applicationKeypad_);
    case 69:
        return setOrReset(printModes_.marginMode);
    case 1000:
        return setOrReset(mouseMode_ == MouseMode::vt200);
    case 1002:
        return setOrReset(mouseMode_ == MouseMode::buttonEventTracking);
    case 1003:
        return setOrReset(mouseMode_ == MouseMode::anyEvent);
    case 1004:
        return setOrReset(sendFocus_);
    case 1005:
        return setOrReset(mouseProtocol_ == MouseProtocolEncoding::utf8);
    case 1006:
        return setOrReset(mouseProtocol_ == MouseProtocolEncoding::sgr);
    case 1007:
        return setOrReset(alternateScrollMode_);
    case 1015:
        return setOrReset(mouseProtocol_ == MouseProtocolEncoding::urxvt);
    case 1016:
        return setOrReset(mouseProtocol_ == MouseProtocolEncoding::sgrPixel);
    case 1243:
        return setOrReset(bidiArrowKeySwap_);
    case 2004:
        return setOrReset(bracketedPasteMode_);
    case 2026:
        return setOrReset(synchronizedOutputActive_);
    case 2500:
        return setOrReset(currentBidiState_.boxMirroring);
    case 2501:
        return setOrReset(currentBidiState_.autodetectDirection);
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

int Terminal::ansiModeValue(std::int64_t mode) const {
    switch (mode) {
    case 2:
    case 3:
        return 2;
    case 4:
        return setOrReset(printModes_.insertMode);
    case 8:
        return currentBidiState_.supportMode == BidiSupportMode::implicit ? 1 : 2;
    case 12:
        return 1;
    case 20:
        return setOrReset(lineFeedMode_);
    case 1:
    case 5:
    case 7:
    case 10:
    case 11:
        return 4;
    default:
        return mode >= 13 && mode <= 19 ? 4 : 0;
    }
}

void Terminal::requestMode(const Params& p, ModeKind kind) {
    const std::int64_t mode = p[0];
    const bool isPrivate = kind == ModeKind::decPrivate;
    const int value = isPrivate ? privateModeValue(mode) : ansiModeValue(mode);
    emitReply({introducerBytes(ControlIntroducer::csi, cc_.send8bit),
               std::string(isPrivate ? "?" : "") + std::to_string(mode) + ";" +
                   std::to_string(value) + "$y"});
}

void Terminal::setConformanceLevel(const Params& p) {
    const std::int64_t level = p[0];
    if (level == 61) {
        conformance_ = TerminalConformance::vt100;
        cc_.send8bit = false;
        return;
    }
    conformance_ = level == 62   ? TerminalConformance::vt200
                   : level == 63 ? TerminalConformance::vt300
                   : level == 64 ? TerminalConformance::vt400
                                 : TerminalConformance::vt500;
    if (p.size() > 1) {
        cc_.send8bit = p[1] == 0 || p[1] == 2;
    }
}

void Terminal::softReset() {
    resetBidiState();
    cursorHidden_ = false;
    originMode_ = false;
    printModes_.insertMode = false;
    reverseWraparound_ = false;
    printModes_.wraparound = true;
    for (Buffer* b : {normalBuffer_.get(), altBuffer_.get()}) {
        b->setSemanticInput(SemanticInputState::idle);
        b->setSemanticContent(SemanticContent::none());
    }
    applicationKeypad_ = false;
    applicationCursor_ = false;
    buffer_->setScrollTop(0);
    buffer_->setScrollBottom(static_cast<int>(rows_ - 1));
    curAttr_ = Attribute::defaultAttribute();
    buffer_->resetSavedCursor();
    setGLevel(0);
    conformance_ = TerminalConformance::vt500;
    pendingHyperlink_.reset();
    resolvedHyperlink_.reset();
    releaseUnheldPayloads();
    lineFeedMode_ = options_.convertEol;
    resetPalette();
    if (auto d = delegate()) {
        d->cursorBecameVisible(*this);
    }
}

std::string Terminal::printableAscii(std::string_view text) {
    std::string out;
    for (const char c : text) {
        if (c >= 0x20 && c <= 0x7E) {
            out += c;
        }
    }
    return out;
}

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
    if (version.size() > 256) {
        version = version.substr(0, 255) + ":";
    }
    return version;
}

void Terminal::reportVersion(const Params& p, ByteSpan collect) {
    if (collected(collect) != ">" || p.size() != 1 || p[0] != 0) {
        return;
    }
    emitReply({introducerBytes(ControlIntroducer::dcs, false), ">|" + versionText(),
               introducerBytes(ControlIntroducer::st, false)});
}

void Terminal::reportCursorPosition(CursorReport form) {
    const Buffer& b = *buffer_;
    // A pending wrap leaves the cursor one past the last column; it still stands on the last.
    const int x = std::min(b.x(), b.cols() - 1);
    const int leftMargin = originMode_ && printModes_.marginMode ? b.marginLeft() : 0;
    const int col = std::max(x + 1 - leftMargin, 1);
    const int top = originMode_ ? b.scrollTop() : 0;
    const Bytes csi = introducerBytes(ControlIntroducer::csi, cc_.send8bit);
    if (form == CursorReport::plain) {
        const int row = std::max(b.y() + 1 - top, 1);
        emitReply({csi, std::to_string(row) + ";" + std::to_string(col) + "R"});
    } else {
        const int row = b.y() + 1 - top;
        emitReply({csi, "?" + std::to_string(row) + ";" + std::to_string(col) + ";1R"});
    }
}

void Terminal::privateStatusReport(const Params& p) {
    const Bytes csi = introducerBytes(ControlIntroducer::csi, cc_.send8bit);
    auto answer = [&](const char* text) { emitReply({csi, std::string(text)}); };
    switch (p[0]) {
    case 6:
        reportCursorPosition(CursorReport::extended);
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
        answer("0*{");
        return;
    case 63: {
        const std::int64_t id = p.size() > 1 ? p[1] : 0;
        emitReply({introducerBytes(ControlIntroducer::dcs, cc_.send8bit),
                   std::to_string(id) + "!~0000",
                   introducerBytes(ControlIntroducer::st, cc_.send8bit)});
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
