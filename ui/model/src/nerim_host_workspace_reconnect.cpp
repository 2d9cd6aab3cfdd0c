// Connection loss and reconnection of a host workspace: the loss report, the reconnect task and
// its loop, the re-attach of the waiting sessions, the forwarding probe and the file gate.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete" // see nerim_host_workspace_connect.cpp

#include <variant>

#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include <core/hosts/nerim_remote_file_error.h>
#include <core/identity/nerim_input_recovery_store.h>
#include <protocol/nerim_protocol_error.h>
#include <ui/model/nerim_error_text.h>
#include <ui/model/nerim_host_workspace.h>

#include "error_holds.h"
#include "finish_regardless.h"
#include "workspace_texts.h"

namespace nerim {

// Doubles the wait from attempt to attempt up to a ceiling: attempt 1 waits firstReconnectWait,
// attempt 2 twice that, attempt 4 eight times, unless longestReconnectWait is reached sooner. An
// attempt number of 0 or below gets the first wait too.
std::chrono::nanoseconds NerimHostWorkspace::reconnectWait(std::int64_t attempt) {
    const std::int64_t k = attempt - 1;
    const std::chrono::nanoseconds first = firstReconnectWait;
    const std::chrono::nanoseconds longest = longestReconnectWait;
    if (k <= 0) {
        return first;
    }
    // The attempt number grows without limit, so the shift is bounded here: attempt 6 shifts by 5,
    // a factor of 32, and from attempt 7 on the longest wait is returned without shifting.
    if (k <= 5) {
        const auto shifted = std::chrono::nanoseconds(first.count() << k);
        if (shifted < longest) {
            return shifted;
        }
    }
    return longest;
}

// Without a localization the key itself serves as the text.
std::string NerimHostWorkspace::text(std::string_view key) const {
    return services_.localization ? services_.localization->text(key) : std::string(key);
}

std::string NerimHostWorkspace::describe(const std::exception_ptr& error) const {
    return localizedErrorText(error, services_.localization.get());
}

// Compares by address, not by terminal id, so a session that was closed and opened again under the
// same id does not count as the old one. Coroutines ask this after a suspension, when the tab may
// be gone.
bool NerimHostWorkspace::hasSession(const NerimShellSession* session) const {
    for (const auto& open : sessions_) {
        if (open.get() == session) {
            return true;
        }
    }
    return false;
}

// The returned handles share ownership, so the attachments can still be cancelled after the
// sessions have moved on to new ones or the workspace is gone. Sessions without an attachment add
// no entry.
std::vector<std::shared_ptr<NerimTerminalAttaching>>
NerimHostWorkspace::sessionAttachments() const {
    std::vector<std::shared_ptr<NerimTerminalAttaching>> attachments;
    for (const auto& session : sessions_) {
        if (session->attachment()) {
            attachments.push_back(session->attachment());
        }
    }
    return attachments;
}

void NerimHostWorkspace::writeNotice(NerimShellSession& session, const std::string& line,
                                     bool error) const {
    const auto& bridge = session.bridgeStorage();
    const auto& attachment = session.attachment();
    // Only a terminal fed as a byte stream shows notices; the server's semantic state would
    // overwrite them.
    if (!bridge || !attachment || attachment->semanticStateVersion() > 1) {
        return;
    }
    bridge->writeStatusLine(line, error);
}

// The status set here is what reattachSessions looks for later: a session that was not running is
// left out of the reconnection. A second call finds no running session among those already marked,
// so the notice is not written twice.
void NerimHostWorkspace::markSessionsReconnecting() {
    for (const auto& session : sessions_) {
        if (session->status() != "running") {
            continue;
        }
        session->setStatus("reconnecting");
        if (session->bridgeStorage()) {
            writeNotice(*session, text(texts::connectionInterrupted), false);
        }
    }
}

// The coroutine gets an owning pointer as its parameter, which its frame keeps across suspensions.
// A member coroutine would hold only a bare this.
asio::awaitable<void> NerimHostWorkspace::recoverConnection() {
    return recoverConnectionFor(shared_from_this());
}

asio::awaitable<void> NerimHostWorkspace::recoverConnectionFor(Self self) {
    // Only a protocol client is recovered: an SSH connection that ends fails the workspace.
    if (!std::holds_alternative<NerimWorkspaceConnected>(self->status_) ||
        !self->connection_.client() || self->reconnectTask_) {
        co_return;
    }
    auto attachments = self->sessionAttachments();
    self->markSessionsReconnecting();
    self->setStatus(NerimWorkspaceReconnecting{1});
    auto old = self->takeClient();
    self->startReconnectTask(std::move(attachments), std::move(old));
    // The loop clears reconnectTask_ when it ends, so the join works on a copy of the handle.
    auto task = self->reconnectTask_;
    // Waiting must not keep the workspace alive. The loop holds only a weak pointer and stops at
    // its next check once the last owner lets go.
    self.reset();
    co_await task.join();
}

// Advancing the generation makes an earlier run stale: its next isLoopCurrent finds another number
// and it stops. The new run carries its own number by value and only a weak pointer to the
// workspace.
void NerimHostWorkspace::startReconnectTask(
    std::vector<std::shared_ptr<NerimTerminalAttaching>> attachments, ProtocolConnection old) {
    const auto generation = reconnectGeneration_.advance();
    const auto executor = services_.mainExecutor;
    auto body = [attachments = std::move(attachments), old = std::move(old), generation,
                 executor](Weak owner) mutable {
        // The captures are moved out, so the body can run only once.
        return reconnectTaskBody(std::move(owner), std::move(attachments), std::move(old),
                                 generation, executor);
    };
    reconnectTask_ = Task<void>::spawn(executor, Weak(shared_from_this()), std::move(body));
}

// A report counts only while the workspace is connected and the reported client is still the
// installed one. A late report about a client that has since been replaced is dropped, so it
// cannot tear down the new connection.
void NerimHostWorkspace::handleConnectionLoss(std::exception_ptr error,
                                              std::shared_ptr<NerimClient> client) {
    if (!std::holds_alternative<NerimWorkspaceConnected>(status_) || !client ||
        client != connection_.client()) {
        return;
    }
    // Opening a new protocol client needs the identity. Without one there is nothing to retry
    // with, so the workspace fails at once instead of entering the reconnecting state.
    if (!connection_.identity()) {
        auto attachments = sessionAttachments();
        failWith(describe(error));
        auto lost = takeClient();
        const auto executor = services_.mainExecutor;
        // This function cannot wait, so a task of its own closes the lost connection. It owns the
        // attachments and the client and does not refer to the workspace.
        Task<void>::spawn(executor, [attachments = std::move(attachments),
                                     lost = std::move(lost.client), executor]() mutable {
            return closeStaleConnection(std::move(attachments), std::move(lost), executor);
        });
        return;
    }
    markSessionsReconnecting();
    // A run that already has its handle stored goes on undisturbed; taking the client or advancing
    // the generation here would make it stale.
    if (reconnectTask_) {
        return;
    }
    auto attachments = sessionAttachments();
    auto lost = takeClient();
    setStatus(NerimWorkspaceReconnecting{1});
    startReconnectTask(std::move(attachments), std::move(lost));
}

// Cancels one attachment after the other, in list order, and completes when the last is done. The
// list is taken by value because it has to outlive the suspensions.
asio::awaitable<void>
NerimHostWorkspace::cancelEach(asio::any_io_executor executor,
                               std::vector<std::shared_ptr<NerimTerminalAttaching>> attachments) {
    for (const auto& attachment : attachments) {
        auto cancelling = cancelRegardless(executor, attachment);
        co_await std::move(cancelling);
    }
}

// The attachments go first, before the client they were made over is disconnected. With a null
// client only the attachments are cancelled.
asio::awaitable<void> NerimHostWorkspace::closeStaleConnection(
    std::vector<std::shared_ptr<NerimTerminalAttaching>> attachments,
    std::shared_ptr<NerimClient> client, asio::any_io_executor executor) {
    co_await cancelEach(executor, std::move(attachments));
    if (client) {
        auto closing = disconnectRegardless(executor, std::move(client));
        co_await std::move(closing);
    }
}

asio::awaitable<void> NerimHostWorkspace::reconnectTaskBody(
    Weak owner, std::vector<std::shared_ptr<NerimTerminalAttaching>> attachments,
    ProtocolConnection old, NerimReconnectGeneration generation, asio::any_io_executor executor) {
    // The task may start inline, inside the caller: let it store the handle first.
    co_await asio::post(executor, asio::use_awaitable);
    // The old connection is closed completely before the loop opens a new one, so the two do not
    // overlap.
    co_await closeStaleConnection(std::move(attachments), std::move(old.client), executor);
    old.attacher.reset();
    if (owner.expired()) {
        co_return;
    }
    co_await runReconnectLoop(std::move(owner), generation);
}

// A run is stale when its task is cancelled, the workspace is gone, a newer run has advanced the
// generation, or the handle was cleared. For example, a run started as generation 3 gets false
// once another start has made it 4. The owner is locked only after the suspension, so the check
// does not prolong its life while waiting.
asio::awaitable<bool> NerimHostWorkspace::isLoopCurrent(Weak owner,
                                                        NerimReconnectGeneration generation) {
    const bool cancelled = co_await isTaskCancelled();
    auto self = owner.lock();
    co_return !cancelled && self && self->reconnectGeneration_ == generation &&
        self->reconnectTask_;
}

namespace {

// The error must not be null, since rethrowing a null exception pointer is undefined; the caller
// tests it first.
bool isLeaseConflict(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const NerimProtocolError& refusal) {
        return refusal.kind() == NerimProtocolError::Kind::server &&
               refusal.code() == "lease_conflict";
    } catch (...) {
        return false;
    }
}

} // namespace

// Repeats open, load, re-attach and commit until one attempt succeeds or the run has to end. Other
// work can run at each suspension, so currency is checked again before the workspace is touched.
// Owning pointers live only in blocks without a suspension, which lets the workspace be destroyed
// while the loop waits.
asio::awaitable<void> NerimHostWorkspace::runReconnectLoop(Weak owner,
                                                           NerimReconnectGeneration generation) {
    // Ends the run; the task handle goes when the run is still the current one.
    const auto endRun = [owner, generation] {
        auto self = owner.lock();
        // With another generation the stored handle belongs to a newer run and must stay.
        if (self && self->reconnectGeneration_ == generation) {
            self->reconnectTask_ = {};
        }
    };
    const bool starts = co_await isLoopCurrent(owner, generation);
    if (!starts) {
        endRun();
        co_return;
    }
    std::optional<NerimIdentity> identity;
    asio::any_io_executor executor;
    const ContinuousClock* clock = nullptr;
    {
        auto self = lockOwner(owner);
        executor = self->services_.mainExecutor;
        clock = self->services_.clientEnvironment.clock;
        if (!self->connection_.identity()) {
            self->setStatus(NerimWorkspaceFailed{self->text(texts::keyLocked)});
            // The handle has to go with the failure: while one is stored, recoverConnectionFor
            // returns at once and awaitFileConnectionFor would join it.
            self->reconnectTask_ = {};
            co_return;
        }
        // This copy serves the later attempts, so they do not depend on what the workspace holds
        // by then.
        identity = self->connection_.identity();
    }
    // There is no upper limit on attempts. The loop is left by success, by a stale run, by a
    // protocol error, by a trust request or by a failed sleep; other failures lead to a wait and
    // the next attempt.
    for (std::int64_t attempt = 1;; ++attempt) {
        const bool atHead = co_await isLoopCurrent(owner, generation);
        if (!atHead) {
            endRun();
            co_return;
        }
        lockOwner(owner)->setStatus(NerimWorkspaceReconnecting{attempt});

        // Errors are stored and dealt with after the handlers, because C++ does not allow co_await
        // inside a catch block.
        std::exception_ptr failure;
        ProtocolConnection connection;
        try {
            connection = co_await openProtocolClient(owner, *identity);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!failure) {
            const bool connected = co_await isLoopCurrent(owner, generation);
            if (!connected) {
                // The new client is not installed yet, so no one else would close it.
                auto closing = disconnectRegardless(executor, connection.client);
                co_await std::move(closing);
                co_return;
            }
            ServerSessionSnapshot snapshot;
            try {
                snapshot = co_await loadServerSessionSnapshot(connection.client);
            } catch (...) {
                failure = std::current_exception();
            }
            Reattachment outcome;
            if (!failure) {
                CurrencyTest current = [owner, generation] {
                    return isLoopCurrent(owner, generation);
                };
                // Sessions are attached over the new connection before it is installed. Until the
                // commit below, the workspace and its sessions show no trace of the attempt.
                try {
                    outcome = co_await reattachSessions(owner, connection.attacher, snapshot,
                                                        std::move(current));
                } catch (...) {
                    failure = std::current_exception();
                }
            }
            // When the run went stale in there, reattachSessions has already cancelled what it
            // attached, so just the client is left to close.
            if (!failure && !outcome.current) {
                auto closing = disconnectRegardless(executor, connection.client);
                co_await std::move(closing);
                co_return;
            }
            bool storageUnavailable = false;
            if (!failure) {
                try {
                    // Asked before the commit, because the commit block must not suspend.
                    storageUnavailable =
                        co_await connection.client->inputRecoveryStorageUnavailable();
                } catch (...) {
                    failure = std::current_exception();
                }
            }
            if (!failure) {
                const bool committing = co_await isLoopCurrent(owner, generation);
                if (!committing) {
                    // The attachments made so far are known only to the outcome, so a run that
                    // turns stale at this last point has to cancel them itself before closing
                    // their client.
                    auto made = outcome.attachments();
                    co_await cancelEach(executor, std::move(made));
                    auto closing = disconnectRegardless(executor, connection.client);
                    co_await std::move(closing);
                    co_return;
                }
                std::vector<std::shared_ptr<NerimTerminalAttaching>> replaced;
                {
                    // One turn: connected before the handle goes, cancellations after both.
                    auto self = lockOwner(owner);
                    self->installClient(std::move(connection));
                    self->applySnapshot(std::move(snapshot));
                    // What comes back are the attachments no longer wanted. They are cancelled
                    // after the block, once the owning pointer is released, since cancelling
                    // suspends.
                    replaced = self->commitReattachment(std::move(outcome), storageUnavailable);
                    self->setStatus(NerimWorkspaceConnected{});
                    self->reconnectTask_ = {};
                }
                co_await cancelEach(executor, std::move(replaced));
                co_return;
            }
            // Reached when the client opened but a later step failed. The next attempt opens a
            // fresh client, so this one is closed first.
            auto closing = disconnectRegardless(executor, connection.client);
            co_await std::move(closing);
        }

        // From here on failure is set: an attempt without one has returned above.
        const bool afterFailure = co_await isLoopCurrent(owner, generation);
        if (!afterFailure) {
            endRun();
            co_return;
        }
        // A protocol error is not retried. The workspace fails with its text and the run ends.
        if (isNerimProtocolError(failure)) {
            auto self = lockOwner(owner);
            self->failWith(self->describe(failure));
            self->reconnectTask_ = {};
            co_return;
        }
        if (holds<NerimHostTrustRequest>(failure)) {
            // An unknown or changed certificate may be an interception: the user decides, as
            // on the connect path. The waiting sessions come back with the next connect.
            auto self = lockOwner(owner);
            try {
                std::rethrow_exception(failure);
            } catch (const NerimHostTrustRequest& request) {
                self->setStatus(NerimWorkspaceDisconnected{});
                self->setHostTrustRequest(request);
            }
            self->reconnectTask_ = {};
            co_return;
        }
        try {
            // The wait belongs to the attempt that just failed, so the first failure is followed
            // by the shortest one. An exception from the sleep, such as a cancellation, ends the
            // run.
            co_await clock->sleep(reconnectWait(attempt));
        } catch (...) {
            endRun();
            co_return;
        }
    }
}

// Collects results without changing a session; commitReattachment applies them later in one go.
// The snapshot is taken by reference, so the caller must keep it alive until this coroutine ends,
// as runReconnectLoop does by awaiting it directly.
asio::awaitable<NerimHostWorkspace::Reattachment>
NerimHostWorkspace::reattachSessions(Weak owner, std::shared_ptr<NerimTerminalAttacher> attacher,
                                     const ServerSessionSnapshot& snapshot, CurrencyTest current) {
    Reattachment outcome;
    // A copy, because tabs may open or close during the suspensions below and would invalidate an
    // iteration over the member. Sessions closed meanwhile are sorted out at the commit.
    std::vector<std::shared_ptr<NerimShellSession>> sessions = lockOwner(owner)->sessions_;
    std::set<std::string> active;
    for (const auto& terminal : snapshot.allTerminals) {
        active.insert(terminal.id);
    }
    std::string recoveryText;
    {
        auto self = lockOwner(owner);
        recoveryText = self->text(texts::inputRecoveryUnavailable);
    }
    for (const auto& session : sessions) {
        if (session->status() != "reconnecting") {
            continue;
        }
        // Checked again for each session, since each attach suspends. When the run is stale, the
        // attachments made so far are cancelled and removed from the outcome, so the caller does
        // not handle them twice.
        const bool stillCurrent = co_await current();
        if (!stillCurrent) {
            auto made = outcome.attachments();
            const auto executor = co_await asio::this_coro::executor;
            co_await cancelEach(executor, std::move(made));
            outcome.reattached.clear();
            outcome.current = false;
            co_return outcome;
        }
        // No attach is tried for a terminal missing from the snapshot. With t1 and t2 waiting and
        // only t1 listed, t1 is attached and t2 is recorded as failed, while the attempt itself
        // goes on.
        if (!active.contains(session->id())) {
            outcome.failed.push_back({session, "terminal is no longer active on the server"});
            continue;
        }
        const std::string workspaceID = session->terminal().workspaceID;
        std::exception_ptr refusal;
        std::shared_ptr<NerimTerminalAttachment> attachment;
        try {
            if (session->readOnly()) {
                // None of the attach calls here asks for a takeover: reconnecting must not take
                // the input lease from whoever holds it now.
                attachment =
                    co_await attacher->attach(session->id(), workspaceID, true, false, "", false);
            } else {
                try {
                    attachment = co_await attacher->attach(session->id(), workspaceID, false, false,
                                                           "", true);
                } catch (...) {
                    refusal = std::current_exception();
                }
                // Someone else took the lease while the connection was down. The session comes
                // back read only instead of failing.
                if (refusal && isLeaseConflict(refusal)) {
                    refusal = nullptr;
                    attachment = co_await attacher->attach(session->id(), workspaceID, true, false,
                                                           "", false);
                } else if (refusal) {
                    // Hands the refusal to the outer handlers. Input recovery and protocol errors
                    // fail this session alone; another kind of error leaves the coroutine and
                    // fails the whole attempt, which is then retried.
                    std::rethrow_exception(refusal);
                }
            }
        } catch (const NerimInputRecoveryError&) {
            outcome.failed.push_back({session, recoveryText});
            continue;
        } catch (const NerimProtocolError& error) {
            outcome.failed.push_back({session, error.what()});
            continue;
        }
        outcome.reattached.push_back({session, std::move(attachment)});
    }
    co_return outcome;
}

std::vector<std::shared_ptr<NerimTerminalAttaching>>
NerimHostWorkspace::Reattachment::attachments() const {
    std::vector<std::shared_ptr<NerimTerminalAttaching>> made;
    made.reserve(reattached.size());
    for (const auto& pair : reattached) {
        made.push_back(pair.attachment);
    }
    return made;
}

// Has no suspension, so the caller can run it in the same turn as installing the client. Returns
// the attachments that still have to be cancelled: the replaced ones, and new ones whose session
// was closed in the meantime.
std::vector<std::shared_ptr<NerimTerminalAttaching>>
NerimHostWorkspace::commitReattachment(Reattachment outcome, bool storageUnavailable) {
    if (storageUnavailable) {
        setErrorMessage(text(texts::inputRecoveryUnavailable));
    }
    std::vector<std::shared_ptr<NerimTerminalAttaching>> replaced;
    replaced.reserve(outcome.reattached.size());
    for (auto& [session, attachment] : outcome.reattached) {
        replaced.push_back(installAttachment(std::move(attachment), session));
    }
    for (auto& [session, message] : outcome.failed) {
        // The tab may have been closed since the outcome was collected.
        if (hasSession(session.get())) {
            failSessionRecovery(message, *session);
        }
    }
    return replaced;
}

void NerimHostWorkspace::applySnapshot(ServerSessionSnapshot snapshot) {
    if (snapshot.usesObjects) {
        defaultServerWorkspaceID_ = snapshot.defaultWorkspaceID;
    } else {
        // A server without workspace objects has no default workspace, so an id from an earlier
        // connection must not linger.
        defaultServerWorkspaceID_.reset();
    }
    setRemoteTerminals(std::move(snapshot.visibleTerminals));
}

// The result is what the caller must cancel: normally the session's previous attachment, but the
// new one itself if the session is no longer open.
std::shared_ptr<NerimTerminalAttaching>
NerimHostWorkspace::installAttachment(std::shared_ptr<NerimTerminalAttachment> attachment,
                                      const std::shared_ptr<NerimShellSession>& session) {
    if (!hasSession(session.get())) {
        return attachment;
    }
    return replaceSessionAttachment(std::move(attachment), *session);
}

std::shared_ptr<NerimTerminalAttaching>
NerimHostWorkspace::replaceSessionAttachment(std::shared_ptr<NerimTerminalAttaching> attachment,
                                             NerimShellSession& session) {
    auto previous = session.attachment();
    // The session takes over the new attachment's state before the bridge is connected and the
    // lease change is announced, so listeners find the new values.
    session.setAttachment(attachment);
    session.setStatus(attachment->terminal().status);
    session.setInteractive(attachment->terminal().interactive);
    session.setReadOnly(attachment->readOnly());
    // A claim begun over the previous attachment does not carry over to this one.
    session.setClaimingInput(false);
    if (const auto& bridge = session.bridgeStorage()) {
        bridge->attach(attachment, true);
    }
    session.notifyLeaseStateChanged();
    return previous;
}

void NerimHostWorkspace::failSessionRecovery(const std::string& message,
                                             NerimShellSession& session) {
    session.setStatus("disconnected");
    if (const auto& bridge = session.bridgeStorage()) {
        const auto line = services_.localization
                              ? services_.localization->format(texts::cannotRecover, {message})
                              : std::string(texts::cannotRecover);
        // The notice goes out before the bridge's session is ended.
        writeNotice(session, line, true);
        bridge->endSession();
    }
}

// A failed forward does not prove that the connection is lost. The probe runs in a task of its
// own, so the caller does not wait, and only a failing request is reported as a loss.
void NerimHostWorkspace::probeConnectionAfterForwardFailure(std::exception_ptr error,
                                                            std::shared_ptr<NerimClient> client) {
    auto body = [error, client](Weak owner) {
        return probeConnection(std::move(owner), error, client);
    };
    Task<void>::spawn(services_.mainExecutor, Weak(shared_from_this()), std::move(body));
}

asio::awaitable<void> NerimHostWorkspace::probeConnection(Weak owner, std::exception_ptr,
                                                          std::shared_ptr<NerimClient> client) {
    {
        auto self = owner.lock();
        // Several forwards can fail together; the flag lets one probe answer for them. Nothing
        // suspends between this test and setting the flag, so two probes cannot both pass.
        if (!self || !client || self->connection_.client() != client || self->portProbeInFlight_) {
            co_return;
        }
        self->portProbeInFlight_ = true;
    }
    std::exception_ptr failure;
    try {
        // The list is dropped; what counts is whether the server answers. No owning pointer is
        // held during the wait.
        co_await client->list();
    } catch (...) {
        failure = std::current_exception();
    }
    auto self = owner.lock();
    if (!self) {
        co_return;
    }
    if (failure) {
        const bool cancelled = co_await isTaskCancelled();
        if (!cancelled) {
            // The client may have been replaced while the probe waited; handleConnectionLoss
            // compares it and ignores an outdated report.
            self->handleConnectionLoss(failure, client);
        }
    }
    self->portProbeInFlight_ = false;
}

// Reconnecting is deliberately not among these states: file work may wait for the running
// reconnection instead of ending.
bool NerimHostWorkspace::fileConnectionGone(NerimConnectionGeneration generation) const {
    return connectionGeneration_ != generation ||
           std::holds_alternative<NerimWorkspaceFailed>(status_) ||
           std::holds_alternative<NerimWorkspaceDisconnected>(status_) ||
           std::holds_alternative<NerimWorkspaceConnecting>(status_);
}

asio::awaitable<void>
NerimHostWorkspace::awaitFileConnection(NerimConnectionGeneration generation) {
    return awaitFileConnectionFor(shared_from_this(), generation);
}

// Returns normally only with a client installed. CancellationError means that the caller's
// connection is over, for example when it started under generation 4 and the workspace is now at
// 5; the disconnected error means the generation still fits but there is no client.
asio::awaitable<void>
NerimHostWorkspace::awaitFileConnectionFor(Self self, NerimConnectionGeneration generation) {
    const bool cancelled = co_await isTaskCancelled();
    if (cancelled || self->fileConnectionGone(generation)) {
        throw CancellationError();
    }
    if (self->reconnectTask_) {
        auto task = self->reconnectTask_;
        co_await task.join();
        // The reconnection may have ended in failure or in a trust question, so its end alone does
        // not prove there is a connection.
        const bool cancelledWaiting = co_await isTaskCancelled();
        if (cancelledWaiting || self->fileConnectionGone(generation)) {
            throw CancellationError();
        }
    }
    if (!self->connection_.client()) {
        throw NerimRemoteFileError(NerimRemoteFileError::Kind::disconnected);
    }
}

} // namespace nerim
