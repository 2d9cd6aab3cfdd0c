#pragma once

// The built-in colour themes of every terminal the application shows. Palettes are rebuilt from
// their colour literals on every request; they are small.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <core/text/nerim_localization.h>

namespace nerim {

struct NerimTerminalRGB {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;

    // A literal such as "#D4E0F2": its first character is dropped and the rest read as a 32-bit
    // hexadecimal number whose low three bytes are red, green and blue. Nothing after the first
    // character, or anything but such a number, is black.
    static NerimTerminalRGB fromLiteral(std::string_view literal);

    // 0xRRGGBB.
    std::uint32_t packed() const {
        return (std::uint32_t(red) << 16) | (std::uint32_t(green) << 8) | blue;
    }
    friend bool operator==(const NerimTerminalRGB&, const NerimTerminalRGB&) = default;
};

struct NerimTerminalThemePalette {
    static constexpr std::size_t ansiCount = 16;

    NerimTerminalRGB background;
    NerimTerminalRGB foreground;
    NerimTerminalRGB cursor;
    NerimTerminalRGB selection;
    // Black, red, green, yellow, blue, magenta, cyan, white, then their bright forms.
    std::array<NerimTerminalRGB, ansiCount> ansi;
    friend bool operator==(const NerimTerminalThemePalette&,
                           const NerimTerminalThemePalette&) = default;
};

// In the order the settings offer them.
enum class NerimTerminalColorTheme {
    nerim,
    classic,
    solarizedDark,
    light,
    dracula,
    nord,
    gruvboxDark,
    tokyoNight,
    catppuccinMocha,
};

std::span<const NerimTerminalColorTheme> allTerminalColorThemes();
std::string_view rawValue(NerimTerminalColorTheme theme);
std::optional<NerimTerminalColorTheme> terminalColorThemeFromRawValue(std::string_view raw);
// The first two names are looked up on every call, so that a language change shows at once.
std::string displayName(NerimTerminalColorTheme theme, const NerimLocalization& localization);
NerimTerminalThemePalette palette(NerimTerminalColorTheme theme);

} // namespace nerim
