#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nerim/v1/terminal_stream.pb.h>
#include <nerim/v1/terminal_viewport.pb.h>

#include <core/streaming/terminal_state_rows.h>

namespace nerim {

// One viewport state as the streaming replica keeps it: rows shared with the generations it
// was derived from.
using NerimViewportGeneration = NerimTerminalStateRows;

// The attachment's viewport-only copy of the remote terminal on the datagram path: viewport
// states of one epoch by generation, which datagrams patch into new states. Every throwing
// operation leaves the replica as it was.
// Thread: a value confined to its attachment's executor.
class NerimStreamingReplica {
public:
    enum class ApplyDisposition { applied, stale, missingBase };

    static constexpr std::int64_t attachmentRetainedGenerations = 128;

    NerimStreamingReplica(std::string terminalID, std::string attachmentID,
                          std::int64_t retainedGenerations);

    // The newest installed state, as a whole message.
    [[nodiscard]] std::optional<terminal::v2::State> current() const;
    // The same as the attachment publishes it: one shared handle, built in one arena.
    [[nodiscard]] std::optional<SharedTerminalState> publishedState() const;
    const NerimViewportGeneration* currentGeneration() const;

    // Throws the live-viewport validator's error.
    ApplyDisposition installKeyframe(const terminal::v2::State& state);
    // Throws NerimProtocolError (unexpectedMessage) or the validator's error.
    ApplyDisposition apply(const v1::TerminalViewportDatagram& datagram);
    [[nodiscard]] v1::TerminalStateRepairRequest
    repairRequest(const v1::TerminalViewportDatagram& datagram) const;

    std::vector<std::uint64_t> retainedGenerations() const;
    std::optional<std::uint64_t> pinnedBaseGeneration() const { return pinnedBaseGeneration_; }

private:
    void checkTarget(const v1::TerminalViewportDatagram& datagram) const;
    void retain(NerimViewportGeneration generation);
    NerimViewportGeneration materialize(const NerimViewportGeneration& base,
                                        const v1::TerminalViewportDatagram& datagram) const;

    std::string terminalID_;
    std::string attachmentID_;
    std::optional<std::uint64_t> currentGeneration_;
    std::map<std::uint64_t, NerimViewportGeneration> retained_;
    std::optional<std::uint64_t> pinnedBaseGeneration_;
    std::int64_t retainedGenerations_;
};

} // namespace nerim
