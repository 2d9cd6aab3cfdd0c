/*
 * Relaxed atomic increments give each caller in the process a distinct serial, from 1.
 */
#include <atomic>

#include <terminal/model/object_serial.h>

namespace brisel {

std::uint64_t nextObjectSerial() {
    static std::atomic<std::uint64_t> counter{0};
    return counter.fetch_add(1, std::memory_order_relaxed) + 1;
}

} // namespace brisel
