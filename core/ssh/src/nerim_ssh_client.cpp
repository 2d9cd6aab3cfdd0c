/*
 * Presents an SSH connection as coroutines: an operation makes a one-shot continuation, hands it
 * to the connection and waits for its completion. connect() builds the client only after the
 * connection reports success, and close() waits for the stop before it joins. A shell attachment
 * shares the client's connection and is tied to the channel number that openShell() received.
 */
#include <core/platform/one_shot_continuation.h>
#include <core/ssh/nerim_ssh_client.h>

#include "ssh_connection.h"
#include "ssh_private_key.h"

namespace nerim {

NerimSSHClient::NerimSSHClient(Private, std::shared_ptr<detail::SSHConnection> connection,
                               asio::any_io_executor coreExecutor)
    : connection_(std::move(connection)), coreExecutor_(std::move(coreExecutor)) {}

NerimSSHClient::~NerimSSHClient() = default;

asio::awaitable<std::shared_ptr<NerimSSHClient>>
NerimSSHClient::connect(std::string host, std::uint16_t port, std::string username,
                        NerimIdentity identity, NerimSSHEnvironment environment) {
    // The key first: a key that cannot be used fails before anything touches the network.
    auto key = detail::prepareSSHPrivateKey(identity);
    auto connected = OneShotContinuation<void>::make();
    auto connection = detail::SSHConnection::start(
        detail::SSHConnectRequest{std::move(host), port, std::move(username), std::move(key),
                                  environment.hostKeys, environment.timings},
        connected);
    // Lambdas inside a coroutine are named locals (see OneShotContinuation).
    std::weak_ptr<detail::SSHConnection> weak = connection;
    // The weak pointer keeps the callback from extending the connection's life. Nobody awaits the
    // continuation given to close(), because the join below waits for the thread.
    auto abandon = [weak] {
        if (auto abandoned = weak.lock()) {
            abandoned->close(OneShotContinuation<void>::make());
        }
    };
    std::exception_ptr failure;
    try {
        co_await connected->wait(std::move(abandon));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // The thread has let go of everything and is ending; nothing of it outlives connect.
        connection->join();
        std::rethrow_exception(failure);
    }
    co_return std::make_shared<NerimSSHClient>(Private{}, std::move(connection),
                                               environment.coreExecutor);
}

asio::awaitable<std::shared_ptr<NerimSSHTerminalAttachment>>
NerimSSHClient::openShell(std::string name, std::uint32_t rows, std::uint32_t columns) {
    auto events =
        NerimTerminalEventMailbox::make(NerimTerminalEventMailbox::Coalescing::outputs,
                                        NerimTerminalEventMailbox::attachmentMaximumCount,
                                        NerimTerminalEventMailbox::attachmentMaximumBytes);
    auto opened = OneShotContinuation<std::uint64_t>::make();
    // The mailbox goes to the connection together with the request, so the events already have a
    // place to queue before the attachment is built.
    connection_->openShell(rows, columns, events, opened);
    const std::uint64_t channel = co_await opened->wait();
    co_return std::make_shared<NerimSSHTerminalAttachment>(coreExecutor_, connection_, channel,
                                                           std::move(name), std::move(events));
}

asio::awaitable<void> NerimSSHClient::close() {
    auto stopped = OneShotContinuation<void>::make();
    connection_->close(stopped);
    std::function<void()> nothing;
    // Cancellation is ignored so that the join below is not reached before the connection has
    // reported its stop. The outcome is dropped: a failure reported here does not reach the
    // caller.
    auto outcome = co_await stopped->awaitOutcome(AwaiterCancellation::ignore, nothing);
    (void)outcome;
    connection_->join();
}

asio::awaitable<NerimSSHError> NerimSSHClient::closed() const {
    auto lost = OneShotContinuation<NerimSSHError>::make();
    // The error travels as the value of the continuation, so the loss of the connection is
    // returned to the caller and not thrown.
    connection_->whenLost(lost);
    co_return co_await lost->wait();
}

const std::string& NerimSSHClient::endpoint() const {
    return connection_->endpoint();
}

} // namespace nerim
