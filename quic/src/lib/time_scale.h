#pragma once

#include <quic/testing.h>

#include "event_loop.h"

namespace nerim::quic {

// A fixed duration of the library, after the test time scale.
Clock::duration scaled(Clock::duration duration);

} // namespace nerim::quic
