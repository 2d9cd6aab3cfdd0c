#pragma once

// Palette colours (16-bit components, as the OSC colour sequences exchange them), the
// default palette, the 256-entry table derivations and the text forms of a colour.
//
// Thread: the terminal's (main) thread; colours are shared mutable objects without locks.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brisel {

class Color;
using ColorTable = std::vector<std::shared_ptr<Color>>;

enum class Ansi256PaletteStrategy : std::uint8_t { xterm, base16Lab, base16LabHarmonious };

enum class Harmonious : bool { no = false, yes = true };

class Color {
public:
    struct LabColor {
        double l = 0;
        double a = 0;
        double b = 0;
    };

    std::uint16_t red = 0;
    std::uint16_t green = 0;
    std::uint16_t blue = 0;

    Color() = default;
    // 16-bit components, stored unchanged.
    Color(std::uint16_t r, std::uint16_t g, std::uint16_t b) : red(r), green(g), blue(b) {}
    // 8-bit components (values above 255 count as 255), stored as value * 257.
    static std::shared_ptr<Color> from8Bit(std::uint16_t r, std::uint16_t g, std::uint16_t b);
    static std::shared_ptr<Color> from16Bit(std::uint16_t r, std::uint16_t g, std::uint16_t b);

    friend bool operator==(const Color&, const Color&) = default;
    std::size_t hash() const;

    // "rgb:rrrr/gggg/bbbb" in lower-case hexadecimal.
    std::string formatted() const;
    std::string description() const { return formatted(); }

    // Fresh objects on every call, so that one terminal changing its colours in place never
    // changes another's.
    static std::shared_ptr<Color> defaultForeground(); // 0x8a3d each
    static std::shared_ptr<Color> defaultBackground(); // 0 each
    static ColorTable defaultPalette();                // the 16 base colours

    // Entries 0...15 are the given objects themselves; 16...255 are new.
    static ColorTable makeXtermPalette(const ColorTable& base);
    static ColorTable makeLabPalette(const ColorTable& base,
                                     const std::shared_ptr<Color>& background,
                                     const std::shared_ptr<Color>& foreground,
                                     Harmonious harmonious);

    static LabColor toLab(const Color& color);
    static std::shared_ptr<Color> fromLab(double l, double a, double b);

    // "#rgb" ... "#rrrrggggbbbb" or "rgb:r/g/b" bytes of OSC 4/10/11/12; absent when unparsable.
    static std::shared_ptr<Color> parse(std::string_view bytes);
    // Stricter whole-text entry: every component must be hexadecimal.
    static std::shared_ptr<Color> parseText(std::string_view text);
};

} // namespace brisel
