#pragma once

#include <nerim/terminal/v2/state.pb.h>
#include <nerim/v1/terminal_viewport.pb.h>

namespace nerim::NerimTerminalStateDiffApplier {

// The state a diff makes of its base: rows named by anchor come from the same screen of the
// base, the rest from the diff. Throws NerimTerminalStateV2ValidationError (invalid) when the
// diff does not continue the base exactly or the result fails the state validator. Pure.
[[nodiscard]] terminal::v2::State apply(const v1::TerminalStateDiff& diff,
                                        const terminal::v2::State& base);

} // namespace nerim::NerimTerminalStateDiffApplier
