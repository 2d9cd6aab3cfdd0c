#pragma once

#include "event_loop.h"

namespace nerim::quic {

// A fixed duration of the library under a test time scale (1.0 outside tests).
Clock::duration scaled(Clock::duration duration, double time_scale);

} // namespace nerim::quic
