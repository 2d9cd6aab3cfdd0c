#pragma once

#include <cstdint>
#include <span>

#include <terminal/process/process_exit.h>
#include <terminal/process/window_size.h>

namespace brisel {

class LocalProcess;

// Receives a local process's output and end. `processTerminated` and `dataReceived` run on
// the process's executor; `getWindowSize` runs on the thread that starts the process.
class LocalProcessDelegate {
public:
    virtual ~LocalProcessDelegate() = default;

    // Once per child that ended on its own or never ran, after its last output byte.
    virtual void processTerminated(LocalProcess& source, const ProcessExit& exit) = 0;
    // One chunk of output, in the order read.
    virtual void dataReceived(std::span<const std::uint8_t> slice) = 0;
    // The size the pseudo-terminal starts with.
    virtual WindowSize getWindowSize() = 0;
};

} // namespace brisel
