// OSC 133 shell integration on the normal screen: prompt marks grouped per prompt, the content
// kind stamped on printed cells, and the scanner of the user's bytes that notices a submit.
// The scanner keeps at most 32 parameter bytes, so no input can make it hold more.
#include "osc_text.h"
#include "terminal/terminal_dispatch.h"

namespace brisel {
namespace {

std::optional<SemanticPromptKind> kindOf(std::string_view v) {
    if (v == "i") {
        return SemanticPromptKind::initial;
    }
    if (v == "r") {
        return SemanticPromptKind::right;
    }
    if (v == "c") {
        return SemanticPromptKind::continuation;
    }
    if (v == "s") {
        return SemanticPromptKind::secondary;
    }
    return std::nullopt;
}

std::optional<SemanticPromptCursorClickMode> clickModeOf(std::string_view v) {
    if (v == "line") {
        return SemanticPromptCursorClickMode::line;
    }
    if (v == "m") {
        return SemanticPromptCursorClickMode::multiple;
    }
    if (v == "v") {
        return SemanticPromptCursorClickMode::conservativeVertical;
    }
    if (v == "w") {
        return SemanticPromptCursorClickMode::smartVertical;
    }
    return std::nullopt;
}

} // namespace

// Fields without an equals sign and unknown keys are skipped, so "D;1" still parses. A known key
// with an unknown value rejects the whole sequence instead, and a repeated key keeps its last
// value.
std::optional<SemanticPromptOptions>
Terminal::parseSemanticPromptOptions(const std::vector<std::string_view>& fields) {
    SemanticPromptOptions parsed;
    for (const std::string_view field : fields) {
        const std::size_t equals = field.find('=');
        if (equals == std::string_view::npos) {
            continue;
        }
        const std::string_view key = field.substr(0, equals);
        const std::string_view value = field.substr(equals + 1);
        if (key == "k") {
            const auto kind = kindOf(value);
            if (!kind) {
                return std::nullopt;
            }
            parsed.kind = *kind;
        } else if (key == "cl") {
            const auto mode = clickModeOf(value);
            if (!mode) {
                return std::nullopt;
            }
            parsed.cursorClickMode = *mode;
        } else if (key == "click_events") {
            if (value == "0") {
                parsed.clickEvents = SemanticPromptClickMode::none();
            } else if (value == "1") {
                parsed.clickEvents = SemanticPromptClickMode::clickEventsAbsolute();
            } else if (value == "2") {
                parsed.clickEvents = SemanticPromptClickMode::clickEventsRelative();
            } else {
                return std::nullopt;
            }
        } else if (key == "special_keys") {
            if (value != "0" && value != "1") {
                return std::nullopt;
            }
            parsed.specialKeys = value == "1";
        }
    }
    return parsed;
}

// Continuation prompts leave no mark, though callers still set their content kind. The row is
// absolute, yBase plus y, so it counts from the top of the stored lines and not of the screen.
void Terminal::addSemanticMarkAtCursor(SemanticPromptKind kind) {
    if (kind == SemanticPromptKind::continuation) {
        return;
    }
    Buffer& b = *buffer_;
    b.addSemanticMark(kind, b.yBase() + b.y(), b.x());
    markRowDirty(b.y());
}

void Terminal::beginSemanticLine() {
    const Buffer& b = *buffer_;
    // With margin mode on, the left margin counts as the line start, so a cursor at column 0 left
    // of a margin at 5 still gets a new line.
    if (b.x() != (printModes_.marginMode ? b.marginLeft() : 0)) {
        dispatch_->carriageReturn();
        dispatch_->lineFeed();
    }
}

void Terminal::applySemanticClickSettings(const SemanticPromptOptions& settings) {
    Buffer& b = *buffer_;
    // Click events win over cursor keys: "click_events=1;cl=m" uses events, while
    // "click_events=0;cl=m" falls through to cursor keys. When neither applies, the mode of the
    // earlier prompt is replaced by none.
    if (settings.clickEvents != SemanticPromptClickMode::none()) {
        b.setSemanticClickMode(settings.clickEvents);
    } else if (settings.cursorClickMode) {
        b.setSemanticClickMode(SemanticPromptClickMode::cursorKeys(*settings.cursorClickMode));
    } else {
        b.setSemanticClickMode(SemanticPromptClickMode::none());
    }
    b.setSemanticUsesSpecialCursorKeys(settings.specialKeys);
}

void Terminal::beginSemanticGroupAtCursor(HardContinuation continuation) {
    Buffer& b = *buffer_;
    const std::int64_t row = b.yBase() + b.y();
    b.beginSemanticGroup(row);
    // Dropping also cuts this row's link to an earlier group, if it has one; keep leaves that link
    // in place.
    if (continuation == HardContinuation::drop) {
        BufferLine& line = b.lineAt(row);
        if (line.semanticHardContinuationGroup()) {
            line.setSemanticHardContinuationGroup(std::nullopt);
        }
    }
}

void Terminal::handleSemanticPrompt(ByteSpan payload) {
    const std::string_view text = osc::asText(payload);
    if (isCurrentBufferAlternate() || text.empty() || !osc::isUtf8(text)) {
        return;
    }
    const auto fields = osc::split(text, ';');
    if (fields[0].size() != 1) {
        return;
    }
    // Options are parsed before the command is looked at, so a bad value such as "k=x" also drops
    // commands that use no options.
    const auto parsed =
        parseSemanticPromptOptions(std::vector<std::string_view>(fields.begin() + 1, fields.end()));
    if (!parsed) {
        return;
    }
    const SemanticPromptOptions& o = *parsed;
    Buffer& b = *buffer_;
    const char command = fields[0][0];
    // A lambda and not a stored value, because beginSemanticLine may move the cursor to another
    // row before the question is asked.
    auto isPromptStartRow = [&] { return b.semanticPromptStartRow() == b.yBase() + b.y(); };
    switch (command) {
    case 'A':
    case 'N': {
        // A right prompt shares the row of the prompt it belongs to: it gets a mark, but no line
        // break, group or change of content kind.
        if (o.kind == SemanticPromptKind::right) {
            addSemanticMarkAtCursor(o.kind);
            return;
        }
        // Must come before the group and the mark, since both take their row from the cursor.
        beginSemanticLine();
        if (o.kind == SemanticPromptKind::continuation) {
            b.setSemanticContent(SemanticContent::prompt(o.kind));
            b.setSemanticInput(SemanticInputState::prompt);
            return;
        }
        bool applySettings = true;
        // A secondary prompt sent with A joins the group already open and keeps that group's click
        // settings. It opens a group, and applies its own settings, when there is none; N opens
        // one regardless.
        if (command != 'N' && o.kind == SemanticPromptKind::secondary) {
            if (!b.semanticPromptStartRow()) {
                beginSemanticGroupAtCursor(HardContinuation::drop);
            } else {
                applySettings = false;
            }
        } else if (command == 'N' || !isPromptStartRow()) {
            beginSemanticGroupAtCursor(HardContinuation::drop);
        }
        if (applySettings) {
            applySemanticClickSettings(o);
        }
        addSemanticMarkAtCursor(o.kind);
        b.setSemanticContent(SemanticContent::prompt(o.kind));
        b.setSemanticInput(SemanticInputState::prompt);
        return;
    }
    case 'P':
        // P works at the cursor without a line break and leaves the input state alone. Other kinds
        // than initial neither open a group nor touch the click settings.
        if (o.kind == SemanticPromptKind::initial) {
            if (!isPromptStartRow()) {
                beginSemanticGroupAtCursor(HardContinuation::keep);
            }
            applySemanticClickSettings(o);
        }
        addSemanticMarkAtCursor(o.kind);
        b.setSemanticContent(SemanticContent::prompt(o.kind));
        return;
    case 'B':
    case 'I':
        b.setSemanticContent(SemanticContent::input());
        b.setSemanticInput(SemanticInputState::armed);
        return;
    case 'C':
    case 'D':
        b.setSemanticContent(SemanticContent::output());
        b.setSemanticInput(SemanticInputState::submitted);
        dispatch_->clearSemanticContinuation();
        return;
    case 'L':
        beginSemanticLine();
        return;
    default:
        return;
    }
}

// Returns whether the finished sequence is an Enter that submits; the paste brackets 200~ and 201~
// just switch the paste flag. For "13;5:3u" the second field splits into 5 and 3, the event type,
// so the result is false, while "13;5u" gives true.
bool Terminal::endScannedSequence(std::uint8_t finalByte) {
    const std::string_view params(semanticScanParams_.data(), semanticScanParams_.size());
    if (finalByte == '~') {
        if (params == "200") {
            semanticScanInPaste_ = true;
        } else if (params == "201") {
            semanticScanInPaste_ = false;
        }
        return false;
    }
    if (finalByte != 'u') {
        return false;
    }
    const auto fields = osc::split(params, ';');
    if (osc::split(fields[0], ':')[0] != "13") {
        return false;
    }
    if (fields.size() > 1) {
        const auto parts = osc::split(fields[1], ':');
        if (parts.size() > 1 && parts[1] == "3") {
            return false; // the release of Enter
        }
    }
    return true;
}

// The scan state lives in the terminal and not in this call, so a sequence cut in two between
// calls is still recognised.
bool Terminal::observeUserInput(ByteSpan bytes) {
    static constexpr std::size_t maximumParams = 32;
    bool submits = false;
    for (const std::uint8_t byte : bytes) {
        // Checked ahead of the state machine: a line end abandons a half-read sequence, and inside
        // a paste it does not count as a submit.
        if (byte == 13 || byte == 10) {
            semanticScanState_ = SemanticScanState::ground;
            submits = submits || !semanticScanInPaste_;
            continue;
        }
        switch (semanticScanState_) {
        case SemanticScanState::ground:
            if (byte == 27) {
                semanticScanState_ = SemanticScanState::escape;
            }
            break;
        case SemanticScanState::escape:
            if (byte == '[') {
                semanticScanParams_.clear();
                semanticScanState_ = SemanticScanState::csi;
            } else if (byte == 'O') {
                semanticScanState_ = SemanticScanState::ss3;
            } else if (byte != 27) {
                semanticScanState_ = SemanticScanState::ground;
            }
            break;
        case SemanticScanState::csi:
            if (byte >= 0x20 && byte <= 0x3F) {
                // Bytes beyond the limit are dropped but the state stays csi, so the tail of a
                // long sequence is not read as typed text.
                if (semanticScanParams_.size() < maximumParams) {
                    semanticScanParams_.push_back(static_cast<char>(byte));
                }
            } else if (byte >= 0x40 && byte <= 0x7E) {
                semanticScanState_ = SemanticScanState::ground;
                // The call stands first because it also switches the paste flag; behind a true
                // submits, the short circuit would skip it.
                submits = endScannedSequence(byte) || submits;
            } else {
                semanticScanState_ =
                    byte == 27 ? SemanticScanState::escape : SemanticScanState::ground;
            }
            break;
        case SemanticScanState::ss3:
            semanticScanState_ = SemanticScanState::ground;
            // ESC O M is what the keypad Enter sends in application mode.
            submits = submits || byte == 'M';
            break;
        }
    }
    return submits;
}

void Terminal::sendUserInput(ByteSpan bytes) {
    // The state changes before the bytes go out, so output caused by this input finds the prompt
    // already submitted.
    if (observeUserInput(bytes)) {
        submitArmedInput();
    }
    if (auto d = delegate()) {
        d->sendReply(*this, bytes);
    }
}

void Terminal::submitArmedInput() {
    if (buffer_->semanticInput() == SemanticInputState::armed) {
        buffer_->setSemanticInput(SemanticInputState::submitted);
    }
}

// Leaves the paste flag as it is; resetSemanticState clears that separately.
void Terminal::resetSemanticScanner() {
    semanticScanState_ = SemanticScanState::ground;
    semanticScanParams_.clear();
}

void Terminal::resetSemanticState(ClearMarks clear) {
    for (Buffer* b : {normalBuffer_.get(), altBuffer_.get()}) {
        b->resetSemanticPrompt();
        if (clear == ClearMarks::yes) {
            for (std::int64_t r = 0; r < rows_ && b->yBase() + r < b->lines().count(); ++r) {
                b->lineAt(b->yBase() + r).clearSemanticState();
            }
        }
    }
    resetSemanticScanner();
    semanticScanInPaste_ = false;
}

} // namespace brisel
