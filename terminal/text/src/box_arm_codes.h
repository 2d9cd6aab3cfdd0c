#pragma once

// The arms of the straight box-drawing characters, from their Unicode names.

#include <array>
#include <cstdint>
#include <optional>

namespace brisel {

/// Weights of the arms up, right, down, left: 0 none, 1 light, 2 heavy, 3 double.
struct BoxArms {
    std::uint8_t up = 0, right = 0, down = 0, left = 0;
};

/// None for the dashes, the rounded corners, the diagonals and code points outside the block.
std::optional<BoxArms> boxArmsOf(std::uint32_t codePoint);

} // namespace brisel
