/*
 * Keeps a local shell's terminal current whether or not it is visible, and turns dropped files
 * into pasted text. Output takes the base class's path while the view is visible and goes straight
 * to the emulator otherwise, so showing or re-parenting the view asks for a redisplay. Hiding, and
 * changes of focus, window activation or cursor style, lead to a fresh decision about the caret's
 * blink. Drags and drops read their paths through one function.
 */
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QEvent>
#include <QGuiApplication>
#include <QMimeData>
#include <QUrl>
#include <QWindow>

#include <ui/local_shell/model/nerim_shell_quoting.h>
#include <ui/local_shell/nerim_local_process_terminal_view.h>
#include <ui/presentation/nerim_terminal_view_keys.h>
#include <ui/presentation/nerim_view_on_screen.h>

namespace nerim {

NerimLocalProcessTerminalView::NerimLocalProcessTerminalView(
    std::optional<QFont> font, brisel::TerminalOptions options,
    brisel::TerminalViewEnvironment environment)
    : LocalProcessTerminalView(nullptr, std::move(font), std::move(options),
                               std::move(environment)) {
    setAcceptDrops(true);
    useNerimCaretBlinkTiming(*this);
    useNerimWindowKeys(*this);
    // Activation of any window of the application, ours included.
    focusWindowConnection_ = QObject::connect(qApp, &QGuiApplication::focusWindowChanged, this,
                                              [this](QWindow*) { refreshCaretBlink(); });
    // The signal reports later changes only, so the starting state is settled here.
    refreshCaretBlink();
}

NerimLocalProcessTerminalView::~NerimLocalProcessTerminalView() {
    // Qt would drop the connection only in QObject's destructor, after this class's part is gone;
    // a focus change during the teardown in between would then call into a half-destroyed view.
    QObject::disconnect(focusWindowConnection_);
}

void NerimLocalProcessTerminalView::refreshCaretBlink(std::optional<brisel::CursorStyle> style) {
    // The qualifier is needed: the member of the same name hides the free function.
    nerim::refreshCaretBlink(*this, style);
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
    // Both branches feed the same bytes onward, so a hidden tab loses no output, just the drawing.
    if (isVisible()) {
        LocalProcessTerminalView::dataReceived(slice);
        return;
    }
    // Off screen: keep the emulator current and draw nothing.
    emulator().feed(slice);
}

void NerimLocalProcessTerminalView::cameOnScreen() {
    redisplayWhenShown(*this);
}

void NerimLocalProcessTerminalView::showEvent(QShowEvent* event) {
    LocalProcessTerminalView::showEvent(event);
    cameOnScreen();
}

void NerimLocalProcessTerminalView::hideEvent(QHideEvent* event) {
    LocalProcessTerminalView::hideEvent(event);
    // A hide need not come with a focus change, so the blink is judged again here.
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
        // One URL that is not local discards the paths already collected, so a mixed drag is
        // refused whole.
        if (!url.isLocalFile()) {
            return {};
        }
        // The encoded form keeps the name's bytes, UTF-8 or not.
        const QByteArray encoded = url.path(QUrl::FullyEncoded).toLatin1();
        // Decoding to bytes instead of a QString keeps names that are not UTF-8: /tmp/a%20b
        // becomes "/tmp/a b", and %FF becomes the single byte 0xFF.
        paths.push_back(QByteArray::fromPercentEncoding(encoded).toStdString());
    }
    return paths;
}

void NerimLocalProcessTerminalView::dragEnterEvent(QDragEnterEvent* event) {
    if (!droppedFilePaths(*event->mimeData()).empty()) {
        // Copy is set whatever the source proposed: a source told that its files were moved may
        // delete them.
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
        paths.empty() || !process().running() ? std::nullopt : nerimShellQuotedPaths(paths);
    if (!text) {
        event->ignore();
        return;
    }
    // The paste path: bracketed when the shell asked for it, paste markers filtered out.
    insertCommittedText(*text, brisel::TextOrigin::paste);
    // The next keys then go to the shell that received the paths.
    setFocus(Qt::OtherFocusReason);
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

} // namespace nerim
