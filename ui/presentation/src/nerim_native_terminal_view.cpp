/*
 * Connects the base terminal view to the application's rules for input and the caret. The event
 * overrides let the base class act first and then recompute the blink or redraw, because those
 * helpers read the view's current visibility and focus.
 */
#include <QEvent>
#include <QGuiApplication>
#include <QWindow>

#include <ui/presentation/nerim_native_terminal_view.h>
#include <ui/presentation/nerim_terminal_view_keys.h>
#include <ui/presentation/nerim_view_on_screen.h>

namespace nerim {

NerimNativeTerminalView::NerimNativeTerminalView(std::optional<QFont> font,
                                                 brisel::TerminalOptions options,
                                                 brisel::TerminalViewEnvironment environment)
    : TerminalView(nullptr, std::move(font), std::move(options), std::move(environment)) {
    useNerimCaretBlinkTiming(*this);
    useNerimWindowKeys(*this);
    // Any window of the application becoming or ceasing to be the active one.
    focusWindowConnection_ = QObject::connect(qApp, &QGuiApplication::focusWindowChanged, this,
                                              [this](QWindow*) { refreshCaretBlink(*this); });
    refreshCaretBlink(*this);
}

NerimNativeTerminalView::~NerimNativeTerminalView() {
    // Qt would drop this connection only in the QObject destructor. Until then a focus change
    // could run the lambda on a view already partly destroyed.
    QObject::disconnect(focusWindowConnection_);
}

bool NerimNativeTerminalView::admitsCommittedText(brisel::TextOrigin) {
    if (acceptsUserInput_) {
        return true;
    }
    // The setter accepts an empty function, and calling one would throw.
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
    // The new style is passed along, so the decision does not depend on what the caret holds at
    // this point.
    refreshCaretBlink(*this, style);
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
    // A new parent can bring the view on screen or take it off; redisplayWhenShown handles both
    // and redraws only in the first case.
    if (event->type() == QEvent::ParentChange) {
        redisplayWhenShown(*this);
    } else if (event->type() == QEvent::ActivationChange) {
        refreshCaretBlink(*this);
    }
}

} // namespace nerim
