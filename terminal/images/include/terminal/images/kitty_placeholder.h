#pragma once

// Kitty's Unicode placeholder cells: U+10EEEE followed by diacritics that number the image
// slice; the foreground colour names the image, the underline colour the placement. Cells
// without diacritics continue the cell to their left.

#include <cstdint>
#include <optional>
#include <string_view>

#include <terminal/model/attribute.h>

namespace brisel {

inline constexpr char32_t kittyPlaceholderCharacter = 0x10EEEE;

/// The number of a placeholder diacritic, or none.
std::optional<int> kittyPlaceholderDiacriticNumber(char32_t scalar);

struct KittyPlaceholderCell {
    using Color = Attribute::Color;

    std::int64_t row = 0;
    std::int64_t col = 0;
    std::uint32_t imageId = 0;
    /// 0: any placement of the image.
    std::uint32_t placementId = 0;
    std::int64_t placeholderRow = 0;
    std::int64_t placeholderCol = 0;
    /// The third diacritic's number, unclamped (the id takes at most 255 of it).
    std::int64_t msb = 0;

    /// Walk a row left to right, passing each cell the previous cell's result and colours.
    static std::optional<KittyPlaceholderCell>
    parse(std::u32string_view text, const Color& foreground,
          const std::optional<Color>& underlineColor, std::int64_t row, std::int64_t col,
          const std::optional<KittyPlaceholderCell>& previous,
          const std::optional<Color>& previousForeground,
          const std::optional<Color>& previousUnderlineColor);

    friend bool operator==(const KittyPlaceholderCell&, const KittyPlaceholderCell&) = default;
};

/// The text without its first scalar.
std::u32string_view dropFirstScalar(std::u32string_view text);

} // namespace brisel
