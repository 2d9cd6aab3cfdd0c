#pragma once
// Finding a peer program's window on an X display, for tests and benchmarks that type into it
// or watch it.
// Thread: the connection's owner thread.
#include <cstdint>
#include <optional>
#include <string>

struct xcb_connection_t;

namespace nerim::test {

/// A top-level window whose WM_CLASS holds `name`.
std::optional<std::uint32_t> findWindowByClass(xcb_connection_t* connection,
                                               const std::string& name);

} // namespace nerim::test
