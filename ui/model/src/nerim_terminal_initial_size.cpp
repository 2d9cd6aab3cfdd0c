/*
 * Picks the grid a terminal starts with: the snapshot's size when the attachment has one, else the
 * size in its terminal record.
 */
#include <algorithm>

#include <protocol/terminal_state_v2_limits.h>
#include <ui/model/nerim_terminal_initial_size.h>

namespace nerim {

NerimTerminalGridSize nerimInitialTerminalSize(const NerimTerminalAttaching& attachment) {
    const auto& snapshot = attachment.snapshot();
    const std::uint32_t rows = snapshot ? snapshot->rows : attachment.terminal().rows;
    const std::uint32_t columns = snapshot ? snapshot->columns : attachment.terminal().columns;
    // Clamped while still unsigned, so the signed casts only see values from 1 to the protocol's
    // limit; 0 rows become 1.
    return {
        static_cast<std::int32_t>(
            std::clamp<std::uint32_t>(rows, 1, NerimTerminalStateV2Limits::maximumRows)),
        static_cast<std::int32_t>(
            std::clamp<std::uint32_t>(columns, 1, NerimTerminalStateV2Limits::maximumColumns)),
    };
}

} // namespace nerim
