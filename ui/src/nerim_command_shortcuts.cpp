/*
 * Holds the fixed table of command shortcuts and looks a command up by its keys. A key event first
 * goes through shortcutKeys, which reduces it to a comparable combination, and the result is then
 * matched by findCommandShortcut.
 */
#include <array>

#include <ui/nerim_command_shortcuts.h>

namespace nerim {
namespace {

constexpr auto ctrlShift = Qt::ControlModifier | Qt::ShiftModifier;

// Key combinations must stay unique, since the lookup stops at the first match. The array size
// must follow the number of rows.
constexpr std::array<NerimCommandShortcut, 10> shortcuts{{
    {NerimCommand::reload, ctrlShift | Qt::Key_R, NerimShortcutOwner::window},
    {NerimCommand::quit, ctrlShift | Qt::Key_Q, NerimShortcutOwner::window},
    {NerimCommand::toggleSidebar, ctrlShift | Qt::Key_S, NerimShortcutOwner::window},
    {NerimCommand::copy, ctrlShift | Qt::Key_C, NerimShortcutOwner::view},
    {NerimCommand::paste, ctrlShift | Qt::Key_V, NerimShortcutOwner::view},
    {NerimCommand::selectAll, ctrlShift | Qt::Key_A, NerimShortcutOwner::view},
    {NerimCommand::find, ctrlShift | Qt::Key_F, NerimShortcutOwner::view},
    {NerimCommand::findNext, ctrlShift | Qt::Key_G, NerimShortcutOwner::view},
    {NerimCommand::findPrevious, ctrlShift | Qt::Key_H, NerimShortcutOwner::view},
    {NerimCommand::useSelectionForFind, ctrlShift | Qt::Key_E, NerimShortcutOwner::view},
}};

} // namespace

std::span<const NerimCommandShortcut> nerimCommandShortcuts() {
    return shortcuts;
}

// The match is exact, so Ctrl+C without Shift gives null. A found pointer refers to the static
// table and stays valid.
const NerimCommandShortcut* findCommandShortcut(QKeyCombination keys) {
    for (const auto& shortcut : shortcuts) {
        if (shortcut.keys == keys) {
            return &shortcut;
        }
    }
    return nullptr;
}

QKeyCombination shortcutKeys(const QKeyEvent& event) {
    // These two flags tell where a key sits or which layout group is active; left in, they would
    // make the exact comparison fail.
    auto modifiers = event.modifiers() & ~(Qt::KeypadModifier | Qt::GroupSwitchModifier);
    return QKeyCombination(modifiers, static_cast<Qt::Key>(event.key()));
}

} // namespace nerim
