#pragma once
// Qt keys to the terminal's key vocabulary: the functional keys of the kitty protocol, the
// modifier keys, the editing commands of the legacy byte table and the application's own
// shortcuts. Pure functions of the key code, Qt's modifiers and the X keysym (0 when the event
// carries none, as synthesized events do).
#include <cstdint>
#include <optional>

#include <QtCore/qnamespace.h>

#include <terminal/emulator/kitty_keyboard.h>

namespace brisel {

/// The editing keys whose bytes come from the command table (Return to Page Down).
enum class KeyCommand : std::uint8_t {
    insertNewline,
    cancelOperation,
    deleteBackward,
    moveUp,
    moveDown,
    moveLeft,
    moveRight,
    insertTab,
    insertBacktab,
    moveToBeginningOfLine,
    moveToEndOfLine,
    pageUp,
    pageDown,
};

/// The functional key of a key event: keypad keys first (Qt's keypad modifier, or a keypad
/// keysym), then the arrows, navigation keys, F1 to F35 and the other functional keys. Return,
/// Escape, Tab and Backspace are command keys, not functional keys.
std::optional<KittyFunctionalKey> kittyFunctionalKey(int qtKey, Qt::KeyboardModifiers modifiers,
                                                     std::uint32_t keysym);

/// The modifier key a press or release of a modifier reports; left and right are told apart by
/// keysym (left without one). AltGr and the lock keys other than Caps Lock report nothing.
std::optional<KittyFunctionalKey> modifierKey(int qtKey, std::uint32_t keysym);

/// The kitty modifier bit a modifier key sets while held (0 for none).
std::uint32_t modifierBit(KittyFunctionalKey key);

std::optional<KeyCommand> keyCommand(int qtKey, Qt::KeyboardModifiers modifiers);

/// Ctrl+Shift with C, V, A, F, G, H or E: the application's shortcuts, never encoded.
bool isApplicationShortcut(int qtKey, Qt::KeyboardModifiers modifiers);

/// Ctrl+Shift+Alt+O toggles Option-as-Meta.
bool isMetaToggle(int qtKey, Qt::KeyboardModifiers modifiers);

} // namespace brisel
