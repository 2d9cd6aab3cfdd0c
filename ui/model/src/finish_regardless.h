#pragma once

#include <memory>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <core/client/nerim_client.h>
#include <core/platform/task.h>
#include <core/streaming/terminal_attaching.h>
#include <ui/model/nerim_host_workspace_services.h>

namespace nerim {

// Teardown (detach, cancel, disconnect, close) as a task of its own that is waited for, so that
// it runs to its end even when the awaiting task has been cancelled. None of these throws.
template <class F>
asio::awaitable<void> finishRegardless(const asio::any_io_executor& executor, F operation) {
    return Task<void>::spawn(executor, std::move(operation)).join();
}

inline asio::awaitable<void> disconnectRegardless(const asio::any_io_executor& executor,
                                                  std::shared_ptr<NerimClient> client) {
    return finishRegardless(executor, [client] { return client->disconnect(); });
}

inline asio::awaitable<void> closeRegardless(const asio::any_io_executor& executor,
                                             std::shared_ptr<NerimSSHConnecting> client) {
    return finishRegardless(executor, [client] { return client->close(); });
}

// Disconnects the protocol client, then closes the SSH client; either may be absent.
inline asio::awaitable<void> closeConnectionsRegardless(const asio::any_io_executor& executor,
                                                        std::shared_ptr<NerimClient> client,
                                                        std::shared_ptr<NerimSSHConnecting> ssh) {
    if (client) {
        co_await disconnectRegardless(executor, std::move(client));
    }
    if (ssh) {
        co_await closeRegardless(executor, std::move(ssh));
    }
}

inline asio::awaitable<void> detachRegardless(const asio::any_io_executor& executor,
                                              std::shared_ptr<NerimTerminalAttaching> attachment) {
    return finishRegardless(executor, [attachment] { return attachment->detach(); });
}

inline asio::awaitable<void> cancelRegardless(const asio::any_io_executor& executor,
                                              std::shared_ptr<NerimTerminalAttaching> attachment) {
    return finishRegardless(executor, [attachment] { return attachment->cancel(); });
}

} // namespace nerim
