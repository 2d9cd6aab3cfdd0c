#pragma once
// What a key event tells about its key beyond Qt's key code: the character of the key on the
// active layout without modifiers, with Shift, and on the US layout. Read from xkbcommon: a US
// keymap built from xkb-data gives the base-layout key by key code; on X11 the live keymap
// comes from the server over Qt's xcb connection (xkbcommon-x11). Elsewhere (Wayland, where Qt
// keeps the compositor's keymap to itself) the keysym and the event's text stand in.
//
// Thread: the GUI thread (the X11 keymap is read over Qt's connection).
#include <QString>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <QtCore/qnamespace.h>

namespace brisel {

/// The parts of a key event the layouts are asked about.
struct KeyEventFacts {
    int qtKey = 0;
    Qt::KeyboardModifiers modifiers;
    QString text;
    /// X key code (evdev code + 8); 0 when the event has none.
    std::uint32_t scanCode = 0;
    std::uint32_t keysym = 0;
    /// The X modifier and group state of the event.
    std::uint32_t nativeModifiers = 0;
};

struct KeyIdentity {
    /// The key's character on the active layout and group, without modifiers, lower-cased.
    std::optional<char32_t> unshifted;
    /// The key's character with Shift, when Shift is held.
    std::optional<char32_t> shifted;
    /// The key's character on the US layout, when the key code has one.
    std::optional<char32_t> baseLayout;
    /// UTF-8 of the key with Shift alone applied (empty when it gives no character).
    std::string characters;
};

class KeyboardLayouts {
public:
    KeyboardLayouts();
    ~KeyboardLayouts();
    KeyboardLayouts(const KeyboardLayouts&) = delete;
    KeyboardLayouts& operator=(const KeyboardLayouts&) = delete;

    KeyIdentity identify(const KeyEventFacts& facts);
    /// Whether the server's keymap is read (X11) rather than guessed from keysyms; known once a
    /// key was identified.
    bool hasLiveKeymap() const;

private:
    struct Keymaps;
    std::unique_ptr<Keymaps> keymaps_;
};

/// X modifier masks in `KeyEventFacts::nativeModifiers`.
namespace NativeModifierMask {
inline constexpr std::uint32_t shift = 0x1;
inline constexpr std::uint32_t lock = 0x2;
} // namespace NativeModifierMask

} // namespace brisel
