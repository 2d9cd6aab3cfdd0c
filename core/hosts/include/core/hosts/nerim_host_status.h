#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include <core/text/nerim_localization.h>

namespace nerim {

// The step of a running connect of a host workspace.
enum class NerimConnectionPhase { unlockingKey, connecting, loadingSessions };

std::string title(NerimConnectionPhase phase, const NerimLocalization& localization);

// The connection state of one host workspace.
struct NerimWorkspaceReconnecting {
    std::int64_t attempt = 0;
    friend bool operator==(const NerimWorkspaceReconnecting&,
                           const NerimWorkspaceReconnecting&) = default;
};
struct NerimWorkspaceFailed {
    std::string message;
    friend bool operator==(const NerimWorkspaceFailed& a, const NerimWorkspaceFailed& b);
};
struct NerimWorkspaceDisconnected {
    friend bool operator==(const NerimWorkspaceDisconnected&,
                           const NerimWorkspaceDisconnected&) = default;
};
struct NerimWorkspaceConnecting {
    friend bool operator==(const NerimWorkspaceConnecting&,
                           const NerimWorkspaceConnecting&) = default;
};
struct NerimWorkspaceConnected {
    friend bool operator==(const NerimWorkspaceConnected&,
                           const NerimWorkspaceConnected&) = default;
};
using NerimWorkspaceStatus =
    std::variant<NerimWorkspaceReconnecting, NerimWorkspaceFailed, NerimWorkspaceDisconnected,
                 NerimWorkspaceConnecting, NerimWorkspaceConnected>;

// Looked up at each call; the attempt number is shown in decimal without grouping, and a
// failure's message is not part of the title.
std::string title(const NerimWorkspaceStatus& status, const NerimLocalization& localization);

// The state of host synchronization through the keyring.
struct NerimHostSyncUnavailable {
    std::string message;
    friend bool operator==(const NerimHostSyncUnavailable& a, const NerimHostSyncUnavailable& b);
};
struct NerimHostSyncLocalCache {
    friend bool operator==(const NerimHostSyncLocalCache&,
                           const NerimHostSyncLocalCache&) = default;
};
struct NerimHostSyncSyncing {
    friend bool operator==(const NerimHostSyncSyncing&, const NerimHostSyncSyncing&) = default;
};
struct NerimHostSyncReady {
    friend bool operator==(const NerimHostSyncReady&, const NerimHostSyncReady&) = default;
};
using NerimHostSyncStatus = std::variant<NerimHostSyncUnavailable, NerimHostSyncLocalCache,
                                         NerimHostSyncSyncing, NerimHostSyncReady>;

std::string title(const NerimHostSyncStatus& status, const NerimLocalization& localization);

} // namespace nerim
