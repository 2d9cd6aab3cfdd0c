/*
 * Turns attributes into hash values and into SGR parameter text. Hashing folds the fields one
 * after another into a running seed, with each colour hashed first on its own. The reply text
 * starts from a reset, adds the set style flags in ascending code order, then lets a shared helper
 * append foreground and background.
 */
#include <terminal/model/attribute.h>

namespace brisel {
namespace {

// The result depends on the order of the calls, so swapping foreground and background normally
// gives another hash.
void combine(std::size_t& seed, std::size_t value) {
    seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

void appendColor(std::string& out, const Attribute::Color& color, bool foreground) {
    using Case = Attribute::Color::Case;
    const int n = color.code();
    switch (color.kind) {
    case Case::ansi256:
        // Codes 0 to 7 become 30-37 or 40-47, and 8 to 15 become 90-97 or 100-107: code 12 gives
        // ";94" as foreground and ";104" as background.
        if (n < 8) {
            out += foreground ? ";3" : ";4";
            out += std::to_string(n);
        } else if (n < 16) {
            out += foreground ? ";9" : ";10";
            out += std::to_string(n - 8);
        } else {
            out += foreground ? ";38;5;" : ";48;5;";
            out += std::to_string(n);
        }
        break;
    case Case::trueColor:
        out += foreground ? ";38;2;" : ";48;2;";
        out += std::to_string(color.red) + ";" + std::to_string(color.green) + ";" +
               std::to_string(color.blue);
        break;
    // Nothing to add: the leading 0 of the reply already selects the default colours.
    case Case::defaultColor:
    case Case::defaultInvertedColor:
        break;
    }
}

} // namespace

// Only the components that count for the kind are mixed in, so leftover green or blue values of a
// palette colour do not change its hash.
std::size_t Attribute::Color::hash() const {
    std::size_t seed = static_cast<std::size_t>(kind);
    switch (kind) {
    case Case::ansi256:
        combine(seed, red);
        break;
    case Case::trueColor:
        combine(seed, red);
        combine(seed, green);
        combine(seed, blue);
        break;
    default:
        break;
    }
    return seed;
}

std::size_t Attribute::hash() const {
    std::size_t seed = fg.hash();
    combine(seed, bg.hash());
    combine(seed, style.rawValue);
    combine(seed, static_cast<std::size_t>(underlineStyle));
    combine(seed, underlineColor.has_value());
    if (underlineColor) {
        combine(seed, underlineColor->hash());
    }
    return seed;
}

// Bold with palette colour 1 on a default background gives "0;1;31m".
std::string Attribute::sgrReplyText(const Attribute& attribute) {
    std::string out = "0";
    const CharacterStyle s = attribute.style;
    if (s.contains(CharacterStyle::bold)) {
        out += ";1";
    }
    if (s.contains(CharacterStyle::underline)) {
        out += ";4";
    }
    if (s.contains(CharacterStyle::blink)) {
        out += ";5";
    }
    if (s.contains(CharacterStyle::inverse)) {
        out += ";7";
    }
    if (s.contains(CharacterStyle::invisible)) {
        out += ";8";
    }
    appendColor(out, attribute.fg, true);
    appendColor(out, attribute.bg, false);
    out += "m";
    return out;
}

} // namespace brisel
