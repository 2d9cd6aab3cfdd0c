#include "terminal/debug_lines.h"
#include "terminal/terminal_dispatch.h"

namespace brisel {
namespace {

std::uint8_t capped(std::int64_t v) {
    return static_cast<std::uint8_t>(std::min<std::int64_t>(v, 255));
}

// The colour of 38, 48 or 58 from its selector and values: 5;n, 2;r;g;b, and with colons
// also 2:colour-space:r:g:b. Anything else names no colour.
std::optional<Attribute::Color> extendedColor(std::span<const std::int64_t> a) {
    if (a.size() >= 2 && a[0] == 5) {
        return Attribute::Color::ansi256(capped(a[1]));
    }
    if (a.size() >= 5 && a[0] == 2) {
        return Attribute::Color::trueColor(capped(a[2]), capped(a[3]), capped(a[4]));
    }
    if (a.size() == 4 && a[0] == 2) {
        return Attribute::Color::trueColor(capped(a[1]), capped(a[2]), capped(a[3]));
    }
    return std::nullopt;
}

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

void TerminalDispatch::selectGraphicRendition(const SgrAttributes& attributes) {
    if (attributes.isResetOnly()) {
        terminal_.curAttr_ = Attribute{};
        return;
    }
    Attribute a = terminal_.curAttr_;
    for (const SgrAttribute attribute : attributes) {
        const std::int64_t code = attribute.code;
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
            if (!attribute.arguments.empty()) {
                underlineForSubparameter(a, attribute.arguments[0]);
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
            if (const auto color = extendedColor(attribute.arguments)) {
                if (code == 38) {
                    a.fg = *color;
                } else if (code == 48) {
                    a.bg = *color;
                } else {
                    a.underlineColor = *color;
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
            a.underlineColor.reset();
            break;
        default:
            if (code >= 30 && code <= 37) {
                a.fg = Attribute::Color::ansi256(static_cast<std::uint8_t>(code - 30));
            } else if (code >= 40 && code <= 47) {
                a.bg = Attribute::Color::ansi256(static_cast<std::uint8_t>(code - 40));
            } else if (code >= 90 && code <= 97) {
                a.fg = Attribute::Color::ansi256(static_cast<std::uint8_t>(code - 90 + 8));
            } else if (code >= 100 && code <= 107) {
                a.bg = Attribute::Color::ansi256(static_cast<std::uint8_t>(code - 100 + 8));
            } else {
                writeDebugLine("Unknown SGR attribute: " + std::to_string(code) + " " +
                               bracketedList(attributes.parameters()));
            }
            break;
        }
    }
    terminal_.curAttr_ = a;
}

} // namespace brisel
