#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include <core/client/nerim_remote_file_records.h>
#include <core/identity/nerim_identity.h>
#include <core/platform/blocking_pool.h>
#include <core/ssh/nerim_ssh_environment.h>
#include <core/ssh/nerim_ssh_error.h>
#include <core/ssh/nerim_ssh_terminal_attachment.h>

namespace nerim {

namespace detail {
class SSHConnection;
}

// Bytes done and bytes expected of a transfer. Called on the transfer's strand, in offset order
// and never waited for: it must return at once (a handler that touches main-thread state posts
// there).
using NerimSFTPProgress = std::function<void(std::uint64_t done, std::uint64_t total)>;

enum class NerimSFTPRemovedItem { file, directory };
enum class NerimSFTPUploadMode {
    keepExisting,    // an existing destination fails the upload before anything is written
    replaceExisting, // an existing destination is replaced once the whole file is written
};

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

    // SFTP version 3 file operations. Each runs on a session channel of its own with the
    // "sftp" subsystem and closes it before it returns; any number may run at once. They throw
    // NerimSFTPError, the connection's errors (NerimSSHError::timedOut when a server leaves a
    // request unanswered for too long), local std::filesystem::filesystem_error, and
    // CancellationError when the calling task is cancelled between two blocks of a transfer.
    // Paths and names are the server's bytes, never decoded or joined.

    // The entries of a directory in the server's order, without "." and "..": path and nameBytes
    // are both the bare name. A server that never ends a listing is read only until more than
    // `entryLimit` entries have come: the result then holds more than that, which the caller
    // refuses.
    asio::awaitable<std::vector<NerimRemoteFile>> listDirectory(std::string path,
                                                                std::size_t entryLimit);
    // What a path names, symbolic links followed; nameBytes is the part after the last "/".
    asio::awaitable<NerimRemoteFile> stat(std::string path);
    asio::awaitable<void> makeDirectory(std::string path);
    asio::awaitable<void> remove(std::string path, NerimSFTPRemovedItem item);
    asio::awaitable<void> rename(std::string oldPath, std::string newPath);
    // Writes the local file into a hidden sibling of `remotePath` and renames it into place, so
    // a failed upload leaves the destination as it was. keepExisting fails with a file-exists
    // filesystem_error when the destination exists. Local reads run on `pool`.
    asio::awaitable<void> upload(BlockingPool& pool, std::filesystem::path localFile,
                                 std::string remotePath, NerimSFTPUploadMode mode,
                                 NerimSFTPProgress progress);
    // Reads the remote file, up to its size when opened (`expectedSize` when the server tells
    // none), into the local file, created or truncated. A failed download leaves the bytes
    // written so far. Local writes run on `pool`.
    asio::awaitable<void> download(BlockingPool& pool, std::string remotePath,
                                   std::uint64_t expectedSize, std::filesystem::path localFile,
                                   NerimSFTPProgress progress);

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
