#pragma once

#include <nerim/terminal/v2/state.pb.h>
#include <nerim/v1/terminal_viewport.pb.h>

#include <core/streaming/terminal_state_rows.h>

namespace nerim::NerimTerminalStateDiffApplier {

// The state a diff makes of its base: rows named by anchor come from the same screen of the
// base, the rest from the diff. Throws NerimTerminalStateV2ValidationError (invalid) when the
// diff does not continue the base exactly or the result fails the state validator. Pure.
[[nodiscard]] terminal::v2::State apply(const v1::TerminalStateDiff& diff,
                                        const terminal::v2::State& base);

// The same over shared rows: rows named by anchor are the base's row objects, only replacement
// rows are built. The base must have passed the state validator (every state a replica holds
// has); its rows are then not checked cell by cell again.
[[nodiscard]] NerimTerminalStateRows apply(const v1::TerminalStateDiff& diff,
                                           const NerimTerminalStateRows& base);

} // namespace nerim::NerimTerminalStateDiffApplier
