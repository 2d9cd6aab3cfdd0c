#pragma once

#include <string>

#include <asio/awaitable.hpp>

namespace nerim {

// Asks the user to confirm their presence before a protected key is unlocked.
// Implementations may be awaited from any executor.
class UserPresenceGate {
public:
    virtual ~UserPresenceGate() = default;

    // Returns when the user confirmed. Throws NerimKeychainError authenticationFailed when
    // the user refused or failed, authenticationUnavailable (or a kind that says why) when
    // nothing can ask, and CancellationError when the user dismissed the prompt or the
    // awaiting task is cancelled (a pending prompt is withdrawn).
    virtual asio::awaitable<void> confirmPresence(std::string reason) = 0;
};

} // namespace nerim
