/*
 * Gives the view's keyboard input a predicate that claims a chord for the window exactly when
 * findCommandShortcut finds an entry.
 */
#include <QKeyEvent>

#include <terminal/view/terminal_view.h>
#include <ui/nerim_command_shortcuts.h>
#include <ui/presentation/nerim_terminal_view_keys.h>

namespace nerim {

void useNerimWindowKeys(brisel::TerminalView& view) {
    view.keyboardInput().setWindowKeys(
        [](const QKeyEvent& event) { return findCommandShortcut(shortcutKeys(event)) != nullptr; });
}

} // namespace nerim
