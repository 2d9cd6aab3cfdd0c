/*
 * Applies one CSI m sequence to the terminal's current attribute. The parameters are walked from
 * left to right on a local copy, and each code changes the copy and says how many parameters it
 * used. Extended colours and underline styles look at the separators too, since a colon binds a
 * value to the code before it while a semicolon starts a new one. The copy is stored back only
 * after the last parameter, so later codes override earlier ones within the same sequence.
 */
#include "terminal/debug_lines.h"
#include "terminal/terminal_dispatch.h"

namespace brisel {
namespace {

// `used` counts the parameters taken after the 38, 48 or 58 itself, and it is valid even when
// `color` is empty, so a malformed colour is still stepped over.
struct ExtendedColor {
    std::optional<Attribute::Color> color;
    std::size_t used = 1;
};

// Saturates large values instead of letting the cast wrap them: 300 gives 255, not 44.
std::uint8_t capped(std::int64_t v) {
    return static_cast<std::uint8_t>(std::min<std::int64_t>(v, 255));
}

// The colour whose selector is at index s; `colon` says the code before it was followed by ':'.
ExtendedColor parseExtendedColor(std::size_t s, bool colon, const Params& p,
                                 const std::vector<std::uint8_t>& separators) {
    // The colour code was the last parameter, so nothing follows to consume and the caller steps
    // over the code alone.
    if (s >= p.size()) {
        return {std::nullopt, 0};
    }
    // Semicolon form, with a fixed length per selector: in 38;5;196 the selector and index make 2,
    // in 38;2;10;20;30 the selector and three components make 4.
    if (!colon) {
        if (p[s] == 5 && s + 1 < p.size()) {
            return {Attribute::Color::ansi256(capped(p[s + 1])), 2};
        }
        if (p[s] == 2 && s + 3 < p.size()) {
            return {
                Attribute::Color::trueColor(capped(p[s + 1]), capped(p[s + 2]), capped(p[s + 3])),
                4};
        }
        if (p[s] == 2 || p[s] == 5) {
            // Cut short: what there is belongs to the colour, none of it is an attribute.
            return {std::nullopt, p.size() - s};
        }
        // An unknown selector is dropped by itself, and what follows it is read as ordinary
        // attributes.
        return {std::nullopt, 1};
    }
    // Colon form: e grows to the number of parameters joined by colons from the selector on. In
    // 38:2:10:20:30 the selector is at index 1 and e ends at 4; a semicolon or the last parameter
    // ends the group.
    std::size_t e = 1;
    while (s + e - 1 < separators.size() && separators[s + e - 1] == ':' && s + e < p.size()) {
        ++e;
    }
    ExtendedColor result{std::nullopt, e};
    if (p[s] == 5 && e >= 2) {
        result.color = Attribute::Color::ansi256(capped(p[s + 1]));
    } else if (p[s] == 2 && e >= 5) {
        // With five or more members, the one after the selector is a colour space and is skipped:
        // 38:2:0:10:20:30 has e = 5 and takes its red from s + 2. The four-member form below has
        // no such field and starts at s + 1.
        result.color =
            Attribute::Color::trueColor(capped(p[s + 2]), capped(p[s + 3]), capped(p[s + 4]));
    } else if (p[s] == 2 && e == 4) {
        result.color =
            Attribute::Color::trueColor(capped(p[s + 1]), capped(p[s + 2]), capped(p[s + 3]));
    }
    return result;
}

// The cast needs the UnderlineStyle values 1 to 5 to match the subparameters. Numbers outside that
// range fall back to a single underline, and 0 removes the underline as code 24 does.
void underlineForSubparameter(Attribute& a, std::int64_t x) {
    if (x == 0) {
        a.style.remove(CharacterStyle::underline);
        a.underlineStyle = UnderlineStyle::none;
        return;
    }
    a.style.insert(CharacterStyle::underline);
    a.underlineStyle = x >= 1 && x <= 5 ? static_cast<UnderlineStyle>(x) : UnderlineStyle::single;
}

} // namespace

void TerminalDispatch::selectGraphicRendition(const Params& p, ByteSpan separatorText,
                                              ByteSpan collect) {
    // Collected bytes make this a different sequence from plain SGR, so the attribute stays
    // untouched.
    if (!collect.empty()) {
        return;
    }
    if (p.size() == 1 && p[0] == 0) {
        terminal_.curAttr_ = Attribute{};
        return;
    }
    std::vector<std::uint8_t> separators(separatorText.begin(), separatorText.end());
    // Keeps separators[i] as the one between p[i] and p[i + 1]; a separator after the last
    // parameter joins nothing and is cut off.
    if (separators.size() >= p.size()) {
        separators.resize(p.size() - 1);
    }
    auto colonAfter = [&](std::size_t i) { return i < separators.size() && separators[i] == ':'; };
    Attribute a = terminal_.curAttr_;
    std::size_t i = 0;
    while (i < p.size()) {
        const std::int64_t code = p[i];
        std::size_t used = 1;
        switch (code) {
        case 0:
            a = Attribute{};
            break;
        case 1:
            a.style.insert(CharacterStyle::bold);
            break;
        case 2:
            a.style.insert(CharacterStyle::dim);
            break;
        case 3:
            a.style.insert(CharacterStyle::italic);
            break;
        case 4:
            // 4:3 selects underline style 3 and uses both parameters, while 4;3 is a single
            // underline followed by italic.
            if (colonAfter(i) && i + 1 < p.size()) {
                underlineForSubparameter(a, p[i + 1]);
                used = 2;
            } else {
                a.style.insert(CharacterStyle::underline);
                a.underlineStyle = UnderlineStyle::single;
            }
            break;
        case 5:
            a.style.insert(CharacterStyle::blink);
            break;
        case 7:
            a.style.insert(CharacterStyle::inverse);
            break;
        case 8:
            a.style.insert(CharacterStyle::invisible);
            break;
        case 9:
            a.style.insert(CharacterStyle::strikethrough);
            break;
        case 21:
            a.style.insert(CharacterStyle::underline);
            a.underlineStyle = UnderlineStyle::double_;
            break;
        // Bold and dim share this one off code, so both go together.
        case 22:
            a.style.remove(CharacterStyle::bold);
            a.style.remove(CharacterStyle::dim);
            break;
        case 23:
            a.style.remove(CharacterStyle::italic);
            break;
        case 24:
            a.style.remove(CharacterStyle::underline);
            a.underlineStyle = UnderlineStyle::none;
            break;
        case 25:
            a.style.remove(CharacterStyle::blink);
            break;
        case 27:
            a.style.remove(CharacterStyle::inverse);
            break;
        case 28:
            a.style.remove(CharacterStyle::invisible);
            break;
        case 29:
            a.style.remove(CharacterStyle::strikethrough);
            break;
        case 38:
        case 48:
        case 58: {
            const ExtendedColor extended = parseExtendedColor(i + 1, colonAfter(i), p, separators);
            used = 1 + extended.used;
            if (extended.color) {
                if (code == 38) {
                    a.fg = *extended.color;
                } else if (code == 48) {
                    a.bg = *extended.color;
                } else {
                    a.underlineColor = *extended.color;
                }
            }
            break;
        }
        case 39:
            a.fg = Attribute::Color::defaultColor();
            break;
        case 49:
            a.bg = Attribute::Color::defaultColor();
            break;
        case 59:
            // The underline colour is optional, so its default is no value, unlike the explicit
            // default colour of the foreground and background.
            a.underlineColor.reset();
            break;
        default:
            if (code >= 30 && code <= 37) {
                a.fg = Attribute::Color::ansi256(static_cast<std::uint8_t>(code - 30));
            } else if (code >= 40 && code <= 47) {
                a.bg = Attribute::Color::ansi256(static_cast<std::uint8_t>(code - 40));
            } else if (code >= 90 && code <= 97) {
                // The bright codes map to palette entries 8 to 15: 90 gives 8 and 97 gives 15.
                a.fg = Attribute::Color::ansi256(static_cast<std::uint8_t>(code - 90 + 8));
            } else if (code >= 100 && code <= 107) {
                a.bg = Attribute::Color::ansi256(static_cast<std::uint8_t>(code - 100 + 8));
            } else {
                // An unknown code is logged and skipped; the parameters after it still take
                // effect.
                writeDebugLine("Unknown SGR attribute: " + std::to_string(code) + " " +
                               bracketedList(p));
            }
            break;
        }
        i += used;
    }
    terminal_.curAttr_ = a;
}

} // namespace brisel
