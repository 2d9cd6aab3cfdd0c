#include <QDragEnterEvent>
#include <QDropEvent>
#include <QEvent>
#include <QGuiApplication>
#include <QMimeData>
#include <QUrl>
#include <QWindow>

#include <ui/local_shell/nerim_local_process_terminal_view.h>

namespace nerim {

namespace {

// The length of the well-formed UTF-8 sequence at `at`, or 0.
std::size_t utf8SequenceLength(const std::string& text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    if (at + length > text.size()) {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        const unsigned char next = byte(at + i);
        if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xBF)) {
            return 0;
        }
    }
    return length;
}

// C0, DEL, C1 as a character (U+0080 ... U+009F) or as a byte outside any UTF-8 sequence.
bool holdsControl(const std::string& path) {
    std::size_t at = 0;
    while (at < path.size()) {
        const auto lead = static_cast<unsigned char>(path[at]);
        if (lead < 0x20 || lead == 0x7F) {
            return true;
        }
        if (lead < 0x80) {
            ++at;
            continue;
        }
        if (const std::size_t length = utf8SequenceLength(path, at); length != 0) {
            if (lead == 0xC2 && static_cast<unsigned char>(path[at + 1]) <= 0x9F) {
                return true;
            }
            at += length;
            continue;
        }
        if (lead <= 0x9F) {
            return true;
        }
        ++at;
    }
    return false;
}

bool isBlinking(brisel::CursorStyle style) {
    return style == brisel::CursorStyle::blinkBlock ||
           style == brisel::CursorStyle::blinkUnderline || style == brisel::CursorStyle::blinkBar;
}

} // namespace

NerimLocalProcessTerminalView::NerimLocalProcessTerminalView(
    std::optional<QFont> font, brisel::TerminalOptions options,
    brisel::TerminalViewEnvironment environment)
    : LocalProcessTerminalView(nullptr, std::move(font), std::move(options),
                               std::move(environment)) {
    setAcceptDrops(true);
    caretView().setBlinkTiming(caretBlinkDurationMs, brisel::CaretView::easeInOut());
    // Activation of any window of the application, ours included.
    focusWindowConnection_ = QObject::connect(qApp, &QGuiApplication::focusWindowChanged, this,
                                              [this](QWindow*) { refreshCaretBlink(); });
    refreshCaretBlink();
}

NerimLocalProcessTerminalView::~NerimLocalProcessTerminalView() {
    QObject::disconnect(focusWindowConnection_);
}

void NerimLocalProcessTerminalView::refreshCaretBlink(std::optional<brisel::CursorStyle> style) {
    brisel::CaretView& caret = caretView();
    caret.blinkAllowed = false;
    caret.updateAnimation(); // stops at full opacity
    if (!isVisible()) {
        return;
    }
    // The style the caret shows now: a program's choice outlives later focus changes.
    const brisel::CursorStyle chosen = style.value_or(caret.style);
    if (isBlinking(chosen) && hasFocus()) {
        caret.blinkAllowed = true;
        caret.updateAnimation();
    }
}

void NerimLocalProcessTerminalView::setHasFocus(bool focused) {
    LocalProcessTerminalView::setHasFocus(focused);
    refreshCaretBlink();
}

void NerimLocalProcessTerminalView::cursorStyleChanged(brisel::CursorStyle style) {
    LocalProcessTerminalView::cursorStyleChanged(style);
    refreshCaretBlink(style);
}

void NerimLocalProcessTerminalView::dataReceived(std::span<const std::uint8_t> slice) {
    if (isVisible()) {
        LocalProcessTerminalView::dataReceived(slice);
        return;
    }
    // Off screen: keep the emulator current and draw nothing.
    emulator().feed(slice);
}

void NerimLocalProcessTerminalView::cameOnScreen() {
    if (isVisible()) {
        receiveText("");
        requestRedraw();
    }
    refreshCaretBlink();
}

void NerimLocalProcessTerminalView::showEvent(QShowEvent* event) {
    LocalProcessTerminalView::showEvent(event);
    cameOnScreen();
}

void NerimLocalProcessTerminalView::hideEvent(QHideEvent* event) {
    LocalProcessTerminalView::hideEvent(event);
    refreshCaretBlink();
}

void NerimLocalProcessTerminalView::changeEvent(QEvent* event) {
    LocalProcessTerminalView::changeEvent(event);
    if (event->type() == QEvent::ParentChange) {
        cameOnScreen();
    } else if (event->type() == QEvent::ActivationChange) {
        refreshCaretBlink();
    }
}

std::vector<std::string> NerimLocalProcessTerminalView::droppedFilePaths(const QMimeData& data) {
    if (!data.hasFormat(QStringLiteral("text/uri-list"))) {
        return {};
    }
    std::vector<std::string> paths;
    for (const QUrl& url : data.urls()) {
        if (!url.isLocalFile()) {
            return {};
        }
        // The encoded form keeps the name's bytes, UTF-8 or not.
        const QByteArray encoded = url.path(QUrl::FullyEncoded).toLatin1();
        paths.push_back(QByteArray::fromPercentEncoding(encoded).toStdString());
    }
    return paths;
}

std::optional<std::string>
NerimLocalProcessTerminalView::shellQuotedPaths(const std::vector<std::string>& paths) {
    std::string text;
    for (const std::string& path : paths) {
        if (holdsControl(path)) {
            return std::nullopt;
        }
        text += '\'';
        for (const char c : path) {
            if (c == '\'') {
                text += "'\\''";
            } else {
                text += c;
            }
        }
        text += "' ";
    }
    return text;
}

void NerimLocalProcessTerminalView::dragEnterEvent(QDragEnterEvent* event) {
    if (!droppedFilePaths(*event->mimeData()).empty()) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
        return;
    }
    event->ignore();
}

void NerimLocalProcessTerminalView::dragMoveEvent(QDragMoveEvent* event) {
    if (!droppedFilePaths(*event->mimeData()).empty()) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
        return;
    }
    event->ignore();
}

void NerimLocalProcessTerminalView::dropEvent(QDropEvent* event) {
    const std::vector<std::string> paths = droppedFilePaths(*event->mimeData());
    const std::optional<std::string> text =
        paths.empty() || !process().running() ? std::nullopt : shellQuotedPaths(paths);
    if (!text) {
        event->ignore();
        return;
    }
    // The paste path: bracketed when the shell asked for it, paste markers filtered out.
    insertCommittedText(*text, brisel::TextOrigin::paste);
    setFocus(Qt::OtherFocusReason);
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

} // namespace nerim
