/*
 * Turns a terminal snapshot into a size and one byte string to replay. Sizes are clamped, so 0
 * columns becomes 1. With the alternate screen active, the normal contents come first, then the
 * switch sequence, then the current contents, so that the normal screen is filled before the
 * switch.
 */
#include <algorithm>

#include <protocol/terminal_snapshot_replay.h>
#include <protocol/terminal_state_v2_limits.h>

namespace nerim {

NerimTerminalSnapshotReplay
NerimTerminalSnapshotReplay::make(const v1::TerminalSnapshot& snapshot) {
    NerimTerminalSnapshotReplay replay;
    replay.columns =
        std::clamp<std::uint32_t>(snapshot.cols(), 1, NerimTerminalStateV2Limits::maximumColumns);
    replay.rows =
        std::clamp<std::uint32_t>(snapshot.rows(), 1, NerimTerminalStateV2Limits::maximumRows);
    if (snapshot.alternate_screen()) {
        replay.contents.reserve(snapshot.normal_contents().size() + enterAlternateScreen.size() +
                                snapshot.contents().size());
        replay.contents.append(snapshot.normal_contents());
        replay.contents.append(enterAlternateScreen);
    }
    replay.contents.append(snapshot.contents());
    return replay;
}

} // namespace nerim
