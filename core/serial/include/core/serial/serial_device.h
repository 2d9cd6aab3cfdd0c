#pragma once

#include <base/unique_fd.h>

#include <core/serial/nerim_serial_configuration.h>

namespace nerim {

// Opens the configuration's device for reading and writing, non-blocking, not as the
// controlling terminal, and sets its line up. The path must not contain "/../" or a NUL
// (checked before anything touches the file system), and must resolve to a character device
// under /dev/ that is a terminal; otherwise NerimSerialError::invalidDevice. Failing system
// calls throw NerimSerialError::posix with their errno. No exclusive access is taken: one
// device may be open in two consoles on purpose.
UniqueFd openSerialDevice(const NerimSerialConfiguration& configuration);

// Sets the line of an open terminal descriptor raw with the configuration's settings and
// discards what is pending in both directions. Throws NerimSerialError::posix.
void configureSerialLine(int fd, const NerimSerialConfiguration& configuration);

} // namespace nerim
