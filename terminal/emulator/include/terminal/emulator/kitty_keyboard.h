/*
 * Defines what the keyboard side of the terminal can send and how one key event is described. The
 * classic keys are constant byte strings, some in two forms between which a terminal mode chooses.
 * For the kitty protocol, a caller fills a `KittyKeyEvent` with a key, a modifier mask and an
 * event type, then calls `encode` with the active flags and terminal modes. Those modes arrive as
 * arguments and are not stored in the event, so the same event can give different bytes under
 * different settings.
 */
#pragma once

// Keys to bytes for the program: the classic xterm-style sequences and the kitty keyboard
// protocol's encoder. The encoder is a pure function of its arguments.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include <terminal/emulator/parser_types.h>

namespace brisel {

namespace EscapeSequences {
inline constexpr std::string_view lineFeed = "\n";
inline constexpr std::string_view carriageReturn = "\r";
inline constexpr std::string_view escape = "\x1b";
inline constexpr std::string_view backspace = "\x7f";
inline constexpr std::string_view deleteForward = "\x1b[3~";
// Application forms start with ESC O, normal forms with ESC [. The program picks one through
// cursor key mode, so both halves of each pair down to `endNormal` are needed.
inline constexpr std::string_view cursorUpApplication = "\x1bOA";
inline constexpr std::string_view cursorUpNormal = "\x1b[A";
inline constexpr std::string_view cursorDownApplication = "\x1bOB";
inline constexpr std::string_view cursorDownNormal = "\x1b[B";
inline constexpr std::string_view cursorLeftApplication = "\x1bOD";
inline constexpr std::string_view cursorLeftNormal = "\x1b[D";
inline constexpr std::string_view cursorRightApplication = "\x1bOC";
inline constexpr std::string_view cursorRightNormal = "\x1b[C";
inline constexpr std::string_view homeApplication = "\x1bOH";
inline constexpr std::string_view homeNormal = "\x1b[H";
inline constexpr std::string_view endApplication = "\x1bOF";
inline constexpr std::string_view endNormal = "\x1b[F";
inline constexpr std::string_view tab = "\t";
inline constexpr std::string_view backTab = "\x1b[Z";
inline constexpr std::string_view pageUp = "\x1b[5~";
inline constexpr std::string_view pageDown = "\x1b[6~";
inline constexpr std::string_view insert = "\x1b[2~";
// The literal is split because a hex escape swallows every hex digit after it: "\x1bb" would be
// read as the single value 0x1bb, not ESC followed by b.
inline constexpr std::string_view wordLeft = "\x1b"
                                             "b";
inline constexpr std::string_view wordRight = "\x1b"
                                              "f";
// The 5 is the modifier parameter, one plus the ctrl bit: 1 + 4.
inline constexpr std::string_view controlLeft = "\x1b[1;5D";
inline constexpr std::string_view controlRight = "\x1b[1;5C";
// Index 0 is F1. The numbers skip 16 and 22, so they can't be computed from the index.
inline constexpr std::string_view functionKeys[12] = {
    "\x1bOP",   "\x1bOQ",   "\x1bOR",   "\x1bOS",   "\x1b[15~", "\x1b[17~",
    "\x1b[18~", "\x1b[19~", "\x1b[20~", "\x1b[21~", "\x1b[23~", "\x1b[24~"};
} // namespace EscapeSequences

/// The bracketed-paste markers, which a host may replace.
struct BracketedPasteMarkers {
    std::string start = "\x1b[200~";
    std::string end = "\x1b[201~";
};

namespace KittyKeyboardFlags {
// These are the protocol's own bit values and combine by OR: 1 | 2 = 3 asks for disambiguation and
// event types. Renumbering them would break programs.
inline constexpr std::uint32_t disambiguateEscapeCodes = 1;
inline constexpr std::uint32_t reportEventTypes = 2;
inline constexpr std::uint32_t reportAlternateKeys = 4;
inline constexpr std::uint32_t reportAllKeysAsEscapeCodes = 8;
inline constexpr std::uint32_t reportAssociatedText = 16;
// The sum 1 + 2 + 4 + 8 + 16; a new flag must be added here too.
inline constexpr std::uint32_t all = 31;
} // namespace KittyKeyboardFlags

namespace KittyKeyboardModifiers {
// The protocol transmits this mask plus one, so shift with ctrl is 1 | 4 = 5 and goes out as 6.
inline constexpr std::uint32_t shift = 1;
inline constexpr std::uint32_t alt = 2;
inline constexpr std::uint32_t ctrl = 4;
inline constexpr std::uint32_t super = 8;
inline constexpr std::uint32_t hyper = 16;
inline constexpr std::uint32_t meta = 32;
inline constexpr std::uint32_t capsLock = 64;
inline constexpr std::uint32_t numLock = 128;
} // namespace KittyKeyboardModifiers

// Counted from 0 here, while the protocol numbers press, repeat and release 1, 2 and 3.
enum class KittyKeyboardEventType : std::uint8_t { press = 0, repeatPress = 1, release = 2 };

// clang-format off
enum class KittyFunctionalKey : std::uint8_t {
    // Values run from 0 in order of declaration and are not protocol key codes: `escape` is 0 here
    // but 27 on the wire.
    escape, enter, tab, backspace, insert, delete_, up, down, left, right, home, end, pageUp,
    pageDown,
    f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12, f13, f14, f15, f16, f17, f18, f19, f20,
    f21, f22, f23, f24, f25, f26, f27, f28, f29, f30, f31, f32, f33, f34, f35,
    menu, capsLock, scrollLock, numLock, printScreen, pause,
    keypad0, keypad1, keypad2, keypad3, keypad4, keypad5, keypad6, keypad7, keypad8, keypad9,
    keypadDecimal, keypadDivide, keypadMultiply, keypadSubtract, keypadAdd, keypadEnter,
    keypadEqual, keypadSeparator, keypadLeft, keypadRight, keypadUp, keypadDown, keypadPageUp,
    keypadPageDown, keypadHome, keypadEnd, keypadInsert, keypadDelete, keypadBegin,
    mediaPlay, mediaPause, mediaPlayPause, mediaReverse, mediaStop, mediaFastForward,
    mediaRewind, mediaTrackNext, mediaTrackPrevious, mediaRecord, volumeDown, volumeUp,
    volumeMute,
    leftShift, leftControl, leftAlt, leftSuper, leftHyper, leftMeta, rightShift, rightControl,
    rightAlt, rightSuper, rightHyper, rightMeta, isoLevel3Shift, isoLevel5Shift,
};
// clang-format on

/// A key: its character without modifiers, a functional key, or none.
struct KittyKey {
    // Being the first alternative, this makes a default-constructed key mean no key, distinct from
    // the character U+0000.
    struct None {
        friend bool operator==(None, None) = default;
    };
    std::variant<None, char32_t, KittyFunctionalKey> value;

    static KittyKey unicode(char32_t scalar) { return {scalar}; }
    static KittyKey functional(KittyFunctionalKey key) { return {key}; }
    static KittyKey none() { return {None{}}; }
};

// Separate types for the three switches make swapped arguments to `encode` a compile error, which
// plain bools would not.
enum class ApplicationCursor : bool { off = false, on = true };
enum class ApplicationKeypad : bool { off = false, on = true };
enum class BackspaceSendsControlH : bool { no = false, yes = true };

struct KittyKeyEvent {
    KittyKey key;
    // Lock states count as bits too: shift with Caps Lock on is 1 | 64 = 65, so test single bits,
    // not the whole value.
    std::uint32_t modifiers = 0;
    KittyKeyboardEventType eventType = KittyKeyboardEventType::press;
    std::optional<std::string> text;
    std::optional<char32_t> shiftedKey;
    // In the protocol, the key at the same physical place on the standard PC-101 layout, which
    // lets shortcuts work under a non-Latin layout.
    std::optional<char32_t> baseLayoutKey;
    bool composing = false;

    /// The bytes of the event under the flags; none when it produces nothing.
    std::optional<Bytes> encode(std::uint32_t flags, ApplicationCursor applicationCursor,
                                ApplicationKeypad applicationKeypad,
                                BackspaceSendsControlH backspaceSendsControlH) const;
};

} // namespace brisel
