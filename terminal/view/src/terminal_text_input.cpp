// Committed, pasted and marked text: the input method's preedit shown at the caret, commits
// sent once, pastes bracketed when the program asked and never able to end their own bracket.
#include <QInputMethodEvent>
#include <QTextCharFormat>

#include <terminal/view/terminal_keyboard_input.h>
#include <terminal/view/terminal_view.h>

namespace brisel {
namespace {

namespace Flags = KittyKeyboardFlags;

// Rejects the same C0, DEL and C1 ranges as interpret; empty text passes.
bool allPrintable(const std::u32string& scalars) {
    for (const char32_t c : scalars) {
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
            return false;
        }
    }
    return true;
}

// Counting in code points matters to insertCommittedText: an emoji is one here, though it takes
// two UTF-16 units and four bytes of UTF-8.
std::u32string scalarsOf(std::string_view text) {
    const auto ucs4 = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toUcs4();
    return std::u32string(ucs4.begin(), ucs4.end());
}

MarkedText markedTextOf(const QInputMethodEvent& event) {
    MarkedText marked;
    marked.text = event.preeditString();
    // The caret stands after the preedit unless a Cursor attribute says otherwise.
    marked.cursor = static_cast<int>(marked.text.size());
    bool selection = false;
    for (const QInputMethodEvent::Attribute& attribute : event.attributes()) {
        switch (attribute.type) {
        case QInputMethodEvent::TextFormat: {
            const QTextCharFormat format = attribute.value.value<QTextFormat>().toCharFormat();
            if (format.isValid() && attribute.length > 0) {
                marked.formats.append({attribute.start, attribute.length, format});
            }
            break;
        }
        case QInputMethodEvent::Cursor:
            marked.cursor = attribute.start;
            // In Qt a Cursor attribute of length 0 asks for a hidden caret.
            marked.cursorVisible = attribute.length != 0;
            break;
        case QInputMethodEvent::Selection:
            selection = true;
            // A selection made backwards has a negative length: start 5 and length -3 become start
            // 2 and length 3.
            marked.selectionStart = std::min(attribute.start, attribute.start + attribute.length);
            marked.selectionLength = std::abs(attribute.length);
            break;
        default:
            break;
        }
    }
    // Done after the loop because the Cursor attribute may come at any place in the list; without
    // a selection, an empty one sits at the caret.
    if (!selection) {
        marked.selectionStart = marked.cursor;
        marked.selectionLength = 0;
    }
    return marked;
}

} // namespace

std::string TerminalKeyboardInput::withoutPasteMarkers(std::string_view text) {
    // 7-bit ESC [ and the 8-bit CSI, both as UTF-8 (U+009B) and as a lone byte.
    static constexpr std::string_view introducers[] = {"\x1b[", "\xc2\x9b", "\x9b"};
    static constexpr std::string_view bodies[] = {"200~", "201~"};
    std::string out(text);
    // Removing one marker can join the pieces of another around it: repeat until none is left.
    for (bool removed = true; removed;) {
        removed = false;
        for (const std::string_view introducer : introducers) {
            for (const std::string_view body : bodies) {
                const std::string marker = std::string(introducer) + std::string(body);
                for (std::size_t at = out.find(marker); at != std::string::npos;
                     at = out.find(marker, at)) {
                    // In ESC[20 ESC[201~ 1~ (without the spaces) the inner marker goes first and
                    // leaves ESC[201~ behind. The search resumes after the join and misses it, so
                    // the next pass removes it. Every removal shortens the text, so the loop ends.
                    out.erase(at, marker.size());
                    removed = true;
                }
            }
        }
    }
    return out;
}

// Marked text gives way first, even if the view then refuses the commit. With no keyboard flags
// the text is sent as it is; with flags it is offered as a key event before it falls back to text.
// A paste in bracketed mode goes out between markers in either case.
void TerminalKeyboardInput::insertCommittedText(std::string_view committed, TextOrigin origin) {
    marked_.reset();
    updateMarkedTextOverlay();
    if (!view_.admitsCommittedText(origin)) {
        // Refused text must not leave its key behind for the next commit to claim.
        pending_.reset();
        return;
    }
    const bool paste = origin == TextOrigin::paste;
    const std::string text = paste ? withoutPasteMarkers(committed) : std::string(committed);
    const BracketedPasteMarkers markers;
    const std::uint32_t flags = view_.emulator().currentKeyboardFlags();
    if (flags != 0 && !(paste && view_.emulator().bracketedPasteMode())) {
        // Taken out, not just read, so that one key accounts for one commit only.
        const std::optional<PendingKey> pending = std::exchange(pending_, std::nullopt);
        // Cleared before kittyTextKeyEvent reads it, or the committed key would be reported as
        // still composing.
        composing_ = false;
        const std::u32string scalars = scalarsOf(text);
        if (pending && !optionAsMetaKey_ && pending->modifiers.testFlag(Qt::AltModifier) &&
            !pending->modifiers.testFlag(Qt::ControlModifier) &&
            !pending->modifiers.testFlag(Qt::MetaModifier) && allPrintable(scalars)) {
            sendText(text); // characters composed with Option pass as text
            return;
        }
        // Only a single code point can be the pending key's own text; anything longer goes out
        // below as an event without a key.
        if (pending && scalars.size() == 1) {
            if (auto key = kittyTextKeyEvent(*pending, text); key && sendKittyKeyEvent(*key)) {
                return;
            }
        }
        // Reporting all keys without their text would turn the text into a bare CSI 0 u, and
        // some flag sets report no key-less text at all: the text must still arrive.
        const bool textLost = (flags & Flags::reportAllKeysAsEscapeCodes) != 0 &&
                              (flags & Flags::reportAssociatedText) == 0;
        KittyKeyEvent key{KittyKey::none(), 0, KittyKeyboardEventType::press, text, {}, {}, false};
        // When the text would be lost, the event is not even tried; otherwise plain text is sent
        // only if the encoder declines.
        if ((textLost || !sendKittyKeyEvent(key)) && !text.empty()) {
            sendText(text);
        }
        return;
    }
    if (flags != 0) {
        // Only a bracketed paste gets here with flags set, the block above having returned for the
        // rest. It belongs to no key, so the pending one is dropped.
        pending_.reset();
        sendText(markers.start);
        sendText(text);
        sendText(markers.end);
        return;
    }
    if (paste && view_.emulator().bracketedPasteMode()) {
        sendText(markers.start);
    }
    sendText(text);
    if (paste && view_.emulator().bracketedPasteMode()) {
        sendText(markers.end);
    }
}

void TerminalKeyboardInput::setMarkedText(const MarkedText& text) {
    if (text.text.isEmpty()) {
        marked_.reset();
    } else {
        marked_ = text;
    }
    // Set even for empty text: only a commit or unmarkText ends the composition.
    composing_ = true;
    updateMarkedTextOverlay();
}

void TerminalKeyboardInput::unmarkText() {
    marked_.reset();
    composing_ = false;
    updateMarkedTextOverlay();
}

void TerminalKeyboardInput::inputMethod(QInputMethodEvent& event) {
    const QString commit = event.commitString();
    const QString preedit = event.preeditString();
    // The commit has to come before the preedit, since insertCommittedText clears the marked text
    // and would wipe out a new composition carried by the same event.
    if (!commit.isEmpty()) {
        // Text an input method commits comes without a key of its own.
        pending_.reset();
        insertCommittedText(commit.toStdString(), TextOrigin::typed);
    }
    // After a commit marked_ is already empty, but without keyboard flags composing_ can still be
    // set; testing both below ends the composition in that case too.
    if (!preedit.isEmpty()) {
        setMarkedText(markedTextOf(event));
    } else if (composing_ || marked_) {
        // An empty preedit ends the composition, with or without a commit.
        unmarkText();
    }
    event.accept();
}

QVariant TerminalKeyboardInput::inputMethodQuery(Qt::InputMethodQuery query) const {
    switch (query) {
    case Qt::ImEnabled:
        return true;
    case Qt::ImCursorRectangle:
        // Candidate windows open at the caret.
        return QRectF(view_.caretView().geometry());
    case Qt::ImFont:
        return view_.font();
    case Qt::ImHints:
        return static_cast<int>(Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
    case Qt::ImCursorPosition:
    case Qt::ImAnchorPosition:
        // The positions count within the preedit alone, as the text around the caret is reported
        // as empty.
        return marked_ ? marked_->cursor : 0;
    case Qt::ImSurroundingText:
    case Qt::ImCurrentSelection:
    case Qt::ImTextBeforeCursor:
    case Qt::ImTextAfterCursor:
        return QString();
    case Qt::ImInputItemClipRectangle:
        return QRectF(view_.rect());
    default:
        return {};
    }
}

void TerminalKeyboardInput::updateMarkedTextOverlay() {
    if (!marked_ || marked_->text.isEmpty()) {
        overlay_.reset();
        return;
    }
    const auto& cell = view_.cellDimension();
    if (!cell) {
        // Without a cell size nothing can be placed, so an overlay already shown stays as it is.
        return;
    }
    if (!overlay_) {
        overlay_ = std::make_unique<MarkedTextOverlay>(&view_);
    }
    MarkedTextPlacement placement;
    placement.caret = view_.caretView().geometry();
    placement.cellWidth = cell->width;
    placement.cellHeight = cell->height;
    placement.viewWidth = view_.width();
    placement.font = view_.font();
    // Reversed colors swap the two here as well, so that the marked text matches the screen around
    // it.
    const bool reverse = view_.emulator().reverseColors();
    placement.foreground = reverse ? view_.nativeBackgroundColor() : view_.nativeForegroundColor();
    placement.background = reverse ? view_.nativeForegroundColor() : view_.nativeBackgroundColor();
    overlay_->show(*marked_, placement);
}

} // namespace brisel
