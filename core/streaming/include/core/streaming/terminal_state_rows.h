#pragma once

#include <string>
#include <vector>

#include <nerim/terminal/v2/state.pb.h>

#include <protocol/shared_messages.h>
#include <protocol/shared_row.h>

namespace nerim {

// A semantic state held as its fields without the screens' included rows, plus those rows
// shared: states derived from one another share every row they did not replace.
struct NerimTerminalStateRows {
    SharedTerminalState metadata; // both screens present, their included rows left empty
    std::vector<NerimSharedRow> primaryRows;
    std::vector<NerimSharedRow> alternateRows;

    // Copies each row of the state once.
    static NerimTerminalStateRows of(const terminal::v2::State& state);
    // Copies no row: each points into the handle's storage and keeps it alive.
    static NerimTerminalStateRows of(const SharedTerminalState& state);
    // The whole state as one message (copies every row).
    [[nodiscard]] terminal::v2::State toState() const;
    // The same as a shared handle, built in one arena: what is published to consumers.
    [[nodiscard]] SharedTerminalState toSharedState() const;

    const std::string& epoch() const { return metadata->epoch(); }
    std::uint64_t generation() const { return metadata->generation(); }
    const terminal::v2::State& fields() const { return metadata.fields(); }
};

} // namespace nerim
