#pragma once

#include <QKeyCombination>
#include <QKeyEvent>
#include <span>
#include <string_view>

namespace nerim {

enum class NerimCommand {
    reload,
    quit,
    toggleSidebar,
    // The terminal view's own edit and find keys.
    copy,
    paste,
    selectAll,
    find,
    findNext,
    findPrevious,
    useSelectionForFind,
};

// Who handles a key: the window's menus, or the focused terminal view.
enum class NerimShortcutOwner { window, view };

struct NerimCommandShortcut {
    NerimCommand command;
    QKeyCombination keys;
    NerimShortcutOwner owner;
};

// Every command key of the window and of the terminal view. All of them take Ctrl+Shift so that
// each plain Ctrl+key (Ctrl+R is the shell's reverse search) still reaches the program.
std::span<const NerimCommandShortcut> nerimCommandShortcuts();

const NerimCommandShortcut* findCommandShortcut(QKeyCombination keys);

// The key of a key event as the table spells it (keypad and group modifiers dropped).
QKeyCombination shortcutKeys(const QKeyEvent& event);

// The property that marks a view's own QAction for the window's Edit menu (set to true on the
// action): copy, paste, select all and the find actions, in the order the view added them. The
// view keeps each action's enabled state current; the menu shows the same objects.
inline constexpr const char* editActionProperty = "nerimEditAction";

} // namespace nerim
