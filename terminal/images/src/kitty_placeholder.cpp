/*
 * Reads a terminal cell's placeholder text and colours into the image, placement and tile it
 * stands for. Diacritics after the placeholder character become numbers through their index in a
 * sorted table, while the foreground gives the low 24 bits of the image id and the underline
 * colour gives the placement id. A cell may leave numbers out and take them from its left
 * neighbour, so a line has to be parsed left to right with each result passed on as `previous`.
 */
#include <algorithm>
#include <array>
#include <functional>

#include <terminal/images/kitty_placeholder.h>

#include "kitty_placeholder_diacritics.h"

namespace brisel {

namespace {

// `greater_equal` also catches equal neighbours, so a duplicate entry fails the build just as a
// wrong order does.
constexpr bool ascending() {
    const auto& table = kitty::placeholderDiacritics;
    return std::adjacent_find(table.begin(), table.end(), std::greater_equal<>()) == table.end();
}
static_assert(ascending(), "the diacritics are looked up by binary search");

// Packs true colour into 24 bits: red 1, green 2, blue 3 gives 0x010203.
std::uint32_t colorNumber(const Attribute::Color& color) {
    switch (color.kind) {
    case Attribute::Color::Case::ansi256:
        return color.code();
    case Attribute::Color::Case::trueColor:
        return (std::uint32_t{color.red} << 16) | (std::uint32_t{color.green} << 8) | color.blue;
    default:
        return 0;
    }
}

} // namespace

std::optional<int> kittyPlaceholderDiacriticNumber(char32_t scalar) {
    const auto& table = kitty::placeholderDiacritics;
    const auto it = std::lower_bound(table.begin(), table.end(), scalar);
    if (it == table.end() || *it != scalar) {
        return std::nullopt;
    }
    return static_cast<int>(it - table.begin());
}

std::u32string_view dropFirstScalar(std::u32string_view text) {
    return text.empty() ? text : text.substr(1);
}

std::optional<KittyPlaceholderCell>
KittyPlaceholderCell::parse(std::u32string_view text, const Color& foreground,
                            const std::optional<Color>& underlineColor, std::int64_t row,
                            std::int64_t col, const std::optional<KittyPlaceholderCell>& previous,
                            const std::optional<Color>& previousForeground,
                            const std::optional<Color>& previousUnderlineColor) {
    if (text.empty() || text.front() != kittyPlaceholderCharacter) {
        return std::nullopt;
    }
    // At most three numbers count; more diacritics are ignored.
    std::array<int, 3> d{};
    std::size_t count = 0;
    for (const char32_t scalar : dropFirstScalar(text)) {
        if (count == d.size()) {
            break;
        }
        // A scalar outside the table is skipped without taking a slot, so diacritics after it
        // still count.
        if (const auto number = kittyPlaceholderDiacriticNumber(scalar)) {
            d[count++] = *number;
        }
    }
    // Two absent underline colours compare equal, but an absent previous foreground ends the run.
    const bool continues = previous && previous->row == row && previous->col == col - 1 &&
                           previousForeground && *previousForeground == foreground &&
                           previousUnderlineColor == underlineColor;

    KittyPlaceholderCell cell;
    cell.row = row;
    cell.col = col;
    switch (count) {
    case 0:
        if (continues) {
            cell.placeholderRow = previous->placeholderRow;
            cell.placeholderCol = previous->placeholderCol + 1;
            cell.msb = previous->msb;
        }
        break;
    case 1:
        cell.placeholderRow = d[0];
        if (continues && d[0] == previous->placeholderRow) {
            cell.placeholderCol = previous->placeholderCol + 1;
            cell.msb = previous->msb;
        }
        break;
    case 2:
        cell.placeholderRow = d[0];
        cell.placeholderCol = d[1];
        // After column 4, an explicit 5 inherits the neighbour's `msb`, while an explicit 7 does
        // not.
        if (continues && d[0] == previous->placeholderRow && d[1] == previous->placeholderCol + 1) {
            cell.msb = previous->msb;
        }
        break;
    default:
        cell.placeholderRow = d[0];
        cell.placeholderCol = d[1];
        cell.msb = d[2];
        break;
    }
    // The clamp keeps the number within the top eight bits: `msb` 2 over foreground 0x010203 gives
    // 0x02010203, and 300 counts as 255. `cell.msb` keeps the unclamped number.
    cell.imageId = static_cast<std::uint32_t>(std::min<std::int64_t>(cell.msb, 255)) << 24 |
                   (colorNumber(foreground) & 0xFFFFFF);
    cell.placementId = underlineColor ? colorNumber(*underlineColor) : 0;
    return cell;
}

} // namespace brisel
