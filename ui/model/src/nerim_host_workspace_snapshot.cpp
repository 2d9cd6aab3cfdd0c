/*
 * Asks a connected client which terminals the server has and packs the answer into one snapshot,
 * which the reconnect loop and the reload apply to the workspace. A server that supports session
 * objects is asked for the terminals of its default workspace, another one for its plain list. The
 * deadline variant races this load against a timer that disconnects the client, then settles on a
 * snapshot, a cancellation, a timeout or the original error.
 */
#include <core/platform/deadline.h>
#include <protocol/nerim_protocol_error.h>
#include <ui/model/nerim_host_workspace.h>
#include <ui/model/nerim_timed_out_error.h>

#include "finish_regardless.h"

namespace nerim {

asio::awaitable<NerimHostWorkspace::ServerSessionSnapshot>
NerimHostWorkspace::loadServerSessionSnapshot(std::shared_ptr<NerimClient> client) {
    const auto negotiated = co_await client->negotiatedProtocol();
    ServerSessionSnapshot snapshot;
    snapshot.usesObjects = negotiated && negotiated->supports("session.objects", 1);
    if (!snapshot.usesObjects) {
        snapshot.visibleTerminals = co_await client->list();
        snapshot.allTerminals = snapshot.visibleTerminals;
        co_return snapshot;
    }
    const auto workspaces = co_await client->listWorkspaces();
    if (workspaces.empty()) {
        throw NerimProtocolError::unexpectedMessage("server returned no Workspace");
    }
    const NerimServerWorkspaceSummary* chosen = nullptr;
    for (const auto& workspace : workspaces) {
        if (workspace.isDefault) {
            chosen = &workspace;
            break;
        }
    }
    // Both refusals are protocol errors, so the reconnect loop fails the workspace on them instead
    // of retrying.
    if (!chosen) {
        throw NerimProtocolError::unexpectedMessage("server returned no default Workspace");
    }
    const std::string workspaceID = chosen->id;
    snapshot.visibleTerminals = co_await client->listTerminals(workspaceID, false);
    snapshot.allTerminals = snapshot.visibleTerminals;
    snapshot.defaultWorkspaceID = workspaceID;
    co_return snapshot;
}

asio::awaitable<NerimHostWorkspace::ServerSessionSnapshot>
NerimHostWorkspace::loadServerSessionSnapshotWithinDeadline(
    std::shared_ptr<NerimClient> client) const {
    return withinDeadline(std::move(client), services_.clientEnvironment.clock,
                          services_.localization, services_.mainExecutor);
}

asio::awaitable<NerimHostWorkspace::ServerSessionSnapshot> NerimHostWorkspace::withinDeadline(
    std::shared_ptr<NerimClient> client, const ContinuousClock* clock,
    std::shared_ptr<const NerimLocalization> localization, asio::any_io_executor executor) {
    // One instant for the sleeping child and for the mapping of the race's error.
    const auto deadline = clock->now() + snapshotDeadline;
    auto load = [client] { return loadServerSessionSnapshot(client); };
    auto atDeadline = [client, executor] { return disconnectRegardless(executor, client); };

    std::optional<ServerSessionSnapshot> snapshot;
    std::exception_ptr failure;
    try {
        auto race = withDeadline(*clock, deadline, std::move(load), std::move(atDeadline));
        snapshot = co_await std::move(race);
    } catch (...) {
        failure = std::current_exception();
    }

    // Checked even when the snapshot arrived: a cancelled caller still gets it, but the client is
    // disconnected.
    const bool cancelled = co_await isTaskCancelled();
    if (cancelled) {
        // A task of its own: the cancelled caller must not wait for it.
        auto disconnecting = [client] { return client->disconnect(); };
        Task<void>::spawn(executor, std::move(disconnecting));
    }
    if (snapshot) {
        co_return std::move(*snapshot);
    }
    if (cancelled) {
        throw CancellationError();
    }
    // Disconnecting at the deadline makes the load fail with some connection error, so the clock
    // decides what is reported. If the limit were 10 seconds, a failure after 3 would be rethrown
    // as it is and one after 10 would become a timeout.
    if (clock->now() >= deadline) {
        throw NerimTimedOutError(*localization);
    }
    std::rethrow_exception(failure);
}

} // namespace nerim
