#pragma once

// How the view answers the terminal bell; the view keeps its choice in `bellStyle`.

#include <array>
#include <optional>
#include <string_view>

namespace brisel {

enum class BellStyle { none, sound, visual, soundAndVisual };

/// Every case, in the order raw values are matched.
inline constexpr std::array<BellStyle, 4> allBellStyles{
    BellStyle::none, BellStyle::sound, BellStyle::visual, BellStyle::soundAndVisual};

std::string_view rawValue(BellStyle style);
/// The case whose raw value equals `raw` exactly; none for any other text.
std::optional<BellStyle> bellStyleFromRawValue(std::string_view raw);
std::string_view displayName(BellStyle style);

} // namespace brisel
