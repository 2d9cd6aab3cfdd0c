#include <core/ssh/nerim_ssh_client.h>
#include <ui/files/model/remote_byte_paths.h>

#include "file_requests.h"

namespace nerim {

namespace {

// What the tree shows at a path, links not followed; none when the server says "not_found".
asio::awaitable<std::optional<NerimRemoteFile>> lookUp(NerimHostWorkspace& workspace,
                                                       std::string path) {
    auto send = [path](std::shared_ptr<NerimClient> client) {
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
        if (attempts.sent < 2 || error.kind() != NerimProtocolError::Kind::server) {
            throw;
        }
        refusal = std::current_exception();
    }
    const bool done = co_await alreadyDone();
    if (!done) {
        std::rethrow_exception(refusal);
    }
}

} // namespace

asio::awaitable<void> NerimHostWorkspace::createRemoteDirectory(std::string directory,
                                                                std::string name) {
    auto self = shared_from_this();
    auto path = appendingRemotePathComponent(directory, name);
    if (self->isSSH()) {
        auto files = co_await self->acquireSFTPClient();
        co_await files->makeDirectory(path);
        co_return;
    }
    auto send = [path](std::shared_ptr<NerimClient> client) { return client->makeDirectory(path); };
    auto exists = [self, path]() -> asio::awaitable<bool> {
        auto found = co_await lookUp(*self, path);
        co_return found && found->kind == NerimRemoteFileKind::directory;
    };
    co_await changeTree(*self, send, exists);
}

asio::awaitable<void> NerimHostWorkspace::removeRemoteItem(NerimRemoteFile entry) {
    auto self = shared_from_this();
    if (self->isSSH()) {
        auto files = co_await self->acquireSFTPClient();
        const auto item = entry.kind == NerimRemoteFileKind::directory
                              ? NerimSFTPRemovedItem::directory
                              : NerimSFTPRemovedItem::file;
        co_await files->remove(entry.path, item);
        co_return;
    }
    auto path = entry.path;
    auto send = [path](std::shared_ptr<NerimClient> client) { return client->removeFile(path); };
    auto gone = [self, path]() -> asio::awaitable<bool> {
        auto found = co_await lookUp(*self, path);
        co_return !found.has_value();
    };
    co_await changeTree(*self, send, gone);
}

asio::awaitable<void> NerimHostWorkspace::renameRemoteItem(NerimRemoteFile entry,
                                                           std::string directory,
                                                           std::string newName) {
    auto self = shared_from_this();
    auto destination = appendingRemotePathComponent(directory, newName);
    if (self->isSSH()) {
        auto files = co_await self->acquireSFTPClient();
        co_await files->rename(entry.path, destination);
        co_return;
    }
    auto source = entry.path;
    auto send = [source, destination](std::shared_ptr<NerimClient> client) {
        return client->renameFile(source, destination, false);
    };
    auto moved = [self, source, destination]() -> asio::awaitable<bool> {
        auto before = co_await lookUp(*self, source);
        if (before) {
            co_return false;
        }
        auto after = co_await lookUp(*self, destination);
        co_return after.has_value();
    };
    co_await changeTree(*self, send, moved);
}

} // namespace nerim
