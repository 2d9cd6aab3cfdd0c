/*
 * Turns a wire snapshot into the client's own value, capping rows and columns at the state limits
 * while the contents pass through uncut.
 */
#include <algorithm>

#include <core/client/nerim_terminal_attachment_parameters.h>
#include <protocol/terminal_state_v2_limits.h>

namespace nerim {

NerimTerminalSnapshot NerimTerminalSnapshot::of(const v1::TerminalSnapshot& snapshot) {
    return {std::min(snapshot.rows(), NerimTerminalStateV2Limits::maximumRows),
            std::min(snapshot.cols(), NerimTerminalStateV2Limits::maximumColumns),
            snapshot.contents(), snapshot.alternate_screen(), snapshot.normal_contents()};
}

} // namespace nerim
