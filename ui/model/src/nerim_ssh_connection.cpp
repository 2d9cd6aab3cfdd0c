/*
 * Adapts an SSH client to the connection interface the workspace uses. The connector made at the
 * end binds an environment and, for each call, connects a client and wraps it; the wrapper then
 * forwards opening shells, waiting for the end and closing.
 */
#include <algorithm>

#include <core/platform/cancellation.h>
#include <ui/model/nerim_ssh_connection.h>

namespace nerim {

namespace {

// Clamps before the cast, since -1 would otherwise turn into 4294967295 rows or columns.
std::uint32_t nonNegative(std::int32_t value) {
    return static_cast<std::uint32_t>(std::max<std::int32_t>(value, 0));
}

asio::awaitable<std::shared_ptr<NerimSSHConnecting>>
connectSSH(std::string host, std::uint16_t port, std::string username, NerimIdentity identity,
           NerimSSHEnvironment environment) {
    auto client = co_await NerimSSHClient::connect(std::move(host), port, std::move(username),
                                                   std::move(identity), std::move(environment));
    co_return std::make_shared<NerimSSHConnection>(std::move(client));
}

} // namespace

asio::awaitable<void> NerimSSHConnection::close() {
    return client_->close();
}

asio::awaitable<std::shared_ptr<NerimTerminalAttaching>>
NerimSSHConnection::openShell(std::string name, std::int32_t rows, std::int32_t columns) {
    // The coroutine keeps its own copy of the client, so it does not read this object again after
    // suspending.
    auto client = client_;
    co_return co_await client->openShell(std::move(name), nonNegative(rows), nonNegative(columns));
}

// Yields the reason the connection ended as an exception pointer, or null when the wait ends in
// cancellation. Other exceptions pass through to the caller.
asio::awaitable<std::exception_ptr> NerimSSHConnection::closed() {
    auto client = client_;
    std::exception_ptr cause;
    try {
        cause = std::make_exception_ptr(co_await client->closed());
    } catch (const CancellationError&) {
        // Closed by its owner: no cause.
    }
    co_return cause;
}

NerimSSHConnector makeSSHConnector(NerimSSHEnvironment environment) {
    // The environment is copied into each call, so one connector can be used repeatedly.
    return [environment](std::string host, std::uint16_t port, std::string username,
                         NerimIdentity identity) {
        return connectSSH(std::move(host), port, std::move(username), std::move(identity),
                          environment);
    };
}

} // namespace nerim
