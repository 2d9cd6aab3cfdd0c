#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <core/client/nerim_client.h>
#include <core/hosts/nerim_host_profile.h>
#include <core/identity/nerim_identity.h>
#include <core/identity/nerim_keychain.h>
#include <core/identity/nerim_known_hosts.h>
#include <core/identity/uuid.h>
#include <core/platform/blocking_pool.h>
#include <core/platform/clock.h>
#include <core/streaming/terminal_attaching.h>
#include <core/text/nerim_localization.h>

namespace nerim {

class NerimHostWorkspace;
class NerimRemoteDirectoryBudget;
class NerimRemoteFileAccess;
class NerimRemoteProjectStore;
class NerimSSHClient;
struct NerimHostWorkspaceServices;

// One connected SSH client as the host workspace drives it. The SSH client library implements
// it; the workspace never sees more of it.
// Thread safety: every operation may be awaited from the main executor.
class NerimSSHConnecting {
public:
    virtual ~NerimSSHConnecting() = default;

    // Closes the channel and the client's event loop; never fails.
    virtual asio::awaitable<void> close() = 0;
    // A session channel with a pseudo-terminal of type "xterm-256color" and a shell.
    virtual asio::awaitable<std::shared_ptr<NerimTerminalAttaching>>
    openShell(std::string name, std::int32_t rows, std::int32_t columns) = 0;
    // Completes once, when the connection ends, with its cause (none after close()).
    virtual asio::awaitable<std::exception_ptr> closed() = 0;
    // The SFTP side of the client; none where the connection offers no files.
    virtual std::shared_ptr<NerimSSHClient> files() const { return nullptr; }
};

// Connects over TCP, checks the host key (trusted on first use) and authenticates.
using NerimSSHConnector = std::function<asio::awaitable<std::shared_ptr<NerimSSHConnecting>>(
    std::string host, std::uint16_t port, std::string username, NerimIdentity identity)>;

// The host's port-forwarding model as the workspace drives it.
// Owning executor: the main executor.
class NerimPortForwardingControl {
public:
    using ConnectionFailure =
        std::function<void(std::exception_ptr error, std::shared_ptr<NerimClient> client)>;

    virtual ~NerimPortForwardingControl() = default;

    // Stops every listener and takes the client (none: no connection).
    virtual void setClient(std::shared_ptr<NerimClient> client) = 0;
    // Forgets the rules the user started in this run.
    virtual void clearDesired() = 0;
    // Called when a forwarded connection through that client fails in transport.
    virtual void setOnConnectionFailure(ConnectionFailure callback) = 0;
};

// The remote text cache's part in connecting and in the file watches: it forgets what it
// loaded when the connected identity or server changed, and revalidates the paths a watch
// reports changed. Owning executor: the main executor.
class NerimRemoteTextScope {
public:
    virtual ~NerimRemoteTextScope() = default;
    virtual void updateIdentityScope(const NerimHostProfile& host, std::string authorizedKey) = 0;
    virtual void invalidatePaths(const std::vector<std::string>& paths) = 0;
    // Every held path equal to `directory` or inside it, compared by path components.
    virtual void invalidateDescendants(const std::string& directory) = 0;
    // The same for a whole batch of directories; a path inside several is marked once.
    virtual void invalidateDescendantsOfEach(const std::vector<std::string>& directories) {
        for (const auto& directory : directories) {
            invalidateDescendants(directory);
        }
    }
    // Forgets every path not in `keep`: its load stops, its state and marks go.
    virtual void discardStates(const std::set<std::string>& keep) = 0;
    // Whether the path's text has been loaded and is held.
    virtual bool holdsDocument(const std::string& path) const = 0;
};

// Makes the remote file operations of each kind of connection for a workspace. They live in
// ui/files/workspace, which sits above ui/model: nerimRemoteFileAccessMakers() there gives
// them. The workspace picks one, with its terminal operations, by its host's protocol.
// `services` are the workspace's own; the workspace outlives what is made.
struct NerimRemoteFileAccessMakers {
    using Make = std::function<std::shared_ptr<NerimRemoteFileAccess>(
        NerimHostWorkspace& workspace, const NerimHostWorkspaceServices& services)>;
    Make protocol;
    Make sftp;
};

// Everything a host workspace reaches outside itself, filled per host by the application
// model's factory (tests fill it with their own parts).
struct NerimHostWorkspaceServices {
    // The executor the workspace lives on (the GUI executor in the application).
    asio::any_io_executor mainExecutor;
    // The core executor, the continuous clock (of the snapshot deadline and of the client) and
    // the input-recovery store the protocol client runs with.
    NerimClientEnvironment clientEnvironment;
    std::shared_ptr<NerimKeychain> keychain;
    // Digests, local reads and writes of the file operations.
    std::shared_ptr<BlockingPool> blockingPool;
    std::shared_ptr<NerimKnownHosts> knownHosts;
    std::shared_ptr<const NerimLocalization> localization;
    // Makes the host's forwarding model on first use.
    std::function<std::shared_ptr<NerimPortForwardingControl>(UUID hostID)> makePortForwarding;
    std::shared_ptr<NerimRemoteTextScope> remoteTextCache;
    // The host's remote projects in the user defaults; none: they are kept for this run only.
    std::shared_ptr<NerimRemoteProjectStore> projectStore;
    // Shared by every file browser of the host; none: the workspace makes one with its first
    // browser.
    std::shared_ptr<NerimRemoteDirectoryBudget> remoteDirectoryBudget;
    // Scroll positions reported by the text viewer are written at most this often.
    std::chrono::milliseconds remoteProjectSaveInterval{500};
    NerimSSHConnector sshConnector;
    // Records a key unlocked for this host (key id, authorized-key text).
    std::function<void(UUID keyID, std::string authorizedKey)> identityUnlocked;
    // Needed by every workspace whose file operations are called; the ui/model tests, which
    // call none, leave it unset.
    NerimRemoteFileAccessMakers fileAccess;
};

} // namespace nerim
