#pragma once

#include <exception>
#include <memory>
#include <type_traits>

#include <asio/awaitable.hpp>

#include <core/platform/one_shot_continuation.h>

#include "sftp_session.h"
#include "ssh_connection.h"

namespace nerim::detail {

// Opens an SFTP channel and session, runs the version exchange and then `body(session)` on the
// session's strand, and closes the channel whatever the outcome: the body's result or error.
template <class R, class Body>
asio::awaitable<R> withSFTPSession(std::shared_ptr<SSHConnection> connection,
                                   asio::any_io_executor coreExecutor, Body body) {
    auto queue = SFTPPacketQueue::make();
    auto opened = OneShotContinuation<std::uint64_t>::make();
    connection->openSFTP(queue, opened);
    // The open has its own time limit; a cancelled caller is noticed by the body.
    std::function<void()> nothing;
    auto outcome = co_await opened->awaitOutcome(AwaiterCancellation::ignore, nothing);
    const auto channel = std::move(outcome).take();
    auto session = std::make_shared<SFTPSession>(coreExecutor, connection, channel, queue);
    auto operation = [session, body = std::move(body)]() mutable -> asio::awaitable<R> {
        std::exception_ptr failure;
        try {
            co_await session->initialize();
            if constexpr (std::is_void_v<R>) {
                co_await body(*session);
                co_await session->close();
                co_return;
            } else {
                auto result = co_await body(*session);
                co_await session->close();
                co_return result;
            }
        } catch (...) {
            failure = std::current_exception();
        }
        co_await session->close();
        std::rethrow_exception(failure);
    };
    co_return co_await session->run(std::move(operation));
}

} // namespace nerim::detail
