// Operating-system commands past the titles: palette, dynamic colours, directory and document,
// hyperlinks, progress, clipboard, notifications and inline files. No handler fails: a payload
// that does not fit leaves the terminal as it was.
#include "osc_text.h"
#include "terminal/terminal_dispatch.h"

namespace brisel {
namespace {

// Replies are framed by this and the terminator below, both reading the same send8bit setting so
// that the two ends of a reply match.
Bytes oscIntroducer(const CC& cc) {
    return introducerBytes(ControlIntroducer::osc, cc.send8bit);
}

Bytes stringTerminator(const CC& cc) {
    return introducerBytes(ControlIntroducer::st, cc.send8bit);
}

} // namespace

// The result says whether the code was claimed, not whether its payload was usable: a malformed
// palette command still returns true.
bool TerminalDispatch::dispatchOperatingSystemCommand(std::int64_t code, ByteSpan payload) {
    switch (code) {
    case 4:
        oscPalette(payload);
        return true;
    case 6:
    case 7:
        oscHostLocation(code == 7 ? Terminal::HostLocation::directory
                                  : Terminal::HostLocation::document,
                        payload);
        return true;
    case 8:
        oscHyperlink(payload);
        return true;
    case 9:
        // Code 9 is claimed only when its payload parses as a progress report; other payloads
        // return false. A valid report counts as handled even without a delegate.
        if (const auto report = terminal_.parseProgressReport(payload)) {
            if (auto d = terminal_.delegate()) {
                d->progressReportChanged(terminal_, *report);
            }
            return true;
        }
        return false;
    case 10:
    case 11:
    case 12:
        // The offset selects the first colour: 0 for foreground, 1 for background, 2 for cursor.
        oscDynamicColors(static_cast<int>(code - 10), payload);
        return true;
    case 52:
        oscClipboard(payload);
        return true;
    case 104:
        oscResetPaletteColors(payload);
        return true;
    case 112:
        if (auto d = terminal_.delegate()) {
            d->cursorColorChanged(terminal_, std::nullopt);
        }
        return true;
    case 133:
        terminal_.handleSemanticPrompt(payload);
        return true;
    case 777:
        oscNotify(payload);
        return true;
    case 1337:
        oscInlineFile(payload);
        return true;
    default:
        return false;
    }
}

// Walks pairs of index and value, each value being a colour or a query. In "1;?;2;?" the index 1
// ends at offset 1, the query at 2 is answered, the semicolon at 3 is skipped, and reading resumes
// at 4 with index 2. Pairs handled before a malformed one keep their effect.
void TerminalDispatch::oscPalette(ByteSpan payload) {
    const std::string_view text = osc::asText(payload);
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t semicolon = text.find(';', at);
        if (semicolon == std::string_view::npos) {
            return;
        }
        const auto index = osc::decimal(text.substr(at, semicolon - at), false);
        // Signs are refused and 255 is the limit, which keeps the array subscripts below in range.
        // A bad index ends the whole command.
        if (!index || *index > 255) {
            return;
        }
        at = semicolon + 1;
        if (at < text.size() && text[at] == '?') {
            terminal_.emitReply(
                {oscIntroducer(terminal_.cc_),
                 "4;" + std::to_string(*index) + ";" + terminal_.ansiColors_[*index]->formatted(),
                 stringTerminator(terminal_.cc_)});
            at += 1;
            if (at < text.size() && text[at] == ';') {
                at += 1;
            }
            continue;
        }
        std::size_t end = text.find(';', at);
        end = end == std::string_view::npos ? text.size() : end;
        // A colour that does not parse skips only its own pair, and the entry keeps its old value.
        if (auto color = Color::parse(text.substr(at, end - at))) {
            terminal_.ansiColors_[*index] = std::move(color);
            if (auto d = terminal_.delegate()) {
                d->paletteChanged(terminal_, static_cast<int>(*index));
            }
        }
        // For the last pair this lands one past the end of the text, which ends the loop.
        at = end + 1;
    }
}

// An empty payload resets the whole palette, otherwise only the listed entries are reset. The
// ASCII check comes before the loop, so one non-ASCII byte leaves every entry alone.
void TerminalDispatch::oscResetPaletteColors(ByteSpan payload) {
    if (payload.empty()) {
        terminal_.resetPalette();
        return;
    }
    const std::string_view text = osc::asText(payload);
    if (!osc::isAscii(text)) {
        return;
    }
    for (const std::string_view part : osc::split(text, ';')) {
        // Empty parts are passed over: "1;;3" resets entries 1 and 3.
        if (part.empty()) {
            continue;
        }
        const auto number = osc::decimal(part, true);
        const std::int64_t index = number.value_or(0);
        // A signed index such as -1 names no entry: skipped like one past the palette.
        if (index < 0 || index > 255) {
            continue;
        }
        terminal_.ansiColors_[index] = terminal_.defaultAnsiColors_[index];
        if (auto d = terminal_.delegate()) {
            d->paletteChanged(terminal_, static_cast<int>(index));
        }
    }
}

// Without a delegate that trusts the host process, nothing is stored or announced. The new value
// is stored before the callback, so the delegate can already read it from the terminal.
void TerminalDispatch::oscHostLocation(Terminal::HostLocation location, ByteSpan payload) {
    auto d = terminal_.delegate();
    if (!d || !d->trustsHostProcess(terminal_)) {
        return;
    }
    const std::string_view text = osc::asText(payload);
    if (!osc::isUtf8(text)) {
        return;
    }
    if (location == Terminal::HostLocation::directory) {
        terminal_.hostCurrentDirectory_ = std::string(text);
        d->currentDirectoryChanged(terminal_);
    } else {
        terminal_.hostCurrentDocument_ = std::string(text);
        d->currentDocumentChanged(terminal_);
    }
}

void TerminalDispatch::oscHyperlink(ByteSpan payload) {
    // The current link ends before the new payload is looked at, so even a rejected one closes it.
    // A lone semicolon, with neither parameters nor target, is the plain way to close.
    terminal_.resolvedHyperlink_.reset();
    terminal_.pendingHyperlink_.reset();
    if (payload.size() == 1 && payload[0] == ';') {
        return;
    }
    const std::string_view text = osc::asText(payload);
    // Parameters, ";", then the target. A target beyond what any URL needs is no link: each
    // one held stays while a line shows it.
    const std::size_t separator = text.find(';');
    // Both lengths are counted in bytes around the first semicolon: "id=a;http" has 4 bytes of
    // parameters and 9 - 4 - 1 = 4 of target.
    if (separator != std::string_view::npos &&
        (separator > Terminal::maximumHyperlinkParameterBytes ||
         text.size() - separator - 1 > Terminal::maximumHyperlinkTargetBytes)) {
        return;
    }
    // The text is kept whole, parameters included, and is not split here.
    terminal_.pendingHyperlink_ = osc::isAscii(text) ? std::string(text) : std::string();
}

// Expects "4;state" with an optional value. "4;1;150" gives the set state at 100, "4;1" gives it
// at 0, and "4;3" leaves the progress at its default.
std::optional<ProgressReport> Terminal::parseProgressReport(ByteSpan payload) {
    const std::string_view text = osc::asText(payload);
    if (!osc::isAscii(text)) {
        return std::nullopt;
    }
    const auto parts = osc::split(text, ';');
    // The size test must come first, because the later ones index the parts. Requiring a single
    // character rejects "4;10" and makes the table lookup below safe to index.
    if (parts.size() < 2 || parts[0] != "4" || parts[1].size() != 1 || parts[1][0] < '0' ||
        parts[1][0] > '4') {
        return std::nullopt;
    }
    // Indexed by the state digit, so the order of the entries is part of the protocol.
    static constexpr ProgressReportState states[] = {
        ProgressReportState::remove, ProgressReportState::set, ProgressReportState::error,
        ProgressReportState::indeterminate, ProgressReportState::pause};
    ProgressReport report;
    report.state = states[parts[1][0] - '0'];
    if (parts.size() > 2 && !parts[2].empty()) {
        // A value that is not a number rejects the whole report, even for remove, which otherwise
        // drops its value. Clamping turns -5 into 0 and keeps the result within eight bits.
        const auto value = osc::decimal(parts[2], true);
        if (!value) {
            return std::nullopt;
        }
        if (report.state != ProgressReportState::remove) {
            report.progress = static_cast<std::uint8_t>(std::clamp<std::int64_t>(*value, 0, 100));
        }
    } else if (report.state == ProgressReportState::set) {
        report.progress = 0;
    }
    return report;
}

void TerminalDispatch::oscDynamicColors(int first, ByteSpan payload) {
    // Colours for queries are taken once, with the delegate's pair replacing the terminal's own.
    // Since targets only move forward, no target is both set and queried in one payload, and the
    // copies suffice.
    auto [foreground, background] =
        std::pair{terminal_.foregroundColor_, terminal_.backgroundColor_};
    if (auto d = terminal_.delegate()) {
        std::tie(foreground, background) = d->currentColors(terminal_);
    }
    int target = first;
    for (const std::string_view part : osc::split(osc::asText(payload), ';')) {
        // An empty part does not use up a target, whereas a colour that fails to parse does:
        // starting at 0, "?;;?" queries foreground and background.
        if (part.empty()) {
            continue;
        }
        const int current = target++;
        // Cursor is the last target, so further parts are ignored. A command starting at the
        // cursor uses a single part.
        if (current > 2) {
            break;
        }
        if (part[0] == '?') {
            // An unset cursor colour is reported as the foreground.
            const Color& color = current == 0   ? foreground
                                 : current == 1 ? background
                                                : terminal_.cursorColor_.value_or(foreground);
            // The reply carries the code of the colour it answers, not that of the request: the
            // second query of a code 10 command is answered with 11.
            terminal_.emitReply({oscIntroducer(terminal_.cc_),
                                 std::to_string(10 + current) + ";" + color.formatted(),
                                 stringTerminator(terminal_.cc_)});
            continue;
        }
        const auto color = Color::parse(part);
        if (!color) {
            continue;
        }
        if (current == 0) {
            // The terminal's own colour changes before the delegate hears of it, as in the two
            // branches below.
            terminal_.setForegroundColor(*color);
            if (auto d = terminal_.delegate()) {
                d->defaultForegroundChanged(terminal_, *color);
            }
        } else if (current == 1) {
            terminal_.setBackgroundColor(*color);
            if (auto d = terminal_.delegate()) {
                d->defaultBackgroundChanged(terminal_, *color);
            }
        } else {
            terminal_.setCursorColor(*color);
            if (auto d = terminal_.delegate()) {
                d->cursorColorChanged(terminal_, *color);
            }
        }
    }
}

// The selection is only echoed in the reply to a query; neither delegate call receives it.
void TerminalDispatch::oscClipboard(ByteSpan payload) {
    const std::string_view text = osc::asText(payload);
    const std::size_t semicolon = text.find(';');
    if (semicolon == std::string_view::npos) {
        return;
    }
    std::string selection(text.substr(0, semicolon));
    if (selection.empty() || !osc::isAscii(selection)) {
        selection = "c";
    }
    const std::string_view data = text.substr(semicolon + 1);
    auto d = terminal_.delegate();
    if (data == "?") {
        if (!d) {
            return;
        }
        // When the delegate returns no content, no reply is sent at all.
        if (const auto content = d->readClipboard(terminal_)) {
            terminal_.emitReply({oscIntroducer(terminal_.cc_),
                                 "52;" + selection + ";" + osc::base64Encode(*content),
                                 stringTerminator(terminal_.cc_)});
        }
        return;
    }
    // Invalid base64 leaves the clipboard alone. Empty data is valid and decodes to zero bytes, so
    // the delegate is asked to copy empty content.
    const auto decoded = osc::base64Decode(data);
    if (decoded && d) {
        d->copyToClipboard(terminal_, *decoded);
    }
}

void TerminalDispatch::oscNotify(ByteSpan payload) {
    const std::string_view text = osc::asText(payload);
    if (!osc::isUtf8(text)) {
        return;
    }
    const auto parts = osc::split(text, ';');
    if (parts.size() <= 2 || parts[0] != "notify") {
        return;
    }
    // The body is cut from the original text rather than taken from the third part, so its
    // semicolons survive. For "notify;Build;a;b" it starts at 6 + 1 + 5 + 1 = 13 and reads "a;b".
    const std::size_t bodyStart = parts[0].size() + 1 + parts[1].size() + 1;
    if (auto d = terminal_.delegate()) {
        d->postNotification(terminal_, std::string(parts[1]), std::string(text.substr(bodyStart)));
    }
}

// Reading stops at the first segment without an equals sign or with invalid UTF-8, keeping the
// arguments before it. A repeated key takes its last value, and a value may itself contain equals
// signs.
std::map<std::string, std::string> TerminalDispatch::parseInlineFileArguments(ByteSpan bytes) {
    std::map<std::string, std::string> arguments;
    for (const std::string_view segment : osc::split(osc::asText(bytes), ';')) {
        const std::size_t equals = segment.find('=');
        if (equals == std::string_view::npos || !osc::isUtf8(segment)) {
            break;
        }
        arguments[std::string(segment.substr(0, equals))] = std::string(segment.substr(equals + 1));
    }
    return arguments;
}

// A missing key, "auto", an unreadable number and one out of range all give the default request.
// "50%" becomes 50 percent and "80px" 80 pixels, while "200" exceeds the 199 cells allowed and
// falls back.
ImageSizeRequest Terminal::parseImageSize(const std::map<std::string, std::string>& arguments,
                                          const std::string& key) {
    using Unit = ImageSizeRequest::Unit;
    const auto found = arguments.find(key);
    if (found == arguments.end() || found->second == "auto") {
        return {};
    }
    std::string_view value = found->second;
    auto within = [](std::optional<std::int64_t> n, std::int64_t high, Unit unit) {
        return n && *n >= 1 && *n <= high ? ImageSizeRequest{unit, *n} : ImageSizeRequest{};
    };
    // Suffixes are tested and stripped first, because the number parser accepts nothing after the
    // digits.
    if (value.ends_with('%')) {
        return within(osc::decimal(value.substr(0, value.size() - 1), true), 100, Unit::percent);
    }
    if (value.ends_with("px")) {
        return within(osc::decimal(value.substr(0, value.size() - 2), true), 4095, Unit::pixels);
    }
    return within(osc::decimal(value, true), 199, Unit::cells);
}

// Expects "File=arguments:base64". Other keys, and files not marked inline=1, are passed to the
// delegate unparsed with the entire payload.
void TerminalDispatch::oscInlineFile(ByteSpan payload) {
    const std::string_view text = osc::asText(payload);
    const std::size_t equals = text.find('=');
    if (equals == std::string_view::npos || !osc::isUtf8(text.substr(0, equals))) {
        return;
    }
    auto d = terminal_.delegate();
    if (text.substr(0, equals) != "File") {
        if (d) {
            d->osc1337Content(terminal_, payload);
        }
        return;
    }
    // The first colon ends the arguments, so no argument value can contain one.
    const std::size_t colon = text.find(':', equals + 1);
    if (colon == std::string_view::npos) {
        return;
    }
    // Offsets found in the text apply to the payload because both view the same bytes. In
    // "File=inline=1:QQ==" the equals sign is at 4 and the colon at 13, leaving the 8 bytes of
    // "inline=1".
    const auto arguments =
        parseInlineFileArguments(payload.subspan(equals + 1, colon - equals - 1));
    const auto isInline = arguments.find("inline");
    if (arguments.empty() || isInline == arguments.end() || isInline->second != "1") {
        if (d) {
            d->osc1337Content(terminal_, payload);
        }
        return;
    }
    const auto data = osc::base64Decode(text.substr(colon + 1));
    if (!data) {
        return;
    }
    const auto aspect = arguments.find("preserveAspectRatio");
    // Leaving the argument out preserves the ratio; any value other than "1" does not.
    const bool preserveAspectRatio = aspect == arguments.end() || aspect->second == "1";
    if (d) {
        d->makeImageFromData(terminal_, *data, terminal_.parseImageSize(arguments, "width"),
                             terminal_.parseImageSize(arguments, "height"), preserveAspectRatio);
    }
}

} // namespace brisel
