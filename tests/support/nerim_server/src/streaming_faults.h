#pragma once

#include <nerim/terminal/v2/history.pb.h>
#include <nerim/terminal/v2/state.pb.h>
#include <nerim/v1/terminal_viewport.pb.h>

#include <support/nerim_test_server.h>

namespace nerim::test {

// Spoils a correct message as the fault says; faults that do not concern the kind leave it
// as it is.
void applyContentFault(terminal::v2::State& state, ContentFault fault);
void applyContentFault(v1::TerminalStateDiff& diff, ContentFault fault);
void applyContentFault(terminal::v2::HistoryPage& page, ContentFault fault);

} // namespace nerim::test
