#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include <core/client/nerim_client.h>
#include <core/hosts/nerim_host_profile.h>
#include <core/hosts/nerim_host_status.h>
#include <core/identity/nerim_host_trust_request.h>
#include <core/identity/nerim_identity.h>
#include <core/identity/uuid.h>
#include <core/platform/generation.h>
#include <core/platform/task.h>
#include <core/streaming/nerim_terminal_attacher.h>
#include <ui/files/model/nerim_remote_project_state.h>
#include <ui/model/coalesced_write.h>
#include <ui/model/nerim_host_connection.h>
#include <ui/model/nerim_host_workspace_services.h>
#include <ui/model/nerim_observers.h>
#include <ui/model/nerim_shell_session.h>

namespace nerim {

class NerimRemoteFileAccess;
class NerimRemoteFileBrowserModel;

struct NerimConnectionGenerationTag {};
struct NerimReconnectGenerationTag {};
using NerimConnectionGeneration = Generation<NerimConnectionGenerationTag>;
using NerimReconnectGeneration = Generation<NerimReconnectGenerationTag>;

// The counters a new host workspace starts from (0 in the application).
struct NerimHostWorkspaceGenerations {
    std::uint64_t connection = 0;
    std::uint64_t reconnect = 0;
};

// The model of one host profile while the application runs: its connection (a protocol client or
// an SSH client), the identity unlocked for it, the connect task, the server's terminal list, the
// open terminal tabs and the remote files (over the protocol client or SFTP, by the host's
// protocol). It holds them as parts: the connection (NerimHostConnection), and the terminal and
// the file operations of its host's protocol, picked together when it is made; its own
// operations, below, are the face the views call. The connection and terminal operations keep
// their failures from their callers: they show in `status` and `errorMessage`. openTerminal, the
// file operations and the helpers documented so throw them to the caller; the file watches end by
// returning.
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
    // Writes a scroll position that still waits for its save.
    ~NerimHostWorkspace();
    NerimHostWorkspace(const NerimHostWorkspace&) = delete;
    NerimHostWorkspace& operator=(const NerimHostWorkspace&) = delete;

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
    const std::optional<std::string>& readOnlyInputWarning() const { return readOnlyInputWarning_; }
    // The host screens clear the texts once they have shown them.
    void clearErrorMessage() { setErrorMessage(std::nullopt); }
    void clearReadOnlyInputWarning() { setReadOnlyInputWarning(std::nullopt); }

    // Unpublished state.
    const std::shared_ptr<NerimClient>& client() const { return connection_.client(); }
    const std::shared_ptr<NerimTerminalAttacher>& attacher() const {
        return connection_.attacher();
    }
    const std::shared_ptr<NerimSSHConnecting>& sshClient() const { return connection_.sshClient(); }
    const std::optional<NerimIdentity>& unlockedIdentity() const { return connection_.identity(); }
    const std::optional<std::string>& defaultServerWorkspaceID() const {
        return defaultServerWorkspaceID_;
    }
    NerimConnectionGeneration connectionGeneration() const { return connectionGeneration_; }
    NerimReconnectGeneration reconnectGeneration() const { return reconnectGeneration_; }
    bool hasConnectionTask() const { return static_cast<bool>(connectionTask_); }
    bool hasReconnectTask() const { return static_cast<bool>(reconnectTask_); }
    bool portProbeInFlight() const { return portProbeInFlight_; }
    // Whether an attach of the terminal is in flight (and still wanted).
    bool isOpeningTerminal(const std::string& terminalID) const;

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

    // --- Connection loss and reconnection ---
    static constexpr std::chrono::milliseconds firstReconnectWait{250};
    static constexpr std::chrono::seconds longestReconnectWait{5};
    // The wait after failed attempt `attempt` (1-based): 0.25 s doubled per attempt, at most 5 s.
    static std::chrono::nanoseconds reconnectWait(std::int64_t attempt);

    // The user's reconnect; returns when the reconnect it started has ended.
    asio::awaitable<void> recoverConnection();
    // Reports that `client` failed with `error`; ignored unless it is the current client of a
    // connected workspace. Callers inside a cancelled task do not report.
    void handleConnectionLoss(std::exception_ptr error, std::shared_ptr<NerimClient> client);
    // The forwarding model's connection-failure callback: one list request probes the client.
    void probeConnectionAfterForwardFailure(std::exception_ptr error,
                                            std::shared_ptr<NerimClient> client);
    // The gate of remote-file work: waits for a running reconnect, then returns with a client
    // or throws (CancellationError when the connection it belongs to is gone).
    asio::awaitable<void> awaitFileConnection(NerimConnectionGeneration generation);

    // --- Remote files (defined in ui/files/workspace) ---
    // Each operation throws its failure: the server's refusal, the transport's or the local
    // file's error, and CancellationError when the connection it belongs to went away.
    // One Nerim file request, sent through the client it is given; it leaves its result in
    // the caller's frame.
    using FileRequest = std::function<asio::awaitable<void>(std::shared_ptr<NerimClient>)>;
    // How often the runner sent a request (more than once: a resend after a reconnect).
    struct FileRequestAttempts {
        std::size_t sent = 0;
    };
    // After this many transport failures of one request in a row the runner gives up.
    static constexpr std::size_t fileRequestTransportFailureLimit = 3;
    using TransferProgress = std::function<void(std::uint64_t completed, std::uint64_t total)>;

    // The recovering runner of every Nerim file request: resends after the reconnect a
    // transport failure leads to; stale outcomes end in CancellationError.
    asio::awaitable<void> performFileRequest(FileRequest request,
                                             FileRequestAttempts* attempts = nullptr);
    // Returns when the caller should try again on the connection now current; else throws.
    asio::awaitable<void> recoverFromFileFailure(std::exception_ptr error,
                                                 std::shared_ptr<NerimClient> client,
                                                 NerimConnectionGeneration generation);
    asio::awaitable<NerimClient::FileListPage>
    listRemoteDirectoryPage(std::string path, std::string cursor, std::uint32_t limit);
    asio::awaitable<std::vector<NerimRemoteFile>> listRemoteDirectory(std::string path);
    asio::awaitable<NerimRemoteFile> statRemoteFile(std::string path);
    // None for SSH hosts and for a directory outside any repository.
    asio::awaitable<std::optional<NerimGitRepositoryStatus>> remoteGitStatus(std::string path);
    asio::awaitable<void> createRemoteDirectory(std::string directory, std::string name);
    asio::awaitable<void> removeRemoteItem(NerimRemoteFile entry);
    asio::awaitable<void> renameRemoteItem(NerimRemoteFile entry, std::string directory,
                                           std::string newName);
    asio::awaitable<void> uploadFile(std::filesystem::path localFile, std::string directory,
                                     bool overwrite, TransferProgress progress);
    asio::awaitable<NerimDownloadDescriptor> beginRemoteDownload(std::string path);
    asio::awaitable<void> downloadDescribedFile(NerimDownloadDescriptor descriptor,
                                                std::filesystem::path destination, bool replacing,
                                                TransferProgress progress = {});
    asio::awaitable<void> downloadRemoteFile(NerimRemoteFile file,
                                             std::filesystem::path destination, bool replacing);
    asio::awaitable<void> downloadRemoteFileReportingProgress(NerimRemoteFile file,
                                                              std::filesystem::path destination,
                                                              bool replacing,
                                                              TransferProgress progress);

    // --- Remote file watches (defined in ui/files/workspace/src/remote_watch.cpp) ---
    // Both run until the watch ends and never throw: every way they end is a return.
    using WatchStarted = std::function<asio::awaitable<void>()>;
    using WatchMessage = std::function<void(const std::string& text)>;
    using WatchChanges = std::function<asio::awaitable<void>(
        const std::vector<NerimRemoteFileChange>& changes, bool requiresRescan)>;
    // Shown through onMessage when a project watch's stream ends by itself.
    static constexpr const char* watchInterruptedNotice =
        "文件监听已断开，显示缓存内容；重新显示项目可再次检查。";
    // Normal stream ends a project watch survives; each is followed by a longer wait.
    static constexpr int projectWatchRetries = 2;
    static constexpr std::chrono::milliseconds projectWatchRetryStep{250};
    // The recursive watch of a project's root. It marks the text cache before each callback
    // and awaits the callback before it reads the next batch.
    asio::awaitable<void> watchRemoteProject(std::string rootPath, WatchStarted onStarted,
                                             WatchMessage onMessage, WatchChanges onChanges);
    // The watch of the open files, on servers that watch but not recursively: it only marks
    // the text cache. A stream that ends by itself is subscribed again after reconnectWait of
    // the ends in a row since the last batch.
    asio::awaitable<void> watchRemoteFiles(std::vector<std::string> paths);
    // The watches' tests after each suspension: the connection is still the one of
    // `generation` (and the task not cancelled), and `client` is still its client.
    asio::awaitable<bool> watchIsCurrent(NerimConnectionGeneration generation) const;
    asio::awaitable<bool> watchHolds(NerimConnectionGeneration generation,
                                     const std::shared_ptr<NerimClient>& client) const;
    // The clock of the watches' waits and of the coalesced refresh.
    const ContinuousClock& continuousClock() const { return *services_.clientEnvironment.clock; }

    // --- Terminals ---
    std::shared_ptr<NerimShellSession> selectedSession() const;
    // Open tabs first (with the summary they were opened with), then the server's list; no
    // hidden terminal and no id twice.
    std::vector<NerimTerminalSummary> visibleTerminals() const;
    std::shared_ptr<NerimShellSession> sessionForTerminal(const std::string& terminalID) const;
    asio::awaitable<void> selectTerminal(NerimTerminalSummary terminal);
    // Throws the attach's error, or CancellationError when the result came too late.
    asio::awaitable<void> openTerminal(NerimTerminalSummary terminal, bool takeover, bool readOnly,
                                       bool recoverInput);
    asio::awaitable<void> createTerminal();
    asio::awaitable<void> claimInput(std::shared_ptr<NerimShellSession> session);
    asio::awaitable<void> releaseInput(std::shared_ptr<NerimShellSession> session);
    asio::awaitable<void> closeSession(std::shared_ptr<NerimShellSession> session, bool hide);
    asio::awaitable<void> detachTerminal(NerimTerminalSummary terminal);
    asio::awaitable<void> renameTerminal(NerimTerminalSummary terminal, std::string name);
    asio::awaitable<void> terminateTerminal(NerimTerminalSummary terminal);
    asio::awaitable<void> reloadTerminals(std::shared_ptr<NerimClient> client,
                                          NerimConnectionGeneration generation);
    // The common error path of the terminal operations.
    asio::awaitable<void> handleTerminalError(std::exception_ptr error,
                                              NerimConnectionGeneration generation,
                                              std::shared_ptr<NerimClient> client);

    // The callbacks every session is given.
    void sessionRequestedReconnect(const std::shared_ptr<NerimShellSession>& session,
                                   std::exception_ptr error);
    void notifySessionLeaseChanged() const { observers_.willChange(); }
    void warnReadOnlyInput(const std::string& title);

    // --- Remote projects (defined in ui/model/projects) ---
    // Published. Every project of the host in the order first opened; the hidden ones were
    // closed in this run and are still saved.
    const std::vector<NerimRemoteProjectState>& remoteProjects() const { return remoteProjects_; }
    const std::set<UUID>& hiddenRemoteProjectIDs() const { return hiddenRemoteProjectIDs_; }
    const std::optional<UUID>& selectedRemoteProjectID() const { return selectedRemoteProjectID_; }
    // Unpublished: the browser of each project shown since it was last opened.
    const std::map<UUID, std::shared_ptr<NerimRemoteFileBrowserModel>>& remoteFileBrowsers() const {
        return remoteFileBrowsers_;
    }
    const std::shared_ptr<NerimRemoteDirectoryBudget>& remoteDirectoryBudget() const {
        return remoteDirectoryBudget_;
    }

    // Paths are the remote bytes, compared byte for byte. Unknown ids, paths that are not open
    // and paths outside a project's root change nothing. Each change is saved before the call
    // returns, but for scroll positions, which are saved at most every
    // services.remoteProjectSaveInterval.
    std::shared_ptr<NerimRemoteFileBrowserModel>
    fileBrowser(const NerimRemoteProjectState& project);
    bool projectHasLoadedContent(UUID projectID) const;
    UUID openRemoteProject(std::string root, std::string displayName);
    void renameRemoteProject(UUID projectID, std::string_view name);
    void closeRemoteProject(UUID projectID);
    void selectRemoteProject(std::optional<UUID> projectID);
    void deleteRemoteProject(UUID projectID);
    void openRemoteFile(UUID projectID, std::string path);
    void selectOpenFile(UUID projectID, std::optional<std::string> path);
    void updateOpenFileState(UUID projectID, const std::string& path, std::int64_t topVisibleLine);
    void closeOpenFile(UUID projectID, std::string path);
    void closeOtherOpenFiles(UUID projectID, std::string path);
    void closeOpenFilesToRight(UUID projectID, std::string path);
    // The browser's callbacks.
    void recordProjectDirectory(UUID projectID, std::string directory);
    void recordProjectExpansion(UUID projectID, const std::set<std::string>& directories);
    // Prunes the text cache to the open files of the visible projects and writes the snapshot.
    void saveRemoteWorkspace();
    // Writes a scroll position that still waits for its save (at quit).
    void flushRemoteWorkspace();

private:
    using Self = std::shared_ptr<NerimHostWorkspace>;
    using Weak = std::weak_ptr<NerimHostWorkspace>;

    using ProtocolConnection = NerimHostConnection::Protocol;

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
    void setReadOnlyInputWarning(std::optional<std::string> warning);

    // A connection-loss step: the attachments of every session, in order.
    std::vector<std::shared_ptr<NerimTerminalAttaching>> sessionAttachments() const;
    // Turns every "running" session "reconnecting" with a grey notice.
    void markSessionsReconnecting();
    // A status line into the session's bridge, when it has one fed as a byte stream.
    void writeNotice(NerimShellSession& session, const std::string& text, bool error) const;
    std::string text(std::string_view key) const;
    // An error's text for the user, in the interface language.
    std::string describe(const std::exception_ptr& error) const;
    bool hasSession(const NerimShellSession* session) const;
    void startReconnectTask(std::vector<std::shared_ptr<NerimTerminalAttaching>> attachments,
                            ProtocolConnection old);
    static asio::awaitable<void>
    reconnectTaskBody(Weak owner, std::vector<std::shared_ptr<NerimTerminalAttaching>> attachments,
                      ProtocolConnection old, NerimReconnectGeneration generation,
                      asio::any_io_executor executor);
    static asio::awaitable<void>
    closeStaleConnection(std::vector<std::shared_ptr<NerimTerminalAttaching>> attachments,
                         std::shared_ptr<NerimClient> client, asio::any_io_executor executor);
    static asio::awaitable<void> runReconnectLoop(Weak owner, NerimReconnectGeneration generation);
    static asio::awaitable<bool> isLoopCurrent(Weak owner, NerimReconnectGeneration generation);
    static asio::awaitable<void> recoverConnectionFor(Self self);
    static asio::awaitable<void> probeConnection(Weak owner, std::exception_ptr error,
                                                 std::shared_ptr<NerimClient> client);
    static asio::awaitable<void> awaitFileConnectionFor(Self self,
                                                        NerimConnectionGeneration generation);
    bool fileConnectionGone(NerimConnectionGeneration generation) const;

    // The re-attach of the sessions that wait for their terminal, on a new connection.
    struct Reattached {
        std::shared_ptr<NerimShellSession> session;
        std::shared_ptr<NerimTerminalAttachment> attachment;
    };
    struct FailedRecovery {
        std::shared_ptr<NerimShellSession> session;
        std::string message;
    };
    struct Reattachment {
        std::vector<Reattached> reattached;
        std::vector<FailedRecovery> failed;
        bool current = true; // false: the work went stale and was dropped
        // The attachments made, to cancel when the work is dropped.
        std::vector<std::shared_ptr<NerimTerminalAttaching>> attachments() const;
    };
    using CurrencyTest = std::function<asio::awaitable<bool>()>;
    // Throws the error that fails the whole attempt (any error that is no refusal).
    static asio::awaitable<Reattachment>
    reattachSessions(Weak owner, std::shared_ptr<NerimTerminalAttacher> attacher,
                     const ServerSessionSnapshot& snapshot, CurrencyTest current);
    // Installs the re-attached, fails the refused; returns what must now be cancelled.
    std::vector<std::shared_ptr<NerimTerminalAttaching>>
    commitReattachment(Reattachment outcome, bool storageUnavailable);
    static asio::awaitable<void>
    cancelEach(asio::any_io_executor executor,
               std::vector<std::shared_ptr<NerimTerminalAttaching>> attachments);
    // After a connect: brings back the sessions a failed or ended reconnect left waiting.
    static asio::awaitable<void> reattachAfterConnect(Weak owner,
                                                      NerimConnectionGeneration generation,
                                                      ProtocolConnection connection,
                                                      ServerSessionSnapshot snapshot);
    static asio::awaitable<bool> isClientCurrent(Weak owner, NerimConnectionGeneration generation,
                                                 std::shared_ptr<NerimClient> client);
    // SSH: a connection that ends by itself fails the workspace.
    // The end of the protocol connection, whatever tab is shown, is a loss of it.
    void watchClientConnection();
    static asio::awaitable<void> watchClientEnded(Weak owner, std::shared_ptr<NerimClient> client);
    void watchSSHConnection();
    static asio::awaitable<void> watchSSHClosed(Weak owner, std::shared_ptr<NerimSSHConnecting> ssh,
                                                std::uint64_t serial);

    std::shared_ptr<NerimTerminalAttaching>
    installAttachment(std::shared_ptr<NerimTerminalAttachment> attachment,
                      const std::shared_ptr<NerimShellSession>& session);
    std::shared_ptr<NerimTerminalAttaching>
    replaceSessionAttachment(std::shared_ptr<NerimTerminalAttaching> attachment,
                             NerimShellSession& session);
    void failSessionRecovery(const std::string& message, NerimShellSession& session);

    // One attach in flight.
    struct TerminalOpening {
        UUID id;
        std::shared_ptr<NerimClient> client;
        bool requested = true;
    };
    void finishTerminalOpening(const std::string& terminalID, const UUID& opening);
    std::shared_ptr<NerimShellSession>
    makeSession(NerimTerminalSummary terminal, std::shared_ptr<NerimTerminalAttaching> attachment,
                bool readOnly);
    static asio::awaitable<void> selectTerminalFor(Self self, NerimTerminalSummary terminal);
    static asio::awaitable<void> openTerminalFor(Self self, NerimTerminalSummary terminal,
                                                 bool takeover, bool readOnly, bool recoverInput);
    static asio::awaitable<void> createTerminalFor(Self self);
    static asio::awaitable<void> releaseInputFor(Self self,
                                                 std::shared_ptr<NerimShellSession> session);
    static asio::awaitable<void>
    closeSessionFor(Self self, std::shared_ptr<NerimShellSession> session, bool hide);
    static asio::awaitable<void> detachTerminalFor(Self self, NerimTerminalSummary terminal);
    static asio::awaitable<void> reloadTerminalsFor(Self self, std::shared_ptr<NerimClient> client,
                                                    NerimConnectionGeneration generation);
    static asio::awaitable<void> handleTerminalErrorFor(Self self, std::exception_ptr error,
                                                        NerimConnectionGeneration generation,
                                                        std::shared_ptr<NerimClient> client);
    // The terminal operations of the host's protocol (nerim_terminal_access.h).
    class TerminalAccess;
    class ProtocolTerminals;
    class SSHTerminals;
    // The one choice by the host's protocol, made when the workspace is made (the profile does
    // not change in its life): its terminal operations and its file operations, the latter from
    // services.fileAccess (none when that is unset).
    void pickProtocolAccess();
    // The terminal leaves the server's list, or is no longer hidden.
    void dropListedTerminal(const std::string& terminalID);
    void unhideTerminal(const std::string& terminalID);
    // The file operations of the host's protocol (defined in ui/files/workspace). A workspace
    // made without services.fileAccess has none: a file operation on it throws std::logic_error.
    NerimRemoteFileAccess& fileAccess();
    void applySnapshot(ServerSessionSnapshot snapshot);
    bool isLive() const;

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
    std::optional<std::string> readOnlyInputWarning_;

    IdentityProvider identityProvider_;
    ClientConnector clientConnector_;
    std::shared_ptr<NerimPortForwardingControl> portForwarding_;
    NerimHostConnection connection_;
    Task<void> connectionTask_;
    NerimConnectionGeneration connectionGeneration_;
    Task<void> reconnectTask_;
    NerimReconnectGeneration reconnectGeneration_;
    std::optional<std::string> defaultServerWorkspaceID_;
    std::map<std::string, TerminalOpening> openingTerminals_;
    bool portProbeInFlight_ = false;
    std::unique_ptr<TerminalAccess> terminals_;
    std::shared_ptr<NerimRemoteFileAccess> fileAccess_;

    // The first project with the id, or none.
    NerimRemoteProjectState* findRemoteProject(const UUID& projectID);
    const NerimRemoteProjectState* findRemoteProject(const UUID& projectID) const;
    void retireFileBrowser(UUID projectID);

    std::vector<NerimRemoteProjectState> remoteProjects_;
    std::set<UUID> hiddenRemoteProjectIDs_;
    std::optional<UUID> selectedRemoteProjectID_;
    std::map<UUID, std::shared_ptr<NerimRemoteFileBrowserModel>> remoteFileBrowsers_;
    std::shared_ptr<NerimRemoteDirectoryBudget> remoteDirectoryBudget_;
    CoalescedWrite remoteProjectSave_;
};

} // namespace nerim

template <>
struct std::hash<nerim::NerimHostWorkspace::FileLifecycle> {
    std::size_t operator()(const nerim::NerimHostWorkspace::FileLifecycle& token) const noexcept;
};
