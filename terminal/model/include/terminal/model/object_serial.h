#pragma once

#include <cstdint>

namespace brisel {

// A number never handed out before in this process: the identity of a line or a buffer for
// caches that must not key on an address (addresses are reused).
std::uint64_t nextObjectSerial();

} // namespace brisel
