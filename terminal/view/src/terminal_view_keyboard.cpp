// The view's key and input-method events, handed to its keyboard input.
#include <QKeyEvent>

#include <terminal/view/terminal_view.h>

namespace brisel {

bool TerminalView::event(QEvent* event) {
    switch (event->type()) {
    case QEvent::ShortcutOverride: {
        // Plain Ctrl+key chords reach the program before any application shortcut.
        auto* key = static_cast<QKeyEvent*>(event);
        if (keyboard_->takesShortcut(*key)) {
            key->accept();
            return true;
        }
        break;
    }
    case QEvent::KeyPress: {
        // Tab and Backtab are keys for the program, not focus moves.
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) {
            keyPressEvent(key);
            return true;
        }
        break;
    }
    default:
        break;
    }
    return QWidget::event(event);
}

void TerminalView::keyPressEvent(QKeyEvent* event) {
    keyboard_->keyPress(*event);
}

void TerminalView::keyReleaseEvent(QKeyEvent* event) {
    keyboard_->keyRelease(*event);
}

void TerminalView::inputMethodEvent(QInputMethodEvent* event) {
    keyboard_->inputMethod(*event);
}

QVariant TerminalView::inputMethodQuery(Qt::InputMethodQuery query) const {
    return keyboard_->inputMethodQuery(query);
}

} // namespace brisel
