#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <asio/awaitable.hpp>

#include <core/identity/nerim_identity.h>
#include <core/ssh/nerim_ssh_environment.h>
#include <core/ssh/nerim_ssh_error.h>
#include <core/ssh/nerim_ssh_terminal_attachment.h>

namespace nerim {

namespace detail {
class SSHConnection;
}

// One live, authenticated SSH connection. Each client owns one thread that runs the connection
// and all its channels. Releasing a client does not close it: the owner calls close().
// Thread safety: immutable after connect; its operations may be awaited from any task at once.
class NerimSSHClient {
    struct Private {};

public:
    // Connects over TCP, checks the server's host key against the one trusted for host:port
    // (stored on first contact), and authenticates `username` with the identity's key, offered
    // once. Throws the key preparation's errors, NerimSSHTransportError, NerimSSHError
    // (hostKeyChanged, authenticationClosed, connectionClosed, timedOut) and NerimSSHLibraryError.
    static asio::awaitable<std::shared_ptr<NerimSSHClient>>
    connect(std::string host, std::uint16_t port, std::string username, NerimIdentity identity,
            NerimSSHEnvironment environment);

    // A session channel with a pseudo-terminal of type "xterm-256color" at the given size and
    // a shell on it. Each of the three requests has its own time limit (NerimSSHError::timedOut,
    // the channel closed); a refused request throws NerimSSHLibraryError.
    asio::awaitable<std::shared_ptr<NerimSSHTerminalAttachment>>
    openShell(std::string name, std::uint32_t rows, std::uint32_t columns);

    // Closes the connection and waits until its thread has let go of everything; never throws.
    // The client must not be used afterwards.
    asio::awaitable<void> close();

    // Completes once the connection is lost, with the cause: connectionClosed (the peer went) or
    // timedOut (nothing heard for too long). Throws CancellationError when the owner closed it.
    asio::awaitable<NerimSSHError> closed() const;

    // host + ":" + port, the key of the trusted host key.
    const std::string& endpoint() const;

    NerimSSHClient(Private, std::shared_ptr<detail::SSHConnection> connection,
                   asio::any_io_executor coreExecutor);
    ~NerimSSHClient();

private:
    std::shared_ptr<detail::SSHConnection> connection_;
    asio::any_io_executor coreExecutor_;
};

} // namespace nerim
