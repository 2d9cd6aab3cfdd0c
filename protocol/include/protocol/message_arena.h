#pragma once

#include <google/protobuf/arena.h>

namespace nerim {

// Options for the arena of one large decoded message (a whole terminal state is about ten
// times its encoded size in memory). Blocks grow to the huge-page size, and blocks of that size
// are mapped apart and offered to the kernel for huge pages, so that filling them takes a few
// page faults instead of thousands; where the kernel has none, they are ordinary pages.
[[nodiscard]] google::protobuf::ArenaOptions largeMessageArenaOptions();

} // namespace nerim
