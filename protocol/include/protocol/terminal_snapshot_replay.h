#pragma once

#include <cstdint>
#include <string>

#include <nerim/v1/session_records.pb.h>

namespace nerim {

// How a byte-stream terminal (one without the semantic state) redraws a snapshot: write
// `reset`, resize the emulator to `columns` by `rows`, then write `contents`.
struct NerimTerminalSnapshotReplay {
    // ESC c.
    static constexpr std::string_view reset = "\x1b"
                                              "c";
    // ESC [ ? 1049 h: the switch to the alternate screen.
    static constexpr std::string_view enterAlternateScreen = "\x1b[?1049h";

    std::uint32_t columns = 1;
    std::uint32_t rows = 1;
    // For an alternate-screen snapshot: the normal screen's output, the switch, then the
    // alternate screen's output; otherwise the snapshot's output alone.
    std::string contents;

    // The size is the snapshot's, each 0 taken as 1 and each clamped to the same bounds as a
    // semantic state's, so that a server cannot make the emulator allocate without limit.
    static NerimTerminalSnapshotReplay make(const v1::TerminalSnapshot& snapshot);
};

} // namespace nerim
