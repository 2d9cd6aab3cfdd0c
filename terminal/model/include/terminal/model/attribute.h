/*
 * Small value types that can be compared and hashed, so a whole Attribute can serve as a key in an
 * unordered container. Attribute joins its colours, flags and underline, and its equality is
 * memberwise, resting on the one Color defines for itself. The std::hash specialisations at the
 * end forward to the hash() members, which have to agree with that equality.
 */
#pragma once

// Text attributes of a cell: colours, style flags and underline.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>

namespace brisel {

// Option set of style flags over one byte.
struct CharacterStyle {
    // One bit per flag; the eight constants use up the byte, so another flag needs a wider type.
    std::uint8_t rawValue = 0;

    // Only declared here, since the class is still incomplete inside its own body; the constexpr
    // definitions follow after it.
    static const CharacterStyle bold;
    static const CharacterStyle underline;
    static const CharacterStyle blink;
    static const CharacterStyle inverse;
    static const CharacterStyle invisible;
    static const CharacterStyle dim;
    static const CharacterStyle italic;
    static const CharacterStyle strikethrough;

    constexpr CharacterStyle() = default;
    // Explicit, so a plain number never turns into a style unnoticed, and a braced byte, as in the
    // constants below, does not match the list constructor.
    constexpr explicit CharacterStyle(std::uint8_t raw) : rawValue(raw) {}
    // Joins the members by OR: bold and italic give 1 | 64 = 65, and duplicates change nothing.
    constexpr CharacterStyle(std::initializer_list<CharacterStyle> members) {
        for (auto m : members) {
            rawValue |= m.rawValue;
        }
    }

    constexpr bool isEmpty() const { return rawValue == 0; }
    // True only if all flags of m are set: 65 contains bold (1), but not bold with underline (3),
    // as 65 & 3 is 1. An empty m is always contained.
    constexpr bool contains(CharacterStyle m) const {
        return (rawValue & m.rawValue) == m.rawValue;
    }
    constexpr void insert(CharacterStyle m) { rawValue |= m.rawValue; }
    // The complement is computed as an int, hence the cast back to a byte. Removing a flag that is
    // not set has no effect.
    constexpr void remove(CharacterStyle m) { rawValue &= static_cast<std::uint8_t>(~m.rawValue); }
    constexpr CharacterStyle unionWith(CharacterStyle m) const {
        return CharacterStyle(static_cast<std::uint8_t>(rawValue | m.rawValue));
    }
    constexpr CharacterStyle intersection(CharacterStyle m) const {
        return CharacterStyle(static_cast<std::uint8_t>(rawValue & m.rawValue));
    }

    friend constexpr bool operator==(CharacterStyle, CharacterStyle) = default;
};

inline constexpr CharacterStyle CharacterStyle::bold{std::uint8_t{1}};
inline constexpr CharacterStyle CharacterStyle::underline{std::uint8_t{2}};
inline constexpr CharacterStyle CharacterStyle::blink{std::uint8_t{4}};
inline constexpr CharacterStyle CharacterStyle::inverse{std::uint8_t{8}};
inline constexpr CharacterStyle CharacterStyle::invisible{std::uint8_t{16}};
inline constexpr CharacterStyle CharacterStyle::dim{std::uint8_t{32}};
inline constexpr CharacterStyle CharacterStyle::italic{std::uint8_t{64}};
inline constexpr CharacterStyle CharacterStyle::strikethrough{std::uint8_t{128}};

// SGR 4:n selects these in order.
enum class UnderlineStyle : std::uint8_t { none, single, double_, curly, dotted, dashed };

struct Attribute {
    // The colour of one role. Payload bytes: `code` (ansi256) or red/green/blue (trueColor).
    struct Color {
        enum class Case : std::uint8_t { ansi256, trueColor, defaultColor, defaultInvertedColor };

        Case kind = Case::defaultColor;
        std::uint8_t red = 0; // also the ansi256 code
        std::uint8_t green = 0;
        std::uint8_t blue = 0;

        static constexpr Color ansi256(std::uint8_t code) { return {Case::ansi256, code, 0, 0}; }
        static constexpr Color trueColor(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
            return {Case::trueColor, r, g, b};
        }
        static constexpr Color defaultColor() { return {}; }
        static constexpr Color defaultInvertedColor() { return {Case::defaultInvertedColor}; }

        constexpr std::uint8_t code() const { return red; }
        // False for defaultInvertedColor, which is a case of its own.
        constexpr bool isDefault() const { return kind == Case::defaultColor; }

        // Same case and equal payload; unused payload bytes do not count.
        friend constexpr bool operator==(const Color& a, const Color& b) {
            if (a.kind != b.kind) {
                return false;
            }
            switch (a.kind) {
            case Case::ansi256:
                return a.red == b.red;
            case Case::trueColor:
                return a.red == b.red && a.green == b.green && a.blue == b.blue;
            default:
                return true;
            }
        }

        // Colours that compare equal must hash equal, so payload bytes that the case does not use
        // may not count here either.
        std::size_t hash() const;
    };

    Color fg;
    Color bg;
    CharacterStyle style;
    // Separate from the underline flag in style: nothing here keeps the two in step, and equality
    // compares both.
    UnderlineStyle underlineStyle = UnderlineStyle::none;
    // An empty value and one holding defaultColor are different, so such attributes are unequal
    // and only the empty one can be part of the default attribute.
    std::optional<Color> underlineColor;

    // Foreground and background default, no style, no underline, no underline colour.
    static constexpr Attribute defaultAttribute() { return {}; }

    bool equals(const Attribute& other) const { return *this == other; }
    friend constexpr bool operator==(const Attribute&, const Attribute&) = default;

    bool isDefault() const { return *this == Attribute{}; }

    std::size_t hash() const;

    // The SGR parameters that re-create the attribute, for the DECRQSS "m" reply: "0;1;31m".
    static std::string sgrReplyText(const Attribute& attribute);
};

} // namespace brisel

// These specialisations must be visible wherever an unordered container keyed by these types is
// first used.
template <>
struct std::hash<brisel::Attribute::Color> {
    std::size_t operator()(const brisel::Attribute::Color& c) const { return c.hash(); }
};
template <>
struct std::hash<brisel::Attribute> {
    std::size_t operator()(const brisel::Attribute& a) const { return a.hash(); }
};
