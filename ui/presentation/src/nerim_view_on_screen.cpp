#include <terminal/view/caret_view.h>
#include <terminal/view/terminal_view.h>
#include <ui/presentation/nerim_view_on_screen.h>

namespace nerim {

namespace {

bool isBlinking(brisel::CursorStyle style) {
    return style == brisel::CursorStyle::blinkBlock ||
           style == brisel::CursorStyle::blinkUnderline || style == brisel::CursorStyle::blinkBar;
}

} // namespace

void useNerimCaretBlinkTiming(brisel::TerminalView& view) {
    view.caretView().setBlinkTiming(nerimCaretBlinkDurationMs, brisel::CaretView::easeInOut());
}

bool isViewOnScreen(const brisel::TerminalView& view) {
    // Qt's visibility already covers the ancestors and the window being shown.
    return view.isVisible();
}

void refreshCaretBlink(brisel::TerminalView& view, std::optional<brisel::CursorStyle> style) {
    brisel::CaretView& caret = view.caretView();
    // The style the caret shows now: a program's choice outlives later focus changes.
    const brisel::CursorStyle chosen = style.value_or(caret.style);
    const bool blink = isViewOnScreen(view) && isBlinking(chosen) && view.hasFocus();
    // The base view re-arms the caret on its own focus and activation changes: it must find
    // the same answer.
    caret.blinkAllowed = blink;
    if (!blink && caret.blinkAnimation() == nullptr && caret.opacity() == 1) {
        return; // steady already: nothing to stop, nothing to repaint
    }
    caret.updateAnimation(); // stops at full opacity, then starts afresh when allowed
}

void redisplayWhenShown(brisel::TerminalView& view) {
    if (isViewOnScreen(view)) {
        view.receiveText("");
        view.requestRedraw();
    }
    refreshCaretBlink(view);
}

} // namespace nerim
