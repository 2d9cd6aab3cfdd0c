#pragma once

#include <nerim/terminal/v2/state.pb.h>

namespace nerim::streaming_detail {

// Every field of a screen or state but the screens' included rows, so that render states and
// retained viewport generations share rows instead of copying them.
terminal::v2::Screen screenWithoutRows(const terminal::v2::Screen& from);
terminal::v2::State stateWithoutRows(const terminal::v2::State& from);

} // namespace nerim::streaming_detail
