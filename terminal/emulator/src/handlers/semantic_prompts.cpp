// OSC 133 shell integration on the normal screen: prompt marks grouped per prompt, the content
// kind stamped on printed cells, and the scanner of the user's bytes that notices a submit.
// The scanner keeps at most 32 parameter bytes, so no input can make it hold more.
#include <terminal/emulator/terminal.h>

#include "osc_text.h"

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

std::optional<SemanticPromptOptions>
Terminal::parseSemanticPromptOptions(const std::vector<std::string_view>& fields) {
    SemanticPromptOptions options;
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
            options.kind = *kind;
        } else if (key == "cl") {
            const auto mode = clickModeOf(value);
            if (!mode) {
                return std::nullopt;
            }
            options.cursorClickMode = *mode;
        } else if (key == "click_events") {
            if (value == "0") {
                options.clickEvents = SemanticPromptClickMode::none();
            } else if (value == "1") {
                options.clickEvents = SemanticPromptClickMode::clickEventsAbsolute();
            } else if (value == "2") {
                options.clickEvents = SemanticPromptClickMode::clickEventsRelative();
            } else {
                return std::nullopt;
            }
        } else if (key == "special_keys") {
            if (value != "0" && value != "1") {
                return std::nullopt;
            }
            options.specialKeys = value == "1";
        }
    }
    return options;
}

void Terminal::addSemanticMarkAtCursor(SemanticPromptKind kind) {
    if (kind == SemanticPromptKind::continuation) {
        return;
    }
    Buffer& b = *buffer;
    b.addSemanticMark(kind, b._yBase + b._y, b._x);
    markRowDirty(b._y);
}

void Terminal::beginSemanticLine() {
    const Buffer& b = *buffer;
    if (b._x != (marginMode ? b._marginLeft : 0)) {
        carriageReturn();
        lineFeed();
    }
}

void Terminal::applySemanticClickSettings(const SemanticPromptOptions& options) {
    Buffer& b = *buffer;
    if (options.clickEvents != SemanticPromptClickMode::none()) {
        b.semanticClickMode = options.clickEvents;
    } else if (options.cursorClickMode) {
        b.semanticClickMode = SemanticPromptClickMode::cursorKeys(*options.cursorClickMode);
    } else {
        b.semanticClickMode = SemanticPromptClickMode::none();
    }
    b.semanticUsesSpecialCursorKeys = options.specialKeys;
}

void Terminal::beginSemanticGroupAtCursor(HardContinuation continuation) {
    Buffer& b = *buffer;
    const std::int64_t row = b._yBase + b._y;
    b.beginSemanticGroup(row);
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
    const auto parsed =
        parseSemanticPromptOptions(std::vector<std::string_view>(fields.begin() + 1, fields.end()));
    if (!parsed) {
        return;
    }
    const SemanticPromptOptions& o = *parsed;
    Buffer& b = *buffer;
    const char command = fields[0][0];
    auto isPromptStartRow = [&] { return b.semanticPromptStartRow() == b._yBase + b._y; };
    switch (command) {
    case 'A':
    case 'N': {
        if (o.kind == SemanticPromptKind::right) {
            addSemanticMarkAtCursor(o.kind);
            return;
        }
        beginSemanticLine();
        if (o.kind == SemanticPromptKind::continuation) {
            b.semanticContent = SemanticContent::prompt(o.kind);
            b.semanticInput = SemanticInputState::prompt;
            return;
        }
        bool applySettings = true;
        if (command == 'N') {
            beginSemanticGroupAtCursor(HardContinuation::drop);
        } else if (o.kind == SemanticPromptKind::secondary) {
            if (!b.semanticPromptStartRow()) {
                beginSemanticGroupAtCursor(HardContinuation::drop);
            } else {
                applySettings = false;
            }
        } else if (!isPromptStartRow()) {
            beginSemanticGroupAtCursor(HardContinuation::drop);
        }
        if (applySettings) {
            applySemanticClickSettings(o);
        }
        addSemanticMarkAtCursor(o.kind);
        b.semanticContent = SemanticContent::prompt(o.kind);
        b.semanticInput = SemanticInputState::prompt;
        return;
    }
    case 'P':
        if (o.kind == SemanticPromptKind::initial) {
            if (!isPromptStartRow()) {
                beginSemanticGroupAtCursor(HardContinuation::keep);
            }
            applySemanticClickSettings(o);
        }
        addSemanticMarkAtCursor(o.kind);
        b.semanticContent = SemanticContent::prompt(o.kind);
        return;
    case 'B':
    case 'I':
        b.semanticContent = SemanticContent::input();
        b.semanticInput = SemanticInputState::armed;
        return;
    case 'C':
    case 'D':
        b.semanticContent = SemanticContent::output();
        b.semanticInput = SemanticInputState::submitted;
        clearSemanticContinuation();
        return;
    case 'L':
        beginSemanticLine();
        return;
    default:
        return;
    }
}

bool Terminal::endScannedSequence(std::uint8_t finalByte) {
    const std::string_view params(semanticScanParams.data(), semanticScanParams.size());
    if (finalByte == '~') {
        if (params == "200") {
            semanticScanInPaste = true;
        } else if (params == "201") {
            semanticScanInPaste = false;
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

bool Terminal::observeUserInput(ByteSpan bytes) {
    static constexpr std::size_t maximumParams = 32;
    bool submits = false;
    for (const std::uint8_t byte : bytes) {
        if (byte == 13 || byte == 10) {
            semanticScanState = SemanticScanState::ground;
            submits = submits || !semanticScanInPaste;
            continue;
        }
        switch (semanticScanState) {
        case SemanticScanState::ground:
            if (byte == 27) {
                semanticScanState = SemanticScanState::escape;
            }
            break;
        case SemanticScanState::escape:
            if (byte == '[') {
                semanticScanParams.clear();
                semanticScanState = SemanticScanState::csi;
            } else if (byte == 'O') {
                semanticScanState = SemanticScanState::ss3;
            } else if (byte != 27) {
                semanticScanState = SemanticScanState::ground;
            }
            break;
        case SemanticScanState::csi:
            if (byte >= 0x20 && byte <= 0x3F) {
                if (semanticScanParams.size() < maximumParams) {
                    semanticScanParams.push_back(static_cast<char>(byte));
                }
            } else if (byte >= 0x40 && byte <= 0x7E) {
                semanticScanState = SemanticScanState::ground;
                submits = endScannedSequence(byte) || submits;
            } else {
                semanticScanState =
                    byte == 27 ? SemanticScanState::escape : SemanticScanState::ground;
            }
            break;
        case SemanticScanState::ss3:
            semanticScanState = SemanticScanState::ground;
            submits = submits || byte == 'M';
            break;
        }
    }
    return submits;
}

void Terminal::sendUserInput(ByteSpan bytes) {
    if (observeUserInput(bytes) && buffer->semanticInput == SemanticInputState::armed) {
        buffer->semanticInput = SemanticInputState::submitted;
    }
    if (auto d = delegate()) {
        d->sendReply(*this, bytes);
    }
}

void Terminal::resetSemanticScanner() {
    semanticScanState = SemanticScanState::ground;
    semanticScanParams.clear();
}

void Terminal::resetSemanticState(ClearMarks clear) {
    for (Buffer* b : {normalBuffer.get(), altBuffer.get()}) {
        b->semanticContent = SemanticContent::none();
        b->semanticInput = SemanticInputState::idle;
        b->semanticClickMode = SemanticPromptClickMode::none();
        b->semanticUsesSpecialCursorKeys = false;
        b->semanticPromptStartLine.reset();
        b->activeSemanticGroupID = 0;
        if (clear == ClearMarks::yes) {
            for (std::int64_t r = 0; r < rows && b->_yBase + r < b->_lines.count(); ++r) {
                b->lineAt(b->_yBase + r).clearSemanticState();
            }
        }
    }
    resetSemanticScanner();
    semanticScanInPaste = false;
}

} // namespace brisel
