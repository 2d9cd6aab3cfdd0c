#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace nerim::code_view {

// The visual order of a line that holds right-to-left text: its characters (with their
// combining marks) on the same columns the logical layout gives them, placed left to right by
// the Unicode bidirectional algorithm with the direction of the line's first strong character.
// Pure functions; any thread.

// Longer lines are shown in logical order: the view paints only the slice of such a line in
// view, and an order is a property of the whole line.
inline constexpr std::size_t bidiLineLimit = 4'096;

struct VisualCluster {
    std::size_t byte = 0; // the logical start and end
    std::size_t end = 0;
    std::uint64_t column = 0; // where it is shown
    std::uint64_t width = 0;  // columns
    std::uint8_t level = 0;   // its embedding level: odd is right to left
    bool rightToLeft() const { return (level & 1) != 0; }
};

// Whether the line holds a right-to-left letter or a direction control, so that its visual
// order can differ from its logical one.
bool needsVisualOrder(std::string_view line);

// The clusters of the line, left to right as shown.
std::vector<VisualCluster> visualClusters(std::string_view line);

} // namespace nerim::code_view
