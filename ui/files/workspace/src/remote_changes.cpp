/*
 * Creates, removes and renames remote entries over either kind of connection. The Nerim side
 * passes changeTree a request and a check: the request may be resent after a reconnect, and if the
 * server then refuses it, the check looks the paths up to see whether the change is already there.
 * The SFTP side gets a client and sends its request once, with no such check.
 */
#include <core/ssh/nerim_ssh_client.h>

#include "file_requests.h"
#include "nerim_protocol_file_access.h"
#include "nerim_sftp_file_access.h"

namespace nerim {

namespace {

// What the tree shows at a path, links not followed; none when the server says "not_found".
asio::awaitable<std::optional<NerimRemoteFile>> lookUp(NerimHostWorkspace& workspace,
                                                       std::string path) {
    auto send = [path](std::shared_ptr<NerimClient> client) {
        // As links are not followed, a link whose target is gone still counts as present.
        return client->statFile(path, false);
    };
    std::exception_ptr failure;
    try {
        co_return co_await runFileRequest<NerimRemoteFile>(workspace, send);
    } catch (...) {
        failure = std::current_exception();
    }
    if (isServerError(failure, "not_found")) {
        co_return std::nullopt;
    }
    std::rethrow_exception(failure);
}

// A change whose first attempt took effect before the connection dropped is refused when it is
// resent; when the tree already shows the change, that refusal is its success.
template <class Send, class Done>
asio::awaitable<void> changeTree(NerimHostWorkspace& workspace, Send send, Done alreadyDone) {
    NerimHostWorkspace::FileRequestAttempts attempts;
    std::exception_ptr refusal;
    try {
        co_await runFileOperation(workspace, send, &attempts);
        co_return;
    } catch (const NerimProtocolError& error) {
        // After a single send, a refusal is the real answer, such as creating a directory that
        // already existed. Only a server refusal after two or more sends leaves it open whether an
        // earlier one took effect.
        if (attempts.sent < 2 || error.kind() != NerimProtocolError::Kind::server) {
            throw;
        }
        // Saved because co_await is not allowed inside a handler.
        refusal = std::current_exception();
    }
    // If the check itself throws, that failure reaches the caller in place of the refusal.
    const bool done = co_await alreadyDone();
    if (!done) {
        std::rethrow_exception(refusal);
    }
}

} // namespace

asio::awaitable<void> NerimProtocolFileAccess::createDirectory(std::string path) {
    auto& workspace = workspace_;
    auto send = [path](std::shared_ptr<NerimClient> client) { return client->makeDirectory(path); };
    // The captures live in the closure, not in the coroutine's frame, so the closure must outlast
    // the await; changeTree keeps its copy as a parameter. A file at this path does not count as
    // the created directory.
    auto exists = [&workspace, path]() -> asio::awaitable<bool> {
        auto found = co_await lookUp(workspace, path);
        co_return found && found->kind == NerimRemoteFileKind::directory;
    };
    co_await changeTree(workspace, send, exists);
}

asio::awaitable<void> NerimSFTPFileAccess::createDirectory(std::string path) {
    auto files = co_await acquireClient();
    co_await files->makeDirectory(path);
}

asio::awaitable<void> NerimProtocolFileAccess::remove(NerimRemoteFile entry) {
    auto& workspace = workspace_;
    auto path = entry.path;
    auto send = [path](std::shared_ptr<NerimClient> client) { return client->removeFile(path); };
    auto gone = [&workspace, path]() -> asio::awaitable<bool> {
        auto found = co_await lookUp(workspace, path);
        co_return !found.has_value();
    };
    co_await changeTree(workspace, send, gone);
}

asio::awaitable<void> NerimSFTPFileAccess::remove(NerimRemoteFile entry) {
    auto files = co_await acquireClient();
    // SFTP removes files and directories with different requests, so the entry's kind must be
    // right.
    const auto item = entry.kind == NerimRemoteFileKind::directory ? NerimSFTPRemovedItem::directory
                                                                   : NerimSFTPRemovedItem::file;
    co_await files->remove(entry.path, item);
}

asio::awaitable<void> NerimProtocolFileAccess::rename(NerimRemoteFile entry,
                                                      std::string destination) {
    auto& workspace = workspace_;
    auto source = entry.path;
    auto send = [source, destination](std::shared_ptr<NerimClient> client) {
        return client->renameFile(source, destination, false);
    };
    auto moved = [&workspace, source, destination]() -> asio::awaitable<bool> {
        auto before = co_await lookUp(workspace, source);
        // A destination that exists proves nothing while the source is still there, since it may
        // be what caused the refusal. The move counts as done only with the source gone and the
        // destination present.
        if (before) {
            co_return false;
        }
        auto after = co_await lookUp(workspace, destination);
        co_return after.has_value();
    };
    co_await changeTree(workspace, send, moved);
}

asio::awaitable<void> NerimSFTPFileAccess::rename(NerimRemoteFile entry, std::string destination) {
    auto files = co_await acquireClient();
    co_await files->rename(entry.path, destination);
}

} // namespace nerim
