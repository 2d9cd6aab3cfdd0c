#pragma once

#include <termios.h>

#include <core/serial/nerim_serial_configuration.h>

namespace nerim {

// The termios speed constant of a bit rate (Linux: B1200 ... B230400, not the rate itself).
speed_t serialSpeed(NerimSerialBaudRate rate);

// The record to set on a line: `current` (what tcgetattr gave) made raw, then character size,
// parity, stop bits, flow control and both speeds from `configuration`, with CLOCAL and CREAD
// set. Hardware flow control is CRTSCTS, which covers both directions on Linux.
termios serialLineAttributes(const NerimSerialConfiguration& configuration, termios current);

} // namespace nerim
