/*
 * Translates a key press, described by its Qt key code, Qt modifiers and xkb keysym, into Kitty
 * functional keys, modifier bits, editing commands and shortcut tests. The lookups hold no state,
 * and a key absent from a table gives nullopt, zero or false. Where a keysym is taken it is
 * consulted first, because it keeps distinctions the Qt code loses, such as left and right Shift
 * or keypad and main arrows. The Qt code then covers events without a keysym and keys outside the
 * keysym tables. A key found by modifierKey can be passed to modifierBit for its mask.
 */
#include <xkbcommon/xkbcommon-keysyms.h>

#include <terminal/view/key_tables.h>

namespace brisel {
namespace {

using K = KittyFunctionalKey;

// Num Lock changes the keysym of a keypad key, for example from KP_4 to KP_Left, so both the digit
// and the navigation forms are listed. Zero and keysyms outside the keypad give nullopt, which
// lets the caller try its other tables.
std::optional<K> keypadByKeysym(std::uint32_t keysym) {
    // The digit is found by offset, so keypad0 and the nine values after it must stay consecutive
    // and in order: XKB_KEY_KP_7 lies 7 above KP_0 and becomes keypad0 + 7.
    if (keysym >= XKB_KEY_KP_0 && keysym <= XKB_KEY_KP_9) {
        return static_cast<K>(static_cast<int>(K::keypad0) +
                              static_cast<int>(keysym - XKB_KEY_KP_0));
    }
    switch (keysym) {
    case XKB_KEY_KP_Decimal:
        return K::keypadDecimal;
    case XKB_KEY_KP_Separator:
        return K::keypadSeparator;
    case XKB_KEY_KP_Divide:
        return K::keypadDivide;
    case XKB_KEY_KP_Multiply:
        return K::keypadMultiply;
    case XKB_KEY_KP_Subtract:
        return K::keypadSubtract;
    case XKB_KEY_KP_Add:
        return K::keypadAdd;
    case XKB_KEY_KP_Enter:
        return K::keypadEnter;
    case XKB_KEY_KP_Equal:
        return K::keypadEqual;
    case XKB_KEY_KP_Left:
        return K::keypadLeft;
    case XKB_KEY_KP_Right:
        return K::keypadRight;
    case XKB_KEY_KP_Up:
        return K::keypadUp;
    case XKB_KEY_KP_Down:
        return K::keypadDown;
    // Prior and Next are the X names for Page Up and Page Down.
    case XKB_KEY_KP_Prior:
        return K::keypadPageUp;
    case XKB_KEY_KP_Next:
        return K::keypadPageDown;
    case XKB_KEY_KP_Home:
        return K::keypadHome;
    case XKB_KEY_KP_End:
        return K::keypadEnd;
    case XKB_KEY_KP_Insert:
        return K::keypadInsert;
    case XKB_KEY_KP_Delete:
        return K::keypadDelete;
    // The middle key (5) sends Begin when Num Lock is off.
    case XKB_KEY_KP_Begin:
        return K::keypadBegin;
    default:
        return std::nullopt;
    }
}

/// Qt's keypad keys when the event has no keysym (synthesized events).
std::optional<K> keypadByQtKey(int qtKey) {
    // These are the same codes the main digit row uses, so the caller has to establish that the
    // key is on the keypad before asking. Qt::Key_5 gives keypad0 + 5.
    if (qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9) {
        return static_cast<K>(static_cast<int>(K::keypad0) + (qtKey - Qt::Key_0));
    }
    switch (qtKey) {
    case Qt::Key_Period:
        return K::keypadDecimal;
    case Qt::Key_Comma:
        return K::keypadSeparator;
    case Qt::Key_Slash:
        return K::keypadDivide;
    case Qt::Key_Asterisk:
        return K::keypadMultiply;
    case Qt::Key_Minus:
        return K::keypadSubtract;
    case Qt::Key_Plus:
        return K::keypadAdd;
    // Qt keeps Key_Enter for the keypad and Key_Return for the main key, so Return is absent here.
    case Qt::Key_Enter:
        return K::keypadEnter;
    case Qt::Key_Equal:
        return K::keypadEqual;
    case Qt::Key_Left:
        return K::keypadLeft;
    case Qt::Key_Right:
        return K::keypadRight;
    case Qt::Key_Up:
        return K::keypadUp;
    case Qt::Key_Down:
        return K::keypadDown;
    case Qt::Key_PageUp:
        return K::keypadPageUp;
    case Qt::Key_PageDown:
        return K::keypadPageDown;
    case Qt::Key_Home:
        return K::keypadHome;
    case Qt::Key_End:
        return K::keypadEnd;
    case Qt::Key_Insert:
        return K::keypadInsert;
    case Qt::Key_Delete:
        return K::keypadDelete;
    // Qt reports the middle keypad key without Num Lock as Clear; this is the counterpart of
    // XKB_KEY_KP_Begin above.
    case Qt::Key_Clear:
        return K::keypadBegin;
    default:
        return std::nullopt;
    }
}

} // namespace

// The order of the steps decides the result: both keypad lookups have to come before the
// navigation switch, which shares Qt codes such as Key_Left with them and would report the main
// key instead.
std::optional<KittyFunctionalKey> kittyFunctionalKey(int qtKey, Qt::KeyboardModifiers modifiers,
                                                     std::uint32_t keysym) {
    // A keypad keysym settles the matter even if the event lacks KeypadModifier.
    if (auto key = keypadByKeysym(keysym)) {
        return key;
    }
    // The modifier counts only when there is no keysym; a nonzero keysym that the table above did
    // not recognise means the key is not treated as a keypad key. If the Qt lookup finds nothing
    // either, the key still goes through the tables below.
    if (modifiers.testFlag(Qt::KeypadModifier) && keysym == 0) {
        if (auto key = keypadByQtKey(qtKey)) {
            return key;
        }
    }
    // Needs 35 consecutive enum values starting at f1: Qt::Key_F13 is 12 above Key_F1 and becomes
    // f1 + 12.
    if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F35) {
        return static_cast<K>(static_cast<int>(K::f1) + (qtKey - Qt::Key_F1));
    }
    // Return, Tab, Backspace and Escape are not functional keys here and end in nullopt;
    // keyCommand maps them.
    switch (qtKey) {
    case Qt::Key_Up:
        return K::up;
    case Qt::Key_Down:
        return K::down;
    case Qt::Key_Left:
        return K::left;
    case Qt::Key_Right:
        return K::right;
    case Qt::Key_Home:
        return K::home;
    case Qt::Key_End:
        return K::end;
    case Qt::Key_PageUp:
        return K::pageUp;
    case Qt::Key_PageDown:
        return K::pageDown;
    case Qt::Key_Insert:
        return K::insert;
    case Qt::Key_Delete:
        return K::delete_;
    case Qt::Key_Print:
        return K::printScreen;
    case Qt::Key_ScrollLock:
        return K::scrollLock;
    case Qt::Key_Pause:
        return K::pause;
    case Qt::Key_Menu:
        return K::menu;
    default:
        return std::nullopt;
    }
}

// The keysym tells left from right, so it is tried before the Qt code, which has one value for
// both Shift keys, both Control keys and so on.
std::optional<KittyFunctionalKey> modifierKey(int qtKey, std::uint32_t keysym) {
    switch (keysym) {
    case XKB_KEY_Shift_L:
        return K::leftShift;
    case XKB_KEY_Shift_R:
        return K::rightShift;
    case XKB_KEY_Control_L:
        return K::leftControl;
    case XKB_KEY_Control_R:
        return K::rightControl;
    // Some layouts send Meta from the Alt key while Shift is held, so both keysyms count as Alt
    // and the key keeps its identity between press and release.
    case XKB_KEY_Alt_L:
    case XKB_KEY_Meta_L:
        return K::leftAlt;
    case XKB_KEY_Alt_R:
    case XKB_KEY_Meta_R:
        return K::rightAlt;
    case XKB_KEY_Super_L:
        return K::leftSuper;
    case XKB_KEY_Super_R:
        return K::rightSuper;
    case XKB_KEY_Caps_Lock:
        return K::capsLock;
    // This key (AltGr) picks a third-level character, so it is not reported as Alt.
    case XKB_KEY_ISO_Level3_Shift:
        return std::nullopt;
    default:
        break;
    }
    // A keysym that names some other key overrules the Qt code; without this check, such a key
    // could be reported as a modifier because of its Qt code alone.
    if (keysym != 0) {
        return std::nullopt;
    }
    // Without a keysym the side is unknown, so Shift, Control, Alt and Meta count as the left key.
    // Qt's Meta is the Super key on Linux, unlike the xkb Meta keysyms above, which mean Alt.
    switch (qtKey) {
    case Qt::Key_Shift:
        return K::leftShift;
    case Qt::Key_Control:
        return K::leftControl;
    case Qt::Key_Alt:
        return K::leftAlt;
    case Qt::Key_Meta:
    case Qt::Key_Super_L:
        return K::leftSuper;
    case Qt::Key_Super_R:
        return K::rightSuper;
    case Qt::Key_CapsLock:
        return K::capsLock;
    default:
        return std::nullopt;
    }
}

// Both sides of a modifier share one bit. Other keys give 0, which leaves a mask unchanged when it
// is combined with it.
std::uint32_t modifierBit(KittyFunctionalKey key) {
    namespace Mods = KittyKeyboardModifiers;
    switch (key) {
    case K::leftShift:
    case K::rightShift:
        return Mods::shift;
    case K::leftControl:
    case K::rightControl:
        return Mods::ctrl;
    case K::leftAlt:
    case K::rightAlt:
        return Mods::alt;
    case K::leftSuper:
    case K::rightSuper:
        return Mods::super;
    case K::capsLock:
        return Mods::capsLock;
    default:
        return 0;
    }
}

// Modifiers matter only for Enter: Ctrl+Up gives moveUp just as Up does, so a caller that treats
// modified keys differently has to do so itself.
std::optional<KeyCommand> keyCommand(int qtKey, Qt::KeyboardModifiers modifiers) {
    switch (qtKey) {
    case Qt::Key_Return:
        return KeyCommand::insertNewline;
    case Qt::Key_Enter:
        // The keypad's Enter is a functional key; a plain Enter is Return.
        return modifiers.testFlag(Qt::KeypadModifier) ? std::nullopt
                                                      : std::optional(KeyCommand::insertNewline);
    case Qt::Key_Escape:
        return KeyCommand::cancelOperation;
    case Qt::Key_Backspace:
        return KeyCommand::deleteBackward;
    case Qt::Key_Up:
        return KeyCommand::moveUp;
    case Qt::Key_Down:
        return KeyCommand::moveDown;
    case Qt::Key_Left:
        return KeyCommand::moveLeft;
    case Qt::Key_Right:
        return KeyCommand::moveRight;
    case Qt::Key_Tab:
        return KeyCommand::insertTab;
    // Qt delivers Shift+Tab as its own key code, so no Shift test is needed.
    case Qt::Key_Backtab:
        return KeyCommand::insertBacktab;
    case Qt::Key_Home:
        return KeyCommand::moveToBeginningOfLine;
    case Qt::Key_End:
        return KeyCommand::moveToEndOfLine;
    case Qt::Key_PageUp:
        return KeyCommand::pageUp;
    case Qt::Key_PageDown:
        return KeyCommand::pageDown;
    default:
        return std::nullopt;
    }
}

bool isApplicationShortcut(int qtKey, Qt::KeyboardModifiers modifiers) {
    // Masking drops flags such as KeypadModifier that would otherwise spoil the exact comparison.
    // Ctrl+Shift must be held alone: Ctrl+Shift+Alt+C is not a shortcut.
    const Qt::KeyboardModifiers held =
        modifiers & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    if (held != (Qt::ShiftModifier | Qt::ControlModifier)) {
        return false;
    }
    switch (qtKey) {
    case Qt::Key_C:
    case Qt::Key_V:
    case Qt::Key_A:
    case Qt::Key_F:
    case Qt::Key_G:
    case Qt::Key_H:
    case Qt::Key_E:
        return true;
    default:
        return false;
    }
}

// Requires Alt besides Ctrl+Shift, so it cannot match the same press as isApplicationShortcut,
// which rejects Alt.
bool isMetaToggle(int qtKey, Qt::KeyboardModifiers modifiers) {
    const Qt::KeyboardModifiers held =
        modifiers & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    return qtKey == Qt::Key_O &&
           held == (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
}

} // namespace brisel
