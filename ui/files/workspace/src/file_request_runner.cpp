/*
 * Runs a file request on the workspace's current client and sends it again when the transport
 * fails. Each round waits for a connection, sends, then sorts the outcome: success and protocol
 * errors end the loop once the client is confirmed as current, cancellation or a connection
 * generation that is gone ends it with CancellationError, and other failures pass through
 * recoverFromFileFailure before the next round.
 */
#include <core/platform/cancellation.h>
#include <protocol/nerim_protocol_error.h>

#include "file_requests.h"

namespace nerim {

bool isServerError(const std::exception_ptr& error, std::string_view code) {
    try {
        std::rethrow_exception(error);
    } catch (const NerimProtocolError& refusal) {
        return refusal.kind() == NerimProtocolError::Kind::server && refusal.code() == code;
    } catch (...) {
        return false;
    }
}

asio::awaitable<void> NerimHostWorkspace::performFileRequest(FileRequest request,
                                                             FileRequestAttempts* attempts) {
    // Keeps the workspace alive while the coroutine is suspended.
    auto self = shared_from_this();
    const auto generation = self->connectionGeneration_;
    std::size_t transportFailures = 0;
    for (;;) {
        co_await self->awaitFileConnection(generation);
        auto client = self->client_.client;
        if (attempts) {
            // Counted before sending, so a failed attempt counts too.
            ++attempts->sent;
        }
        std::exception_ptr failure;
        try {
            co_await request(client);
        } catch (...) {
            // Only stored here, because co_await is not allowed inside a catch block.
            failure = mapCancellation(std::current_exception());
        }
        if (!failure) {
            // A result counts only on the connection that carried it.
            co_await self->requireCurrentClient(client, generation);
            co_return;
        }
        const bool cancelled = co_await isTaskCancelled();
        if (cancelled || self->fileConnectionGone(generation) || isCancellation(failure)) {
            throw CancellationError();
        }
        if (isNerimProtocolError(failure)) {
            co_await self->requireCurrentClient(client, generation);
            std::rethrow_exception(failure);
        }
        // With the client replaced or gone and no reconnection running, there is nothing to wait
        // for.
        const bool carriedByCurrent = self->client_.client && self->client_.client == client;
        if (!carriedByCurrent && !self->reconnectTask_) {
            throw CancellationError();
        }
        // A request that fails on every fresh connection would otherwise drop the host's
        // connection and its terminals without end.
        if (++transportFailures >= fileRequestTransportFailureLimit) {
            std::rethrow_exception(failure);
        }
        co_await self->recoverFromFileFailure(failure, client, generation);
    }
}

asio::awaitable<void>
NerimHostWorkspace::recoverFromFileFailure(std::exception_ptr error,
                                           std::shared_ptr<NerimClient> client,
                                           NerimConnectionGeneration generation) {
    auto self = shared_from_this();
    const bool cancelled = co_await isTaskCancelled();
    if (cancelled || self->fileConnectionGone(generation)) {
        throw CancellationError();
    }
    if (client) {
        self->handleConnectionLoss(error, client);
    }
    if (self->reconnectTask_) {
        // A copy, since the member may change while this coroutine waits.
        auto task = self->reconnectTask_;
        co_await task.join();
    }
    // Asked again because the wait may have outlasted the task or the connection generation.
    const bool cancelledWaiting = co_await isTaskCancelled();
    if (cancelledWaiting || self->fileConnectionGone(generation)) {
        throw CancellationError();
    }
    // Reconnecting brought no client, so the caller gets the request's original failure.
    if (!self->client_.client) {
        std::rethrow_exception(error);
    }
}

} // namespace nerim
