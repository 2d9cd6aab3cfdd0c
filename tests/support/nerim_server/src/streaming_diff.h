#pragma once

#include <nerim/terminal/v2/state.pb.h>
#include <nerim/v1/terminal_viewport.pb.h>

namespace nerim::test {

// The diff that turns `base` into `target` (two exports of one epoch): the target's metadata
// without rows, and per screen each target row either by the anchor of an identical base row
// or in full.
v1::TerminalStateDiff makeStateDiff(const terminal::v2::State& base,
                                    const terminal::v2::State& target);

} // namespace nerim::test
