#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include <core/client/nerim_client.h>
#include <core/identity/nerim_identity.h>
#include <core/platform/task.h>
#include <core/streaming/nerim_terminal_attacher.h>
#include <ui/model/nerim_host_workspace_services.h>

namespace nerim {

// The connection a host workspace holds: the protocol client with the streaming side made for
// it, or the SSH client (a workspace only ever installs the kind of its host's protocol), each
// with the serial number it was installed under; the task that watches the protocol client's
// end; and the identity unlocked for the host. The workspace's connect, reconnect and loss
// handling install and take the clients; its terminal and file parts read them and ask whether
// the client they used is still the one installed.
// Owning executor: the workspace's main executor.
class NerimHostConnection {
public:
    struct Protocol {
        std::shared_ptr<NerimClient> client;
        std::shared_ptr<NerimTerminalAttacher> attacher;
        std::uint64_t serial = 0;
    };
    struct SSH {
        std::shared_ptr<NerimSSHConnecting> client;
        std::uint64_t serial = 0;
    };

    NerimHostConnection() = default;
    // Cancels the watch of the protocol client.
    ~NerimHostConnection() { watch_.cancel(); }
    NerimHostConnection(const NerimHostConnection&) = delete;
    NerimHostConnection& operator=(const NerimHostConnection&) = delete;

    const Protocol& protocol() const { return protocol_; }
    const std::shared_ptr<NerimClient>& client() const { return protocol_.client; }
    const std::shared_ptr<NerimTerminalAttacher>& attacher() const { return protocol_.attacher; }
    const SSH& ssh() const { return ssh_; }
    const std::shared_ptr<NerimSSHConnecting>& sshClient() const { return ssh_.client; }
    // A protocol client or an SSH client is installed.
    bool installed() const { return protocol_.client || ssh_.client; }
    // `client` is the installed protocol client (none never is).
    bool carries(const std::shared_ptr<NerimClient>& client) const {
        return protocol_.client && protocol_.client == client;
    }

    // Installs the protocol client under a new serial number; an earlier watch is cancelled.
    void install(Protocol connection) {
        std::exchange(watch_, {}).cancel();
        connection.serial = ++lastSerial_;
        protocol_ = std::move(connection);
    }
    // The watch of the installed protocol client's end, cancelled when it is taken or replaced.
    void setWatch(Task<void> watch) { watch_ = std::move(watch); }
    // Takes the protocol client (none left) and cancels its watch.
    Protocol take() {
        std::exchange(watch_, {}).cancel();
        return std::exchange(protocol_, {});
    }
    void installSSH(std::shared_ptr<NerimSSHConnecting> client) {
        ssh_ = {std::move(client), ++lastSerial_};
    }
    SSH takeSSH() { return std::exchange(ssh_, {}); }

    const std::optional<NerimIdentity>& identity() const { return identity_; }
    void setIdentity(std::optional<NerimIdentity> identity) { identity_ = std::move(identity); }

private:
    Protocol protocol_;
    SSH ssh_;
    std::uint64_t lastSerial_ = 0;
    Task<void> watch_;
    std::optional<NerimIdentity> identity_;
};

} // namespace nerim
