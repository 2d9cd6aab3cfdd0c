// The key encoder: the kitty keyboard protocol's CSI u forms and, with no flags set, the
// classic xterm-style encodings. A pure function of the event, the flags and the modes.
#include <terminal/emulator/kitty_keyboard.h>
#include <terminal/model/char_data.h>

namespace brisel {
namespace {

namespace Mod = KittyKeyboardModifiers;
namespace Flag = KittyKeyboardFlags;
using K = KittyFunctionalKey;

// How a functional key is written: CSI 1;modifiers and a letter, CSI number;modifiers ~, or CSI
// code;modifiers u.
enum class Form : std::uint8_t { letter, tilde, u };
struct FunctionalCode {
    Form form;
    std::uint32_t code; // the letter for the letter form
};

// Keys with irregular codes have their own case. The rest are computed as an offset from the first
// key of their range, which works only while the enum keeps each range contiguous and in protocol
// order.
FunctionalCode functionalCode(K key) {
    const auto k = static_cast<int>(key);
    switch (key) {
    case K::escape:
        return {Form::u, 27};
    case K::enter:
        return {Form::u, 13};
    case K::tab:
        return {Form::u, 9};
    case K::backspace:
        return {Form::u, 127};
    case K::insert:
        return {Form::tilde, 2};
    case K::delete_:
        return {Form::tilde, 3};
    case K::pageUp:
        return {Form::tilde, 5};
    case K::pageDown:
        return {Form::tilde, 6};
    case K::up:
        return {Form::letter, 'A'};
    case K::down:
        return {Form::letter, 'B'};
    case K::left:
        return {Form::letter, 'D'};
    case K::right:
        return {Form::letter, 'C'};
    case K::home:
        return {Form::letter, 'H'};
    case K::end:
        return {Form::letter, 'F'};
    case K::f1:
        return {Form::letter, 'P'};
    case K::f2:
        return {Form::letter, 'Q'};
    case K::f3:
        // F3 breaks the letter series because CSI R is also the form of a cursor position report.
        // The classic encoding in classicFunctional still uses R.
        return {Form::tilde, 13};
    case K::f4:
        return {Form::letter, 'S'};
    case K::menu:
        return {Form::u, 57363};
    case K::capsLock:
        return {Form::u, 57358};
    case K::scrollLock:
        return {Form::u, 57359};
    case K::numLock:
        return {Form::u, 57360};
    case K::printScreen:
        return {Form::u, 57361};
    case K::pause:
        return {Form::u, 57362};
    default:
        break;
    }
    if (key >= K::f5 && key <= K::f12) {
        // The numbers skip 16 and 22, so they need a table: F5 gives 15, F6 gives 17 and F12 gives
        // 24.
        static constexpr std::uint32_t tildes[] = {15, 17, 18, 19, 20, 21, 23, 24};
        return {Form::tilde, tildes[k - static_cast<int>(K::f5)]};
    }
    if (key >= K::f13 && key <= K::f35) {
        // F13 gives 57376 and F35 gives 57398, just below the first keypad code.
        return {Form::u, 57376u + (k - static_cast<int>(K::f13))};
    }
    if (key >= K::keypad0 && key <= K::keypadBegin) {
        return {Form::u, 57399u + (k - static_cast<int>(K::keypad0))};
    }
    if (key >= K::mediaPlay && key <= K::volumeMute) {
        return {Form::u, 57428u + (k - static_cast<int>(K::mediaPlay))};
    }
    // Every key not matched above is taken for a modifier key counted from leftShift. A new key
    // outside the ranges needs its own case before this point.
    return {Form::u, 57441u + (k - static_cast<int>(K::leftShift))};
}

// Relies on the modifier keys being the last group in the enum: whatever is declared after
// leftShift counts as one.
bool isModifierKey(K key) {
    return key >= K::leftShift;
}

bool isKeypad(K key) {
    return key >= K::keypad0 && key <= K::keypadBegin;
}

/// The scalars of UTF-8 text; malformed bytes are skipped.
std::u32string scalarsOf(const std::string& text) {
    std::u32string out;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<std::uint8_t>(text[i]);
        // The lead byte gives the sequence length; 0 marks a continuation byte found where a lead
        // was expected.
        const int length = lead < 0x80    ? 1
                           : lead >= 0xF0 ? 4
                           : lead >= 0xE0 ? 3
                           : lead >= 0xC0 ? 2
                                          : 0;
        // A stray byte, or a lead whose sequence would run past the end of the text, is dropped
        // alone and decoding resumes at the next byte.
        if (length == 0 || i + length > text.size()) {
            ++i;
            continue;
        }
        // The shifted mask keeps the payload bits of the lead: 0x1F, 0x0F and 0x07 for two, three
        // and four bytes. For C3 A9, 0xC3 leaves 3, and (3 << 6) | 0x29 gives U+00E9.
        char32_t c = length == 1 ? lead : lead & (0x7F >> length);
        for (int k = 1; k < length; ++k) {
            c = (c << 6) | (static_cast<std::uint8_t>(text[i + k]) & 0x3F);
        }
        out.push_back(c);
        i += length;
    }
    return out;
}

// Covers C0, DEL and C1. It keeps control characters out of the associated text field and lets
// encode() tell whether a key's text is printable.
bool isControl(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

// The byte that Ctrl makes of a key: letters give their place in the alphabet, so c gives 3.
// Capitals are not matched, so the caller lowers them first. An empty result means that Ctrl has
// no byte for this key.
std::optional<std::uint8_t> controlByte(char32_t c) {
    if (c >= 'a' && c <= 'z') {
        return static_cast<std::uint8_t>(c - 'a' + 1);
    }
    switch (c) {
    case ' ':
    case '2':
    case '@':
        return 0x00;
    case '/':
    case '7':
    case '_':
        return 0x1F;
    // The digits 0, 1 and 9 have no control byte and send themselves.
    case '0':
        return 0x30;
    case '1':
        return 0x31;
    case '3':
    case '[':
        return 0x1B;
    case '4':
    case '\\':
        return 0x1C;
    case '5':
    case ']':
        return 0x1D;
    case '6':
    case '^':
    case '~':
        return 0x1E;
    case '8':
    case '?':
        return 0x7F;
    case '9':
        return 0x39;
    default:
        return std::nullopt;
    }
}

Bytes bytesOf(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

// Encodes one event. encode() first filters out events that send nothing, then passes the rest to
// reportAll() when all keys are reported as escape codes, or else to flagEncoding(), which falls
// back to the classic methods where the flags ask for nothing more. It holds a reference to the
// event, so it must not outlive it.
struct Encoder {
    const KittyKeyEvent& event;
    std::uint32_t flags;
    bool applicationCursor;
    bool applicationKeypad;
    bool backspaceSendsControlH;

    // A press is what a report without an event type means, so the type is written only for the
    // other events, and only when the program asked for event types.
    bool typeWritten() const {
        return (flags & Flag::reportEventTypes) != 0 &&
               event.eventType != KittyKeyboardEventType::press;
    }
    // The number sent is the enumerator's value plus one, so reordering the enum would change what
    // programs receive.
    int eventTypeField() const { return static_cast<int>(event.eventType) + 1; }
    bool released() const { return event.eventType == KittyKeyboardEventType::release; }

    // Keys with a letter or tilde form have no CSI u code and give 0, as does an event that holds
    // neither a scalar nor a functional key.
    std::uint32_t codeFromEvent() const {
        if (const auto* scalar = std::get_if<char32_t>(&event.key.value)) {
            return *scalar;
        }
        if (const auto* key = std::get_if<K>(&event.key.value)) {
            const FunctionalCode fc = functionalCode(*key);
            return fc.form == Form::u ? fc.code : 0;
        }
        return 0;
    }

    // Builds code:shifted:base;modifiers:type;text and leaves out what is not needed. Ctrl with a
    // gives CSI 97;5u. The code is taken from the event when the caller passes none.
    std::string csiU(std::optional<std::uint32_t> code, bool withText) const {
        std::string out = "\x1b[" + std::to_string(code.value_or(codeFromEvent()));
        if ((flags & Flag::reportAlternateKeys) != 0) {
            // The shifted key is reported only while Shift is held.
            if ((event.modifiers & Mod::shift) != 0 && event.shiftedKey) {
                out += ":" + std::to_string(static_cast<std::uint32_t>(*event.shiftedKey));
                if (event.baseLayoutKey) {
                    out += ":" + std::to_string(static_cast<std::uint32_t>(*event.baseLayoutKey));
                }
            } else if (event.baseLayoutKey) {
                // The shifted key's place stays empty so that the base layout key remains the
                // third subfield, as in 97::113.
                out += "::" + std::to_string(static_cast<std::uint32_t>(*event.baseLayoutKey));
            }
        }
        const std::uint32_t m = event.modifiers;
        const bool modifierField = m != 0 || typeWritten();
        if (modifierField) {
            // Modifier bits are sent plus one, so 1 means none. That 1 has to be written when an
            // event type follows it: a release without modifiers ends in ;1:3u.
            out += ";" + std::to_string(m + 1);
            if (typeWritten()) {
                out += ":" + std::to_string(eventTypeField());
            }
        }
        if (withText && event.text) {
            std::string points;
            for (const char32_t c : scalarsOf(*event.text)) {
                // Control characters are not allowed in the text field; if nothing else is left,
                // the whole field is omitted.
                if (!isControl(c)) {
                    points +=
                        (points.empty() ? "" : ":") + std::to_string(static_cast<std::uint32_t>(c));
                }
            }
            if (!points.empty()) {
                // Text is the third field, so without modifiers the second is left empty: a with
                // its text becomes CSI 97;;97u.
                out += (modifierField ? ";" : ";;") + points;
            }
        }
        return out + "u";
    }

    // Writes the two older forms with the protocol's additions. All modifier bits count here, the
    // lock keys included, whereas the classic methods mask those out.
    std::string letterOrTilde(const FunctionalCode& fc) const {
        const std::uint32_t m = event.modifiers;
        if (fc.form == Form::letter) {
            if (m == 0 && !typeWritten()) {
                return std::string("\x1b[") + static_cast<char>(fc.code);
            }
            // The modifiers are the second parameter, so a 1 has to fill the first: Up is CSI A,
            // and with Ctrl it is CSI 1;5A.
            std::string out = "\x1b[1;" + std::to_string(m + 1);
            if (typeWritten()) {
                out += ":" + std::to_string(eventTypeField());
            }
            return out + static_cast<char>(fc.code);
        }
        std::string out = "\x1b[" + std::to_string(fc.code);
        if (m != 0 || typeWritten()) {
            out += ";" + std::to_string(m + 1);
            if (typeWritten()) {
                out += ":" + std::to_string(eventTypeField());
            }
        }
        return out + "~";
    }

    // --- Classic encodings: lock modifiers do not count ---
    std::uint32_t classicModifiers() const {
        return event.modifiers & ~(Mod::capsLock | Mod::numLock);
    }

    // An empty result means that the key has no classic form, as with Ctrl and Shift together,
    // Super, or a release. flagEncoding() then falls back to CSI u instead of dropping the key.
    std::optional<std::string> classicText(char32_t key) const {
        const std::uint32_t m = classicModifiers();
        if (released() || key > 0x10FFFF || (key >= 0xD800 && key <= 0xDFFF) ||
            (m & (Mod::super | Mod::hyper | Mod::meta)) != 0 ||
            ((m & Mod::shift) != 0 && (m & Mod::ctrl) != 0)) {
            return std::nullopt;
        }
        // Alt is sent as an ESC in front of whatever the key produces.
        std::string out = (m & Mod::alt) != 0 ? "\x1b" : "";
        if ((m & Mod::ctrl) != 0) {
            const char32_t lower = key >= 'A' && key <= 'Z' ? key + 32 : key;
            auto byte = controlByte(lower);
            if (!byte) {
                byte = controlByte(key);
            }
            // A key without a control byte falls through and is sent as if Ctrl were not held, so
            // Ctrl with ; sends a plain semicolon.
            if (byte) {
                return out + static_cast<char>(*byte);
            }
        }
        // The event's text comes before the key, since the two can differ; the shifted key or the
        // key itself is used only when there is no text.
        if (event.text && !event.text->empty()) {
            return out + *event.text;
        }
        appendUtf8(out, (m & Mod::shift) != 0 && event.shiftedKey ? *event.shiftedKey : key);
        return out;
    }

    // Here m is the parameter as sent, bits plus one, and 1 is left out: number 5 gives CSI 5~ for
    // m of 1 and CSI 5;5~ for m of 5.
    static std::string withModifier(const std::string& prefix, std::uint32_t number, int m,
                                    char final) {
        return m == 1 ? prefix + std::to_string(number) + final
                      : prefix + std::to_string(number) + ";" + std::to_string(m) + final;
    }

    // Application cursor mode changes the unmodified key only: Up becomes ESC O A instead of CSI
    // A. With modifiers the CSI form is used in both modes.
    std::optional<std::string> cursorLike(char letter, int m) const {
        if (m > 1) {
            return "\x1b[1;" + std::to_string(m) + letter;
        }
        return std::string(applicationCursor ? "\x1bO" : "\x1b[") + letter;
    }

    // Expects a key from keypad0 to keypadBegin that is not a release; classicFunctional checks
    // both before calling.
    std::optional<std::string> classicKeypad(K key) const {
        const std::uint32_t m = classicModifiers();
        const int parameter = static_cast<int>(m) + 1;
        if (applicationKeypad && m == 0) {
            // Indexed by the distance from keypad0, so the letters must follow the order of the
            // enum. keypad7 gives w; the navigation keys at the end reuse the digits' letters, so
            // left sends the same t as keypad4.
            static constexpr char letters[] = {
                'p', 'q', 'r', 's', 't', 'u', 'v', 'w', 'x', 'y',       // keypad0 ... keypad9
                'n', 'o', 'j', 'm', 'k', 'M', 'X', 'l',                 // decimal ... separator
                't', 'v', 'x', 'r', 'y', 's', 'w', 'q', 'p', 'n', 'u'}; // left ... begin
            return std::string("\x1bO") +
                   letters[static_cast<int>(key) - static_cast<int>(K::keypad0)];
        }
        const std::string alt = (m & Mod::alt) != 0 ? "\x1b" : "";
        if (key == K::keypadEnter) {
            return alt + "\r";
        }
        if (event.text && !event.text->empty()) {
            return alt + *event.text;
        }
        // Unlike cursorLike, this ignores application cursor mode: without modifiers, the keypad's
        // arrows, Home and End use CSI.
        auto letter = [&](char c) {
            return parameter > 1 ? "\x1b[1;" + std::to_string(parameter) + c
                                 : std::string("\x1b[") + c;
        };
        switch (key) {
        case K::keypadLeft:
            return letter('D');
        case K::keypadRight:
            return letter('C');
        case K::keypadUp:
            return letter('A');
        case K::keypadDown:
            return letter('B');
        case K::keypadHome:
            return letter('H');
        case K::keypadEnd:
            return letter('F');
        case K::keypadPageUp:
            return withModifier("\x1b[", 5, parameter, '~');
        case K::keypadPageDown:
            return withModifier("\x1b[", 6, parameter, '~');
        case K::keypadInsert:
            return withModifier("\x1b[", 2, parameter, '~');
        case K::keypadDelete:
            return withModifier("\x1b[", 3, parameter, '~');
        // Without text, keys such as the digits and keypadBegin have nothing to send.
        default:
            return std::nullopt;
        }
    }

    std::optional<std::string> classicFunctional(K key) const {
        const std::uint32_t m = classicModifiers();
        const std::string alt = (m & Mod::alt) != 0 ? "\x1b" : "";
        // These four are settled before the check for Super, Hyper and Meta, so they still send
        // their byte while one of those is held.
        switch (key) {
        case K::escape:
        case K::enter:
        case K::tab:
        case K::backspace:
            if (released()) {
                return std::nullopt;
            }
            if (key == K::escape) {
                return alt + "\x1b";
            }
            if (key == K::enter) {
                return alt + "\r";
            }
            if (key == K::tab) {
                return alt + ((m & Mod::shift) != 0 ? "\x1b[Z" : "\t");
            }
            // Ctrl and the backspace mode both select 0x08; together they do not cancel out.
            return alt + (((m & Mod::ctrl) != 0 || backspaceSendsControlH) ? "\x08" : "\x7f");
        default:
            break;
        }
        if (released() || (m & (Mod::super | Mod::hyper | Mod::meta)) != 0) {
            return std::nullopt;
        }
        if (isKeypad(key)) {
            return classicKeypad(key);
        }
        int parameter = static_cast<int>(m) + 1;
        // The index counts from F1. The first four use letters, with ESC O when unmodified; from
        // index 4 on, the tilde numbers start at 15 for F5.
        auto function = [&](int index, int modifier) -> std::string {
            static constexpr char letters[] = {'P', 'Q', 'R', 'S'};
            static constexpr std::uint32_t tildes[] = {15, 17, 18, 19, 20, 21, 23, 24};
            if (index < 4) {
                return modifier == 1 ? std::string("\x1bO") + letters[index]
                                     : "\x1b[1;" + std::to_string(modifier) + letters[index];
            }
            return withModifier("\x1b[", tildes[index - 4], modifier, '~');
        };
        const int k = static_cast<int>(key);
        switch (key) {
        case K::insert:
            return withModifier("\x1b[", 2, parameter, '~');
        case K::delete_:
            return withModifier("\x1b[", 3, parameter, '~');
        case K::pageUp:
            return withModifier("\x1b[", 5, parameter, '~');
        case K::pageDown:
            return withModifier("\x1b[", 6, parameter, '~');
        case K::up:
            return cursorLike('A', parameter);
        case K::down:
            return cursorLike('B', parameter);
        case K::left:
            return cursorLike('D', parameter);
        case K::right:
            return cursorLike('C', parameter);
        case K::home:
            return cursorLike('H', parameter);
        case K::end:
            return cursorLike('F', parameter);
        default:
            break;
        }
        if (key >= K::f1 && key <= K::f12) {
            return function(k - static_cast<int>(K::f1), parameter);
        }
        // Higher function keys are sent as F1 and up with a fixed modifier, and the modifiers
        // really held are ignored. F13 becomes Shift+F1, CSI 1;2P, and F25 becomes Ctrl+F1, CSI
        // 1;5P.
        if (key >= K::f13 && key <= K::f24) {
            return function(k - static_cast<int>(K::f13), 2);
        }
        if (key >= K::f25 && key <= K::f35) {
            return function(k - static_cast<int>(K::f25), 5);
        }
        return std::nullopt;
    }

    std::optional<std::string> classic() const {
        if (const auto* scalar = std::get_if<char32_t>(&event.key.value)) {
            return classicText(*scalar);
        }
        if (const auto* key = std::get_if<K>(&event.key.value)) {
            return classicFunctional(*key);
        }
        return std::nullopt;
    }

    // Text is attached only if both flags are set, the key is not released and no modifier other
    // than Shift or a lock key is held.
    bool associatedText() const {
        return (flags & Flag::reportAllKeysAsEscapeCodes) != 0 &&
               (flags & Flag::reportAssociatedText) != 0 && !released() &&
               (event.modifiers & (Mod::alt | Mod::ctrl | Mod::super | Mod::hyper | Mod::meta)) ==
                   0;
    }

    // Each key becomes an escape sequence here, typed characters included. Escape is reported
    // without text, and the letter and tilde forms have no field for it.
    std::optional<std::string> reportAll() const {
        const bool text = associatedText();
        if (const auto* key = std::get_if<K>(&event.key.value)) {
            const FunctionalCode fc = functionalCode(*key);
            if (*key == K::escape) {
                return csiU(27, false);
            }
            if (fc.form == Form::u) {
                return csiU(fc.code, text);
            }
            return letterOrTilde(fc);
        }
        return csiU(std::nullopt, text);
    }

    // Used when not all keys have to be escape codes. With no flags set, functional keys get their
    // classic form; with flags, each key gets the least change from it that the flags require.
    std::optional<std::string> flagEncoding() const {
        const bool d =
            (flags & (Flag::disambiguateEscapeCodes | Flag::reportAllKeysAsEscapeCodes)) != 0;
        if (const auto* scalar = std::get_if<char32_t>(&event.key.value)) {
            if (d) {
                return csiU(*scalar, false);
            }
            if (auto text = classicText(*scalar)) {
                return text;
            }
            // Reached when classicText refuses the key, even with no flags set: Ctrl+Shift+a
            // without text is sent as CSI 97;6u.
            return csiU(std::nullopt, false);
        }
        const auto* key = std::get_if<K>(&event.key.value);
        if (key == nullptr) {
            return csiU(0, false);
        }
        if (flags == 0) {
            return classicFunctional(*key);
        }
        const bool modified = event.modifiers != 0 || typeWritten();
        const FunctionalCode fc = functionalCode(*key);
        switch (*key) {
        case K::enter:
        case K::tab:
        case K::backspace:
            // Enter, Tab and Backspace keep their plain bytes until a modifier or an event type
            // has to be told, so an unmodified Enter still sends a carriage return under
            // disambiguation.
            return d && modified ? std::optional(csiU(fc.code, false)) : classicFunctional(*key);
        case K::escape:
            return d ? std::optional(csiU(27, false)) : classicFunctional(*key);
        default:
            break;
        }
        if (fc.form == Form::tilde) {
            return letterOrTilde(fc);
        }
        if (fc.form == Form::letter) {
            // Disambiguation sends the CSI letter form even without modifiers.
            if (d || modified) {
                return letterOrTilde(fc);
            }
            // Only F1, F2 and F4 get here, because F3 has the tilde form and has already returned.
            // They use ESC O whatever the cursor mode.
            if (*key >= K::f1 && *key <= K::f4) {
                return std::string("\x1bO") + static_cast<char>(fc.code);
            }
            return std::string(applicationCursor ? "\x1bO" : "\x1b[") + static_cast<char>(fc.code);
        }
        return csiU(fc.code, false);
    }

    // The checks run from the most general to the most specific, and an empty result means nothing
    // is sent. Releases, composing input and bare modifier keys are sorted out first, so the
    // methods called below need not repeat all of that.
    std::optional<std::string> encode() const {
        const bool r = (flags & Flag::reportAllKeysAsEscapeCodes) != 0;
        const bool d =
            (flags & (Flag::disambiguateEscapeCodes | Flag::reportAllKeysAsEscapeCodes)) != 0;
        const auto* functional = std::get_if<K>(&event.key.value);
        const bool modifierKey = functional != nullptr && isModifierKey(*functional);
        if (released() && (flags & Flag::reportEventTypes) == 0) {
            return std::nullopt;
        }
        // Releases of Enter, Tab and Backspace need the report-all flag in addition to event
        // types.
        if (!r && released() && functional != nullptr &&
            (*functional == K::enter || *functional == K::tab || *functional == K::backspace)) {
            return std::nullopt;
        }
        // While text is being composed, only modifier keys get through, and only if all keys are
        // reported.
        if (event.composing && !(modifierKey && r)) {
            return std::nullopt;
        }
        if (!r && modifierKey) {
            return std::nullopt;
        }
        if (event.text && !event.text->empty()) {
            const auto scalars = scalarsOf(*event.text);
            const bool hasControl = std::any_of(scalars.begin(), scalars.end(), isControl);
            // Enter or Backspace carrying printable text is not acting as the plain key: for Enter
            // the text is sent in place of a carriage return, for Backspace nothing is sent.
            if (functional != nullptr && (*functional == K::enter || *functional == K::backspace) &&
                !hasControl) {
                return *functional == K::enter ? std::optional(*event.text) : std::nullopt;
            }
            if (r) {
                return reportAll();
            }
            if (functional != nullptr) {
                return flagEncoding();
            }
            const bool alt = (event.modifiers & Mod::alt) != 0;
            const bool ctrl = (event.modifiers & Mod::ctrl) != 0;
            // Under disambiguation, typed characters stay plain text unless Alt or Ctrl is held:
            // Ctrl+c becomes CSI 99;5u.
            if (d && (alt || ctrl)) {
                return flagEncoding();
            }
            // The text was already sent with the press, so a release must not send it again.
            if (released()) {
                return std::nullopt;
            }
            return *event.text;
        }
        return r ? reportAll() : flagEncoding();
    }
};

} // namespace

// Turns the typed mode arguments into flags and runs an Encoder for the length of this call. An
// empty result means the event sends nothing.
std::optional<Bytes> KittyKeyEvent::encode(std::uint32_t flags, ApplicationCursor applicationCursor,
                                           ApplicationKeypad applicationKeypad,
                                           BackspaceSendsControlH backspaceSendsControlH) const {
    const Encoder encoder{*this, flags, applicationCursor == ApplicationCursor::on,
                          applicationKeypad == ApplicationKeypad::on,
                          backspaceSendsControlH == BackspaceSendsControlH::yes};
    const auto text = encoder.encode();
    if (!text) {
        return std::nullopt;
    }
    return bytesOf(*text);
}

} // namespace brisel
