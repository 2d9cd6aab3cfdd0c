#pragma once
// The two runs of the hidden-view benchmark, each in a file of its own (the headless terminal's
// and the view's headers both name a cell size).
#include <string>

namespace nerim::bench {

// Seconds until `cat path` has ended in a headless terminal of 80 x 25 on the Qt event loop.
double headlessCatSeconds(const std::string& path);
// The same in a local shell view that is in a shown window but not itself visible.
double hiddenViewCatSeconds(const std::string& path);

} // namespace nerim::bench
