#pragma once

#include <cstdint>

#include <core/streaming/terminal_attaching.h>

namespace nerim {

struct NerimTerminalGridSize {
    std::int32_t rows = 1;
    std::int32_t columns = 1;
    friend bool operator==(const NerimTerminalGridSize&, const NerimTerminalGridSize&) = default;
};

// The size a new terminal view is made with: the attachment's snapshot, else its terminal
// summary, each kept within 1 ... the semantic state's screen bounds, since the view allocates
// per row and column and a server may report any 32-bit size.
NerimTerminalGridSize nerimInitialTerminalSize(const NerimTerminalAttaching& attachment);

} // namespace nerim
