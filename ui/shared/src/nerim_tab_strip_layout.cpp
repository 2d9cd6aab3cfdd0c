#include "nerim_tab_strip_layout.h"

#include <algorithm>
#include <numeric>
#include <utility>

namespace nerim {

std::vector<int> nerimTabTitleWidths(std::span<const NerimTabWidthNeed> needs, int available,
                                     int spacing) {
    std::vector<int> widths(needs.size());
    if (needs.empty()) {
        return widths;
    }
    int remaining = available - spacing * static_cast<int>(needs.size() - 1);
    for (const auto& need : needs) {
        remaining -= need.fixed;
    }
    std::vector<std::size_t> order(needs.size());
    std::iota(order.begin(), order.end(), 0);
    // Shortest titles first: each takes what it wants up to an even share of what is left, so
    // the share grows for the longer ones after them.
    // Equal titles keep their order: the index breaks the tie (std::stable_sort's buffer goes
    // through a call libstdc++ 12 marks deprecated).
    std::ranges::sort(order, {}, [&](std::size_t i) { return std::pair{needs[i].titleIdeal, i}; });
    auto left = static_cast<int>(needs.size());
    for (auto i : order) {
        int share = remaining > 0 ? remaining / left : 0;
        int least = std::min(needs[i].titleMinimum, needs[i].titleIdeal);
        int width = std::max(least, std::min(needs[i].titleIdeal, share));
        widths[i] = width;
        remaining -= width;
        --left;
    }
    return widths;
}

} // namespace nerim
