#pragma once

#include <string_view>

namespace nerim::terminal::v2 {
class State;
} // namespace nerim::terminal::v2

namespace nerim::detail {

// Parses the wire form of a semantic state into `state`, which must be empty (on an arena or
// not), with the same outcome as protobuf's own parse with `nesting` levels allowed below the
// state: the same fields, the same unknown fields, the same refusals. On failure `state` holds
// whatever was read so far; the caller clears it.
[[nodiscard]] bool readTerminalState(terminal::v2::State& state, std::string_view bytes,
                                     int nesting);

} // namespace nerim::detail
