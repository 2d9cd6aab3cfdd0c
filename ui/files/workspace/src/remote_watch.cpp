// GCC 12 misreads the coroutine frame's own operator delete as a mismatch (see
// ui/model/src/nerim_host_workspace_connect.cpp).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <algorithm>
#include <optional>

#include <core/platform/cancellation.h>
#include <protocol/nerim_protocol_error.h>
#include <ui/model/nerim_error_text.h>

#include "nerim_protocol_file_access.h"

namespace nerim {

namespace {

// How a failed await of a watch is answered.
enum class WatchFailure { cancelled, refused, transport };

// Cancellation is tested first so that it is never answered with a message or a reconnection. A
// protocol error means the server answered and declined; whatever remains is treated as a
// connection problem that recovery may solve.
WatchFailure classify(const std::exception_ptr& error) {
    if (isCancellation(error)) {
        return WatchFailure::cancelled;
    }
    return isNerimProtocolError(error) ? WatchFailure::refused : WatchFailure::transport;
}

std::vector<std::string> changedPaths(const std::vector<NerimRemoteFileChange>& changes) {
    std::vector<std::string> paths;
    paths.reserve(changes.size());
    for (const auto& change : changes) {
        paths.push_back(change.path);
    }
    return paths;
}

// The first steps of a subscription: the connection, then the capabilities its client
// reports, or none when the workspace moved on meanwhile. `client` keeps the client asked for
// the recovery of a failure.
asio::awaitable<std::optional<NerimFileCapabilities>>
askCapabilities(NerimHostWorkspace& workspace, NerimConnectionGeneration generation,
                std::shared_ptr<NerimClient>* client) {
    // The client is read only after the connection is awaited, and stored before the request that
    // may fail. If the wait itself throws, the caller's pointer is still null when it goes to
    // recovery.
    co_await workspace.awaitFileConnection(generation);
    *client = workspace.client();
    auto capabilities = co_await (*client)->fileCapabilities();
    // The workspace may have changed its connection while the answer was on its way, and
    // capabilities of a former client must not steer the new watch.
    if (!co_await workspace.watchHolds(generation, *client)) {
        co_return std::nullopt;
    }
    co_return capabilities;
}

} // namespace

// Without a localization the key itself is returned, so a notice still has some text.
std::string NerimProtocolFileAccess::text(std::string_view key) const {
    return services_.localization ? services_.localization->text(key) : std::string(key);
}

// Watches a whole tree with one recursive subscription, and subscribes again after a stream end or
// a recovered connection failure. It returns when the generation is no longer current, the server
// lacks recursive watching, a callback throws, the server refuses, recovery fails or the stream
// has ended too often.
asio::awaitable<void> NerimProtocolFileAccess::watchProject(
    std::string rootPath, NerimHostWorkspace::WatchStarted onStarted,
    NerimHostWorkspace::WatchMessage onMessage, NerimHostWorkspace::WatchChanges onChanges) {
    auto& workspace = workspace_;
    // Read once, so the watch belongs to the connection generation it started in and does not
    // carry over into a later one.
    const auto generation = workspace.connectionGeneration();
    const auto& cache = services_.remoteTextCache;
    int ends = 0; // normal stream ends within this call; never reset
    while (co_await workspace.watchIsCurrent(generation)) {
        std::shared_ptr<NerimClient> client;
        std::exception_ptr failure;
        bool callbackFailed = false;
        try {
            const auto capabilities = co_await askCapabilities(workspace, generation, &client);
            if (!capabilities) {
                // Goes back to the loop condition, which decides whether the generation is still
                // current and a new attempt makes sense.
                continue;
            }
            // Ends without a message. watchFiles takes the opposite case, so the two do not both
            // subscribe on the same server.
            if (!capabilities->supportsRecursiveFileWatchEvents) {
                co_return;
            }
            bool ended = false;
            {
                // The stream lives only in this inner scope, so it is gone before the wait below
                // and before the next subscription.
                std::vector<std::string> watched(1, rootPath);
                auto batches = co_await client->watchFiles(std::move(watched), true);
                if (!co_await workspace.watchHolds(generation, client)) {
                    continue; // the stream goes with this scope
                }
                if (cache) {
                    // Done once the stream is open: a change made before that would arrive in no
                    // batch, so text cached earlier can't be relied on. It also precedes
                    // onStarted, so that callback does not meet the old entries.
                    cache->invalidateDescendants(rootPath);
                }
                // Caught here because an exception from the callback would otherwise reach the
                // outer handler and be taken for a failure of the connection.
                try {
                    if (onStarted) {
                        co_await onStarted();
                    }
                } catch (...) {
                    callbackFailed = true;
                }
                while (!callbackFailed) {
                    auto batch = co_await batches.next();
                    // Both an ended stream and a lost hold leave the loop with the same flag; the
                    // check after the scope tells them apart.
                    if (!batch || !co_await workspace.watchHolds(generation, client)) {
                        ended = true;
                        break;
                    }
                    if (cache) {
                        // The cache is cleared before onChanges runs, so a pane that reloads from
                        // it does not get the old text. When a rescan is required, the list of
                        // changes is not relied on and everything below the root is dropped.
                        if (batch->requiresRescan) {
                            cache->invalidateDescendants(rootPath);
                        } else {
                            cache->invalidateDescendantsOfEach(changedPaths(batch->changes));
                        }
                    }
                    try {
                        if (onChanges) {
                            co_await onChanges(batch->changes, batch->requiresRescan);
                        }
                    } catch (...) {
                        callbackFailed = true;
                        break;
                    }
                    // The callback was awaited and may have taken long enough for the connection
                    // to change.
                    if (!co_await workspace.watchHolds(generation, client)) {
                        ended = true;
                        break;
                    }
                }
            }
            if (callbackFailed) {
                co_return; // the pane's own failure is no connection's: nothing to recover
            }
            if (ended) {
                // If the workspace has moved on, the end of the stream is expected: no notice is
                // shown and no retry follows.
                if (!co_await workspace.watchHolds(generation, client)) {
                    co_return;
                }
                if (onMessage) {
                    onMessage(text(NerimHostWorkspace::watchInterruptedNotice));
                }
                // Each end waits one step longer than the one before: one step after the first,
                // two after the second. The end that exceeds projectWatchRetries still shows the
                // notice, then gives up without waiting.
                const int next = ends + 1;
                if (next > NerimHostWorkspace::projectWatchRetries) {
                    co_return;
                }
                co_await workspace.continuousClock().sleep(
                    next * NerimHostWorkspace::projectWatchRetryStep);
                ends = next;
            }
            continue;
        } catch (...) {
            // Stored so that it can be handled after the catch block, where awaiting is allowed
            // again.
            failure = mapCancellation(std::current_exception());
        }
        switch (classify(failure)) {
        case WatchFailure::cancelled:
            co_return;
        case WatchFailure::refused:
            // A refusal is not retried, since the server was reached and would be asked the same
            // thing again. The message is left out when the generation is no longer current.
            if (co_await workspace.watchIsCurrent(generation) && onMessage) {
                onMessage(localizedErrorText(failure, services_.localization.get()));
            }
            co_return;
        case WatchFailure::transport:
            break;
        }
        try {
            // A normal return leads back to the loop and a new subscription; an exception ends the
            // watch silently. The client that failed is passed along with the generation.
            co_await workspace.recoverFromFileFailure(failure, client, generation);
        } catch (...) {
            co_return;
        }
    }
}

// Watches a fixed list of paths without recursion, for servers that offer nothing more. It has no
// callbacks: its whole effect is to drop changed files from the text cache.
asio::awaitable<void> NerimProtocolFileAccess::watchFiles(std::vector<std::string> paths) {
    auto& workspace = workspace_;
    const auto generation = workspace.connectionGeneration();
    const auto& cache = services_.remoteTextCache;
    // std::string compares as unsigned bytes, a prefix first.
    std::sort(paths.begin(), paths.end());
    // std::unique removes only neighbouring duplicates, so the sort must come first: b, a, b
    // becomes a, b, b and then a, b.
    paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
    // Stream ends in a row without a batch between them: a server that ends every watch at
    // once is asked again at the pace of a reconnection, not in a hot loop.
    std::int64_t quietEnds = 0;
    while (co_await workspace.watchIsCurrent(generation)) {
        std::shared_ptr<NerimClient> client;
        std::exception_ptr failure;
        try {
            const auto capabilities = co_await askCapabilities(workspace, generation, &client);
            if (!capabilities) {
                continue;
            }
            // A server with recursive events is left to watchProject, which would otherwise report
            // the same changes a second time.
            if (!capabilities->supportsFileWatchEvents ||
                capabilities->supportsRecursiveFileWatchEvents) {
                co_return;
            }
            bool endedByServer = false;
            {
                auto batches = co_await client->watchFiles(paths, false);
                if (!co_await workspace.watchHolds(generation, client)) {
                    continue;
                }
                for (;;) {
                    auto batch = co_await batches.next();
                    if (!batch) {
                        endedByServer = true;
                        break;
                    }
                    // Leaves without marking an end by the server, so no wait is made before the
                    // loop condition is tested again.
                    if (!co_await workspace.watchHolds(generation, client)) {
                        break;
                    }
                    // A batch shows that the watch works, so the next stream end waits from the
                    // beginning of the scale.
                    quietEnds = 0;
                    if (cache) {
                        // When a rescan is required, every watched path is dropped, since the
                        // batch's own list may not be complete.
                        cache->invalidatePaths(
                            batch->requiresRescan ? paths : changedPaths(batch->changes));
                    }
                }
            }
            if (endedByServer && co_await workspace.watchHolds(generation, client)) {
                // Counted up before use: the first quiet end waits reconnectWait(1), the next
                // reconnectWait(2). The inner scope has closed by now, so no ended stream is held
                // during the sleep.
                co_await workspace.continuousClock().sleep(
                    NerimHostWorkspace::reconnectWait(++quietEnds));
            }
            continue;
        } catch (...) {
            failure = mapCancellation(std::current_exception());
        }
        // Cancellation and refusal both end this watch without a message; only a transport failure
        // goes on to recovery.
        if (classify(failure) != WatchFailure::transport) {
            co_return;
        }
        try {
            co_await workspace.recoverFromFileFailure(failure, client, generation);
        } catch (...) {
            co_return;
        }
    }
}

} // namespace nerim
