#include <QEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QWindow>

#include <ui/nerim_command_shortcuts.h>
#include <ui/presentation/nerim_native_terminal_view.h>
#include <ui/presentation/nerim_view_on_screen.h>

namespace nerim {

NerimNativeTerminalView::NerimNativeTerminalView(std::optional<QFont> font,
                                                 brisel::TerminalOptions options,
                                                 brisel::TerminalViewEnvironment environment)
    : TerminalView(nullptr, std::move(font), std::move(options), std::move(environment)) {
    useNerimCaretBlinkTiming(*this);
    // Any window of the application becoming or ceasing to be the active one.
    focusWindowConnection_ = QObject::connect(qApp, &QGuiApplication::focusWindowChanged, this,
                                              [this](QWindow*) { refreshCaretBlink(*this); });
    refreshCaretBlink(*this);
}

NerimNativeTerminalView::~NerimNativeTerminalView() {
    QObject::disconnect(focusWindowConnection_);
}

bool NerimNativeTerminalView::admitsCommittedText(brisel::TextOrigin) {
    if (acceptsUserInput_) {
        return true;
    }
    if (readOnlyInputAttempted_) {
        readOnlyInputAttempted_();
    }
    return false;
}

void NerimNativeTerminalView::setHasFocus(bool focused) {
    TerminalView::setHasFocus(focused);
    refreshCaretBlink(*this);
}

void NerimNativeTerminalView::cursorStyleChanged(brisel::CursorStyle style) {
    TerminalView::cursorStyleChanged(style);
    refreshCaretBlink(*this, style);
}

bool NerimNativeTerminalView::event(QEvent* event) {
    if (event->type() == QEvent::ShortcutOverride) {
        const QKeyCombination keys = shortcutKeys(*static_cast<QKeyEvent*>(event));
        // Left unclaimed, the window's commands fire as shortcuts and the view's edit keys as
        // the view's own actions (while enabled; a disabled one arrives as a key press below).
        if (!viewClaimsKey(keys) || isViewEditKey(keys)) {
            event->ignore();
            return false;
        }
    }
    return TerminalView::event(event);
}

void NerimNativeTerminalView::keyPressEvent(QKeyEvent* event) {
    // An edit key whose action is disabled (Ctrl+Shift+C without a selection) must not be
    // encoded: it would reach the program as ^C.
    if (isViewEditKey(shortcutKeys(*event))) {
        event->accept();
        return;
    }
    TerminalView::keyPressEvent(event);
}

void NerimNativeTerminalView::showEvent(QShowEvent* event) {
    TerminalView::showEvent(event);
    redisplayWhenShown(*this);
}

void NerimNativeTerminalView::hideEvent(QHideEvent* event) {
    TerminalView::hideEvent(event);
    refreshCaretBlink(*this);
}

void NerimNativeTerminalView::changeEvent(QEvent* event) {
    TerminalView::changeEvent(event);
    if (event->type() == QEvent::ParentChange) {
        redisplayWhenShown(*this);
    } else if (event->type() == QEvent::ActivationChange) {
        refreshCaretBlink(*this);
    }
}

} // namespace nerim
