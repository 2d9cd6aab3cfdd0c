#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "wake_event.h"

namespace nerim::detail {

using SteadyTime = std::chrono::steady_clock::time_point;

// Waits until fd is ready for `events` or the wake event fires, at most until the deadline.
// Returns true when fd is ready. Supplied by the connection thread, which runs its posted work
// and throws when the connection is to end (closed, or the deadline passed).
using WaitForSocket = std::function<bool(int fd, short events, SteadyTime deadline)>;

struct TCPOptions {
    std::chrono::milliseconds keepaliveIdle;
    std::chrono::milliseconds userTimeout;
};

// Looks the host up off the connection thread, then connects to each address in turn without
// blocking, all before the deadline. Returns a connected non-blocking socket with TCP_NODELAY,
// keep-alive probes and TCP_USER_TIMEOUT set; the caller owns it. Throws NerimSSHTransportError
// with the system's text, or NerimSSHError::timedOut at the deadline.
int connectTCP(const std::string& host, std::uint16_t port, SteadyTime deadline,
               const std::shared_ptr<WakeEvent>& wake, const WaitForSocket& wait,
               const TCPOptions& options);

} // namespace nerim::detail
