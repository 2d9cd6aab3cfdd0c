/*
 * Works out which characters a key press stands for: unshifted, shifted, as text, and on a US
 * layout. identify() prefers the X server's keymap, loaded on first use and reloaded when its
 * answer disagrees with the keysym in the event. Where that keymap has nothing for the key, it
 * tries the event's keysym, text and Qt key code in turn. The small helpers turn keysyms into
 * printable scalars or none.
 */
#include <QGuiApplication>

#include <QtGui/qguiapplication_platform.h>
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include <terminal/view/key_identity.h>

namespace brisel {
namespace {

struct ContextFree {
    void operator()(xkb_context* c) const { xkb_context_unref(c); }
};
struct KeymapFree {
    void operator()(xkb_keymap* k) const { xkb_keymap_unref(k); }
};
struct StateFree {
    void operator()(xkb_state* s) const { xkb_state_unref(s); }
};
using Context = std::unique_ptr<xkb_context, ContextFree>;
using Keymap = std::unique_ptr<xkb_keymap, KeymapFree>;
using State = std::unique_ptr<xkb_state, StateFree>;

/// A printable scalar, or none (control characters and private-use keysym values).
std::optional<char32_t> printable(char32_t c) {
    // Zero is what xkbcommon returns for a keysym without a character, so arrows and the like end
    // here, as do Tab (0x09) and Delete (0x7F).
    if (c == 0 || c < 0x20 || (c >= 0x7F && c <= 0x9F) || c > 0x10FFFF) {
        return std::nullopt;
    }
    return c;
}

std::optional<char32_t> characterOf(xkb_keysym_t sym) {
    return printable(xkb_keysym_to_utf32(sym));
}

// Goes through the keysym tables, so 'A' (0x41) becomes 'a' (0x61); Qt's own mapping serves where
// they have no character.
char32_t lowered(char32_t c) {
    const char32_t lower = xkb_keysym_to_utf32(xkb_keysym_to_lower(xkb_utf32_to_keysym(c)));
    if (lower != 0) {
        return lower;
    }
    return QChar::toLower(c);
}

std::optional<char32_t> firstPrintable(const QString& text) {
    // UCS-4 joins surrogate pairs, so a character beyond the 16-bit range is taken whole.
    const auto scalars = text.toUcs4();
    if (scalars.isEmpty()) {
        return std::nullopt;
    }
    return printable(scalars.front());
}

void appendUtf8(std::string& out, char32_t c) {
    out += QString::fromUcs4(&c, 1).toStdString();
}

/// The key's symbol at a level of a group, or none.
std::optional<xkb_keysym_t> symbolAt(xkb_keymap* keymap, std::uint32_t keycode,
                                     xkb_layout_index_t group, xkb_level_index_t level) {
    const xkb_keysym_t* syms = nullptr;
    const int count = xkb_keymap_key_get_syms_by_level(keymap, keycode, group, level, &syms);
    if (count < 1 || syms == nullptr) {
        return std::nullopt;
    }
    // A level may hold several keysyms; only the first is used. The array belongs to the keymap
    // and is not freed here.
    return syms[0];
}

/// The US layout by key code, compiled once per process and never changed after.
xkb_keymap* usKeymap() {
    static const Keymap keymap = [] {
        // May be released when the lambda ends, since the keymap keeps its own reference to it. If
        // either step fails the result is null for the whole run, and identify() leaves baseLayout
        // empty.
        const Context context{xkb_context_new(XKB_CONTEXT_NO_FLAGS)};
        const xkb_rule_names names{"evdev", "pc105", "us", "", ""};
        return Keymap(
            context ? xkb_keymap_new_from_names(context.get(), &names, XKB_KEYMAP_COMPILE_NO_FLAGS)
                    : nullptr);
    }();
    return keymap.get();
}

} // namespace

// The connection is borrowed from Qt and not closed here. Without X11 or its XKB extension,
// deviceId stays -1, reloadLive does nothing and live stays null.
struct KeyboardLayouts::Keymaps {
    Context context{xkb_context_new(XKB_CONTEXT_NO_FLAGS)};
    Keymap live;
    int deviceId = -1;
    xcb_connection_t* connection = nullptr;

    Keymaps() {
        if (!context) {
            return;
        }
        if (auto* x11 = qGuiApp != nullptr
                            ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>()
                            : nullptr) {
            connection = x11->connection();
        }
        if (connection != nullptr &&
            xkb_x11_setup_xkb_extension(
                connection, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, nullptr, nullptr) == 1) {
            deviceId = xkb_x11_get_core_keyboard_device_id(connection);
            reloadLive();
        }
    }

    void reloadLive() {
        if (deviceId < 0) {
            return;
        }
        // A failed load also drops the former keymap, so live has to be tested again after a
        // reload.
        live.reset(xkb_x11_keymap_new_from_device(context.get(), connection, deviceId,
                                                  XKB_KEYMAP_COMPILE_NO_FLAGS));
    }

    /// The keysym the live keymap gives for the event's key code and state.
    std::optional<xkb_keysym_t> liveSymbol(const KeyEventFacts& facts) const {
        const State state{xkb_state_new(live.get())};
        if (!state) {
            return std::nullopt;
        }
        // In the X11 state the low 8 bits are modifiers and bits 13 and 14 the layout group:
        // 0x2011 is group 1 with mask 0x11.
        const xkb_layout_index_t group = (facts.nativeModifiers >> 13) & 0x3;
        xkb_state_update_mask(state.get(), facts.nativeModifiers & 0xFF, 0, 0, 0, 0, group);
        return xkb_state_key_get_one_sym(state.get(), facts.scanCode);
    }
};

KeyboardLayouts::KeyboardLayouts() = default;

KeyboardLayouts::~KeyboardLayouts() = default;

bool KeyboardLayouts::hasLiveKeymap() const {
    return keymaps_ && keymaps_->live != nullptr;
}

KeyIdentity KeyboardLayouts::identify(const KeyEventFacts& facts) {
    KeyIdentity identity;
    const bool shiftHeld = facts.modifiers.testFlag(Qt::ShiftModifier);
    // Read from the server on the first key, not when the view is made.
    if (!keymaps_) {
        keymaps_ = std::make_unique<Keymaps>();
    }
    Keymaps& maps = *keymaps_;
    if (xkb_keymap* us = usKeymap(); facts.scanCode != 0 && us != nullptr) {
        if (auto sym = symbolAt(us, facts.scanCode, 0, 0)) {
            identity.baseLayout = characterOf(*sym);
        }
    }
    bool fromKeymap = false;
    if (facts.scanCode != 0 && maps.live) {
        // The server's keymap changes under us (setxkbmap); Qt's keysym tells when.
        if (facts.keysym != 0) {
            const auto sym = maps.liveSymbol(facts);
            // No answer is not a mismatch; only a different keysym triggers a reload from the
            // server.
            if (sym && *sym != facts.keysym) {
                maps.reloadLive();
            }
        }
        if (maps.live) {
            const xkb_layout_index_t count =
                xkb_keymap_num_layouts_for_key(maps.live.get(), facts.scanCode);
            xkb_layout_index_t group = (facts.nativeModifiers >> 13) & 0x3;
            // A key may have fewer layouts than the keyboard: with one layout and group 1 active,
            // its layout 0 is read.
            if (count > 0 && group >= count) {
                group = 0;
            }
            const auto plain = symbolAt(maps.live.get(), facts.scanCode, group, 0);
            const auto upper = symbolAt(maps.live.get(), facts.scanCode, group, 1);
            if (plain) {
                // Set even when the symbol has no character, so an arrow key ends with empty
                // characters and skips the guesses below.
                fromKeymap = true;
                if (auto c = characterOf(*plain)) {
                    identity.unshifted = lowered(*c);
                }
                // Only Shift picks the level. On a French layout the key that is 1 on a US one
                // gives '&' plain and '1' shifted: with Shift held, unshifted is '&', and
                // characters and shifted are '1'.
                const auto chosen = shiftHeld && upper ? upper : plain;
                if (auto c = characterOf(*chosen)) {
                    appendUtf8(identity.characters, *c);
                    if (shiftHeld) {
                        identity.shifted = *c;
                    }
                }
            }
        }
    }
    if (!fromKeymap) {
        // No keymap to read: the keysym, then the text, then Qt's key code.
        std::optional<char32_t> c;
        if (facts.keysym != 0) {
            c = characterOf(facts.keysym);
        }
        // With Control held the text is usually a control code, such as 0x01 for Ctrl+A, so it is
        // not consulted.
        if (!c && !facts.modifiers.testFlag(Qt::ControlModifier)) {
            c = firstPrintable(facts.text);
        }
        // Qt's codes in this range match ASCII with capital letters: Key_A is 0x41 and is lowered
        // to 'a' unless Shift is held.
        if (!c && facts.qtKey >= 0x20 && facts.qtKey < 0x7F) {
            c = shiftHeld ? static_cast<char32_t>(facts.qtKey)
                          : lowered(static_cast<char32_t>(facts.qtKey));
        }
        if (c) {
            identity.unshifted = lowered(*c);
            appendUtf8(identity.characters, *c);
            if (shiftHeld) {
                identity.shifted = *c;
            }
        }
    }
    // baseLayout is kept only where it adds something: 'a' on a US layout clears it, while a
    // Cyrillic letter on the same key keeps 'a'.
    if (identity.baseLayout && identity.baseLayout == identity.unshifted) {
        identity.baseLayout.reset();
    }
    return identity;
}

} // namespace brisel
