#pragma once

#include <cstddef>

#include <google/protobuf/arena.h>

namespace nerim {

// Options for the arena of one message decoded from `encodedBytes` bytes (0 for one built in
// place). Small messages take blocks below the allocator's mmap threshold, which it reuses.
// A large one (a whole terminal state is about ten times its encoded size in memory) takes
// blocks of the huge-page size, mapped apart and offered to the kernel for huge pages, so that
// filling them costs a few page faults instead of thousands; where the kernel has none, they
// are ordinary pages.
[[nodiscard]] google::protobuf::ArenaOptions messageArenaOptions(std::size_t encodedBytes);

} // namespace nerim
