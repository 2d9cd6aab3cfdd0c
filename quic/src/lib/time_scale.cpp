/*
 * Multiplies a duration by a positive factor, truncating to whole clock ticks.
 */
#include "time_scale.h"

#include <cassert>

namespace nerim::quic {

Clock::duration scaled(Clock::duration duration, double time_scale) {
    assert(time_scale > 0.0);
    return std::chrono::duration_cast<Clock::duration>(duration * time_scale);
}

} // namespace nerim::quic
