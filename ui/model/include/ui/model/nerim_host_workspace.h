#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include <core/client/nerim_client.h>
#include <core/hosts/nerim_host_profile.h>
#include <core/hosts/nerim_host_status.h>
#include <core/identity/nerim_host_trust_request.h>
#include <core/identity/nerim_identity.h>
#include <core/platform/generation.h>
#include <core/platform/task.h>
#include <core/streaming/nerim_terminal_attacher.h>
#include <ui/model/nerim_host_workspace_services.h>
#include <ui/model/nerim_observers.h>
#include <ui/model/nerim_shell_session.h>

namespace nerim {

struct NerimConnectionGenerationTag {};
struct NerimReconnectGenerationTag {};
using NerimConnectionGeneration = Generation<NerimConnectionGenerationTag>;
using NerimReconnectGeneration = Generation<NerimReconnectGenerationTag>;

// The counters a new host workspace starts from (0 in the application).
struct NerimHostWorkspaceGenerations {
    std::uint64_t connection = 0;
    std::uint64_t reconnect = 0;
};

// The model of one host profile while the application runs: its connection (a protocol client
// or an SSH client), the identity unlocked for it, the connect task, the server's terminal list
// and the open terminal tabs. Operations never throw to their callers: failures show in
// `status` and `errorMessage`.
// Owning executor: services.mainExecutor; every member is called there. Tasks it starts hold
// it weakly; destroying it cancels, closes or disconnects nothing.
class NerimHostWorkspace : public std::enable_shared_from_this<NerimHostWorkspace> {
    struct Private {};

public:
    static constexpr std::chrono::seconds snapshotDeadline{15};

    // The connection a piece of file work belongs to; equal tokens mean the same connection.
    // Clients are told apart by the serial number the workspace gave each one it installed.
    struct FileLifecycle {
        std::uint64_t connection = 0;
        std::uint64_t recovery = 0;
        std::optional<std::uint64_t> client;
        std::optional<std::uint64_t> ssh;
        friend bool operator==(const FileLifecycle&, const FileLifecycle&) = default;
    };

    // What the server shows of its sessions, loaded after connecting.
    struct ServerSessionSnapshot {
        bool usesObjects = false;
        std::optional<std::string> defaultWorkspaceID; // exactly when usesObjects
        std::vector<NerimTerminalSummary> visibleTerminals;
        std::vector<NerimTerminalSummary> allTerminals;
    };

    using Generations = NerimHostWorkspaceGenerations;

    using IdentityProvider = std::function<asio::awaitable<NerimIdentity>()>;
    using ClientConnector =
        std::function<asio::awaitable<std::shared_ptr<NerimClient>>(NerimIdentity identity)>;

    static std::shared_ptr<NerimHostWorkspace>
    make(NerimHostProfile host, NerimHostWorkspaceServices services, Generations start = {});
    NerimHostWorkspace(Private, NerimHostProfile host, NerimHostWorkspaceServices services,
                       Generations start);

    // Published state; observers are told before each change.
    NerimObservers& observers() { return observers_; }
    const UUID& id() const { return host_.id; }
    const NerimHostProfile& host() const { return host_; }
    const NerimWorkspaceStatus& status() const { return status_; }
    const std::vector<NerimTerminalSummary>& remoteTerminals() const { return remoteTerminals_; }
    const std::vector<std::shared_ptr<NerimShellSession>>& sessions() const { return sessions_; }
    const std::optional<std::string>& selectedSessionID() const { return selectedSessionID_; }
    NerimConnectionPhase connectionPhase() const { return connectionPhase_; }
    const std::optional<std::string>& errorMessage() const { return errorMessage_; }
    const std::optional<NerimHostTrustRequest>& hostTrustRequest() const {
        return hostTrustRequest_;
    }
    const std::set<std::string>& hiddenTerminalIDs() const { return hiddenTerminalIDs_; }

    // Unpublished state.
    const std::shared_ptr<NerimClient>& client() const { return client_.client; }
    const std::shared_ptr<NerimTerminalAttacher>& attacher() const { return client_.attacher; }
    const std::shared_ptr<NerimSSHConnecting>& sshClient() const { return sshClient_.client; }
    const std::optional<NerimIdentity>& unlockedIdentity() const { return unlockedIdentity_; }
    const std::optional<std::string>& defaultServerWorkspaceID() const {
        return defaultServerWorkspaceID_;
    }
    NerimConnectionGeneration connectionGeneration() const { return connectionGeneration_; }
    NerimReconnectGeneration reconnectGeneration() const { return reconnectGeneration_; }
    bool hasConnectionTask() const { return static_cast<bool>(connectionTask_); }
    bool hasReconnectTask() const { return static_cast<bool>(reconnectTask_); }

    // Injection points: where the identity comes from and how the protocol client is made.
    void setIdentityProvider(IdentityProvider provider) { identityProvider_ = std::move(provider); }
    void setClientConnector(ClientConnector connector) { clientConnector_ = std::move(connector); }

    // Returns when no connect is needed, or when the connect it started or found has ended.
    asio::awaitable<void> ensureConnected();
    asio::awaitable<void> disconnect();
    asio::awaitable<void> cancelConnect();
    asio::awaitable<void> cancelReconnect();
    // Records the confirmed certificate, then connects again.
    asio::awaitable<void> acceptHostTrust(NerimHostTrustRequest request);
    asio::awaitable<void> rejectHostTrust();

    bool isConnecting() const;
    bool isReconnecting() const;
    bool canUseNerimClient() const;
    // The host's forwarding model, made on first use.
    std::shared_ptr<NerimPortForwardingControl> portForwarding();
    FileLifecycle fileLifecycle() const;

    // Throws CancellationError unless `client` is still the current one under `generation`.
    asio::awaitable<void> requireCurrentClient(std::shared_ptr<NerimClient> client,
                                               NerimConnectionGeneration generation) const;

    // The server's session snapshot; the client's errors pass through unchanged.
    static asio::awaitable<ServerSessionSnapshot>
    loadServerSessionSnapshot(std::shared_ptr<NerimClient> client);
    // The same within snapshotDeadline on the continuous clock: at the deadline the client is
    // disconnected and NerimTimedOutError thrown; a cancelled caller gets CancellationError and
    // a task of its own disconnects the client.
    asio::awaitable<ServerSessionSnapshot>
    loadServerSessionSnapshotWithinDeadline(std::shared_ptr<NerimClient> client) const;

private:
    using Self = std::shared_ptr<NerimHostWorkspace>;
    using Weak = std::weak_ptr<NerimHostWorkspace>;

    // A protocol client with the streaming side made for it and the serial number it was
    // installed under.
    struct ProtocolConnection {
        std::shared_ptr<NerimClient> client;
        std::shared_ptr<NerimTerminalAttacher> attacher;
        std::uint64_t serial = 0;
    };
    struct SSHConnection {
        std::shared_ptr<NerimSSHConnecting> client;
        std::uint64_t serial = 0;
    };

    static asio::awaitable<void> ensureConnectedFor(Self self);
    static asio::awaitable<void> connect(Weak owner, NerimConnectionGeneration generation);
    static asio::awaitable<bool> isCurrent(Weak owner, NerimConnectionGeneration generation);
    static asio::awaitable<ProtocolConnection> openProtocolClient(Weak owner,
                                                                  NerimIdentity identity);
    static asio::awaitable<void> disconnectFor(Self self);
    static asio::awaitable<void> cancelConnectFor(Self self);
    static asio::awaitable<void> cancelReconnectFor(Self self);
    static asio::awaitable<void> acceptHostTrustFor(Self self, NerimHostTrustRequest request);
    static asio::awaitable<void> rejectHostTrustFor(Self self);
    static asio::awaitable<ServerSessionSnapshot>
    withinDeadline(std::shared_ptr<NerimClient> client, const ContinuousClock* clock,
                   std::shared_ptr<const NerimLocalization> localization,
                   asio::any_io_executor executor);

    // Publishing setters: observers first, then the change.
    void setStatus(NerimWorkspaceStatus status);
    void setConnectionPhase(NerimConnectionPhase phase);
    void setErrorMessage(std::optional<std::string> message);
    void setHostTrustRequest(std::optional<NerimHostTrustRequest> request);
    void setRemoteTerminals(std::vector<NerimTerminalSummary> terminals);
    void setSessions(std::vector<std::shared_ptr<NerimShellSession>> sessions);
    void setSelectedSessionID(std::optional<std::string> id);
    void setHiddenTerminalIDs(std::set<std::string> ids);

    struct DroppedConnection {
        std::vector<std::shared_ptr<NerimShellSession>> sessions;
        ProtocolConnection client;
    };

    // Takes the protocol client and hands none to the forwarding model.
    ProtocolConnection takeClient();
    // The common part of a disconnect and a cancelled reconnect: the tabs, the terminal list,
    // the client and the identity go, and the workspace reads disconnected.
    DroppedConnection dropConnection();
    void installClient(ProtocolConnection connection);
    void failWith(const std::string& description);

    const NerimHostProfile host_;
    const NerimHostWorkspaceServices services_;
    NerimObservers observers_;

    NerimWorkspaceStatus status_ = NerimWorkspaceDisconnected{};
    std::vector<NerimTerminalSummary> remoteTerminals_;
    std::vector<std::shared_ptr<NerimShellSession>> sessions_;
    std::optional<std::string> selectedSessionID_;
    NerimConnectionPhase connectionPhase_ = NerimConnectionPhase::unlockingKey;
    std::optional<std::string> errorMessage_;
    std::optional<NerimHostTrustRequest> hostTrustRequest_;
    std::set<std::string> hiddenTerminalIDs_;

    IdentityProvider identityProvider_;
    ClientConnector clientConnector_;
    std::shared_ptr<NerimPortForwardingControl> portForwarding_;
    ProtocolConnection client_;
    SSHConnection sshClient_;
    std::uint64_t lastClientSerial_ = 0;
    std::optional<NerimIdentity> unlockedIdentity_;
    Task<void> connectionTask_;
    NerimConnectionGeneration connectionGeneration_;
    Task<void> reconnectTask_;
    NerimReconnectGeneration reconnectGeneration_;
    std::optional<std::string> defaultServerWorkspaceID_;
};

} // namespace nerim

template <>
struct std::hash<nerim::NerimHostWorkspace::FileLifecycle> {
    std::size_t operator()(const nerim::NerimHostWorkspace::FileLifecycle& token) const noexcept;
};
