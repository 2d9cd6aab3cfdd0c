#pragma once

#include <span>
#include <vector>

namespace nerim {

// What one tab needs across: everything but its title, and its title whole and at its least.
struct NerimTabWidthNeed {
    int fixed;
    int titleIdeal;
    int titleMinimum;
};

// The title width each tab gets in `available` logical pixels with `spacing` between tabs.
// Tabs get their whole titles when they fit; otherwise the longest titles give way first, all
// the way down to their least; what still does not fit is left to the strip's clipping.
std::vector<int> nerimTabTitleWidths(std::span<const NerimTabWidthNeed> needs, int available,
                                     int spacing);

} // namespace nerim
