#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <core/identity/user_presence_gate.h>
#include <core/platform/blocking_pool.h>

namespace nerim {

// The user-presence gate of the desktop: polkit checks the project's own
// auth_self action for this process, with interaction allowed, so the
// session's authentication agent asks for the user's password. A refusal
// throws authenticationFailed and a dismissed prompt CancellationError; when
// nothing can ask, the error says why: no authority on the bus (or no bus),
// no agent in the session, the action not installed (polkitAuthorityMissing,
// polkitAgentMissing, polkitActionMissing), or else authenticationUnavailable.
// The D-Bus call blocks; it runs on the blocking pool. Thread-safe.
class PolkitUserPresenceGate final : public UserPresenceGate {
public:
    static constexpr std::string_view actionID = "app.nerim-shell.unlock-key";

    // busAddress: where the polkit authority is asked; the system bus when absent.
    explicit PolkitUserPresenceGate(std::shared_ptr<BlockingPool> pool,
                                    std::optional<std::string> busAddress = std::nullopt);

    asio::awaitable<void> confirmPresence(std::string reason) override;

private:
    std::shared_ptr<BlockingPool> pool_;
    std::optional<std::string> busAddress_;
};

} // namespace nerim
