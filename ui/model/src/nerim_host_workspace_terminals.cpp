// The terminals of a host workspace, the face the views call: the list, the tabs, opening,
// closing, detaching, reloading and their common error path. What a kind of connection does its
// own way (creating, the input lease, renaming, terminating, failures) is handed to the
// terminal access picked for the host's protocol (nerim_terminal_access.h).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete" // see nerim_host_workspace_connect.cpp

#include <algorithm>
#include <variant>

#include <core/identity/nerim_input_recovery_store.h>
#include <protocol/nerim_protocol_error.h>
#include <ui/model/nerim_host_workspace.h>

#include "error_holds.h"
#include "finish_regardless.h"
#include "nerim_terminal_access.h"
#include "workspace_texts.h"

namespace nerim {

// A reconnecting workspace counts as live, so handleTerminalErrorFor still passes on errors that
// arrive during a reconnection.
bool NerimHostWorkspace::isLive() const {
    return std::holds_alternative<NerimWorkspaceReconnecting>(status_) ||
           std::holds_alternative<NerimWorkspaceConnected>(status_);
}

// An opening withdrawn by detachTerminalFor stays in the map until its coroutine ends, but no
// longer counts as opening.
bool NerimHostWorkspace::isOpeningTerminal(const std::string& terminalID) const {
    const auto found = openingTerminals_.find(terminalID);
    return found != openingTerminals_.end() && found->second.requested;
}

// This and the next two are defaults for a kind of access that has nothing to do for the
// operation: the coroutines complete at once and change nothing.
asio::awaitable<void>
NerimHostWorkspace::TerminalAccess::claimInput(Self, std::shared_ptr<NerimShellSession>) {
    co_return;
}

asio::awaitable<void> NerimHostWorkspace::TerminalAccess::rename(Self, NerimTerminalSummary,
                                                                 std::string) {
    co_return;
}

void NerimHostWorkspace::TerminalAccess::detached(NerimHostWorkspace&,
                                                  const NerimTerminalSummary&) {}

// Edits a copy and passes it through the setter, so the list is replaced as a whole. An unknown id
// leaves the contents as they were.
void NerimHostWorkspace::dropListedTerminal(const std::string& terminalID) {
    auto terminals = remoteTerminals_;
    std::erase_if(terminals, [&](const auto& listed) { return listed.id == terminalID; });
    setRemoteTerminals(std::move(terminals));
}

void NerimHostWorkspace::unhideTerminal(const std::string& terminalID) {
    auto hidden = hiddenTerminalIDs_;
    hidden.erase(terminalID);
    setHiddenTerminalIDs(std::move(hidden));
}

void NerimHostWorkspace::setReadOnlyInputWarning(std::optional<std::string> warning) {
    // Observers are told before the assignment, so they can still read the old warning.
    observers_.willChange();
    readOnlyInputWarning_ = std::move(warning);
}

// Null when nothing is selected, and also when the selected id has no open session.
std::shared_ptr<NerimShellSession> NerimHostWorkspace::selectedSession() const {
    if (!selectedSessionID_) {
        return nullptr;
    }
    return sessionForTerminal(*selectedSessionID_);
}

std::shared_ptr<NerimShellSession>
NerimHostWorkspace::sessionForTerminal(const std::string& terminalID) const {
    for (const auto& session : sessions_) {
        if (session->id() == terminalID) {
            return session;
        }
    }
    return nullptr;
}

// Open sessions come first, so their summary wins over the server's entry for the same id. With
// sessions t1 and t2, server entries t2 and t3, and t3 hidden, the result is t1, t2.
std::vector<NerimTerminalSummary> NerimHostWorkspace::visibleTerminals() const {
    std::vector<NerimTerminalSummary> listed;
    std::set<std::string> seen;
    const auto consider = [&](const NerimTerminalSummary& terminal) {
        if (hiddenTerminalIDs_.contains(terminal.id)) {
            return;
        }
        if (seen.insert(terminal.id).second) {
            listed.push_back(terminal);
        }
    };
    for (const auto& session : sessions_) {
        consider(session->terminal());
    }
    for (const auto& terminal : remoteTerminals_) {
        consider(terminal);
    }
    return listed;
}

std::shared_ptr<NerimShellSession>
NerimHostWorkspace::makeSession(NerimTerminalSummary terminal,
                                std::shared_ptr<NerimTerminalAttaching> attachment, bool readOnly) {
    // The workspace owns its sessions, so callbacks with an owning pointer would form a cycle and
    // keep both alive. After the workspace is gone the callbacks do nothing.
    const Weak weak = weak_from_this();
    NerimShellSession::Callbacks callbacks;
    callbacks.reconnectRequested = [weak](std::shared_ptr<NerimShellSession> session,
                                          std::exception_ptr error) {
        if (auto self = weak.lock()) {
            self->sessionRequestedReconnect(session, std::move(error));
        }
    };
    callbacks.leaseStateChanged = [weak] {
        if (auto self = weak.lock()) {
            self->notifySessionLeaseChanged();
        }
    };
    callbacks.readOnlyInputAttempted = [weak](std::string title) {
        if (auto self = weak.lock()) {
            self->warnReadOnlyInput(title);
        }
    };
    return std::make_shared<NerimShellSession>(std::move(terminal), std::move(attachment), readOnly,
                                               std::move(callbacks));
}

asio::awaitable<void> NerimHostWorkspace::selectTerminal(NerimTerminalSummary terminal) {
    return selectTerminalFor(shared_from_this(), std::move(terminal));
}

asio::awaitable<void> NerimHostWorkspace::selectTerminalFor(Self self,
                                                            NerimTerminalSummary terminal) {
    if (auto open = self->sessionForTerminal(terminal.id)) {
        self->setSelectedSessionID(open->id());
        co_return;
    }
    // Taken before the suspension, so that the error path can tell whether a failure belongs to
    // the connection that is current by then.
    const auto generation = self->connectionGeneration_;
    const auto client = self->connection_.client();
    std::exception_ptr failure;
    try {
        // Selecting a terminal opens it read only and without a takeover, so it leaves another
        // client's input lease alone.
        co_await openTerminalFor(self, std::move(terminal), false, true, true);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        co_await handleTerminalErrorFor(std::move(self), failure, generation, client);
    }
}

void NerimHostWorkspace::finishTerminalOpening(const std::string& terminalID, const UUID& opening) {
    const auto found = openingTerminals_.find(terminalID);
    // The id protects a newer opening of the same terminal. If opening A started over an old
    // client and B has since replaced its entry, A's late end finds B's id and leaves the entry.
    if (found != openingTerminals_.end() && found->second.id == opening) {
        openingTerminals_.erase(found);
    }
}

asio::awaitable<void> NerimHostWorkspace::openTerminal(NerimTerminalSummary terminal, bool takeover,
                                                       bool readOnly, bool recoverInput) {
    return openTerminalFor(shared_from_this(), std::move(terminal), takeover, readOnly,
                           recoverInput);
}

// Attaches over the current client and adds the session only if, after the suspensions, the client
// is still current and the opening still wanted. The entry in openingTerminals_ stands for the
// opening throughout, and each way out after it is inserted removes it through
// finishTerminalOpening. An already open terminal is merely selected; without a client nothing
// happens.
asio::awaitable<void> NerimHostWorkspace::openTerminalFor(Self self, NerimTerminalSummary terminal,
                                                          bool takeover, bool readOnly,
                                                          bool recoverInput) {
    if (auto open = self->sessionForTerminal(terminal.id)) {
        self->setSelectedSessionID(open->id());
        co_return;
    }
    if (!self->connection_.client()) {
        co_return;
    }
    // A copy, which keeps this client and attacher alive and unchanged even if the workspace
    // replaces its own during a suspension.
    const auto connection = self->connection_.protocol();
    // A second request over the same client does not attach again. It renews the wish, which a
    // detach may have withdrawn, and returns without waiting for the first. An entry made over
    // another client is overwritten below.
    if (auto found = self->openingTerminals_.find(terminal.id);
        found != self->openingTerminals_.end() && found->second.client == connection.client) {
        found->second.requested = true;
        co_return;
    }
    const UUID opening = UUID::random();
    self->openingTerminals_.insert_or_assign(terminal.id,
                                             TerminalOpening{opening, connection.client, true});
    const auto generation = self->connectionGeneration_;
    const auto executor = self->services_.mainExecutor;

    std::shared_ptr<NerimTerminalAttachment> attachment;
    std::exception_ptr failure;
    try {
        attachment = co_await connection.attacher->attach(terminal.id, terminal.workspaceID,
                                                          readOnly, takeover, "", recoverInput);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        std::exception_ptr stale;
        try {
            // Throws when the client or the generation is no longer current. Such a stale result
            // takes precedence over the attach error, which then concerns a connection nobody
            // uses.
            co_await self->requireCurrentClient(connection.client, generation);
        } catch (...) {
            stale = std::current_exception();
        }
        // Protocol errors, input recovery errors and cancellations say nothing about the link
        // itself. What remains is treated as a lost connection and starts the reconnection before
        // the error goes to the caller.
        if (!stale && !holds<NerimProtocolError>(failure) &&
            !holds<NerimInputRecoveryError>(failure) && !isCancellation(failure)) {
            self->handleConnectionLoss(failure, connection.client);
        }
        self->finishTerminalOpening(terminal.id, opening);
        std::rethrow_exception(stale ? stale : failure);
    }

    // Currency, or the attachment is cancelled and the open ends with CancellationError.
    const auto dropIfStale = [&]() -> asio::awaitable<bool> {
        std::exception_ptr stale;
        try {
            co_await self->requireCurrentClient(connection.client, generation);
        } catch (...) {
            stale = std::current_exception();
        }
        if (!stale) {
            co_return false;
        }
        auto cancelling = cancelRegardless(executor, attachment);
        co_await std::move(cancelling);
        self->finishTerminalOpening(terminal.id, opening);
        co_return true;
    };
    const bool staleAfterAttach = co_await dropIfStale();
    if (staleAfterAttach) {
        throw CancellationError();
    }
    bool storageUnavailable = false;
    try {
        // An error here leaves the flag false and does not stop the opening. The query suspends,
        // so currency is checked a second time afterwards.
        storageUnavailable = co_await connection.client->inputRecoveryStorageUnavailable();
    } catch (...) {
    }
    const bool staleAfterRead = co_await dropIfStale();
    if (staleAfterRead) {
        throw CancellationError();
    }
    // The terminal may have been detached while it was attaching. The attachment is then cancelled
    // and the call ends without an error, because the user gave the terminal up. Nothing suspends
    // between this test and adding the session.
    const auto found = self->openingTerminals_.find(terminal.id);
    if (found == self->openingTerminals_.end() || found->second.id != opening ||
        !found->second.requested) {
        auto cancelling = cancelRegardless(executor, attachment);
        co_await std::move(cancelling);
        self->finishTerminalOpening(terminal.id, opening);
        co_return;
    }
    const auto recoveryText = self->text(texts::inputRecoveryUnavailable);
    if (storageUnavailable) {
        self->setErrorMessage(recoveryText);
    } else if (self->errorMessage_ == recoveryText) {
        self->setErrorMessage(std::nullopt);
    }
    // The mode comes from the attachment, not from the argument, and has to be read before the
    // next line moves the attachment away.
    const bool attachedReadOnly = attachment->readOnly();
    auto session = self->makeSession(terminal, std::move(attachment), attachedReadOnly);
    self->unhideTerminal(terminal.id);
    auto sessions = self->sessions_;
    sessions.push_back(session);
    // The session enters the list before it is selected, so selectedSession can find it. The
    // opening entry goes last, so the terminal does not look idle in between.
    self->setSessions(std::move(sessions));
    self->setSelectedSessionID(session->id());
    self->finishTerminalOpening(terminal.id, opening);
}

asio::awaitable<void> NerimHostWorkspace::createTerminal() {
    return createTerminalFor(shared_from_this());
}

asio::awaitable<void> NerimHostWorkspace::createTerminalFor(Self self) {
    if (!self->connection_.installed()) {
        co_await ensureConnectedFor(self);
        // The connect attempt can end without an exception and still leave no connection; there is
        // nothing to create on then.
        if (!self->connection_.installed()) {
            co_return;
        }
    }
    // Fetched before self is moved into the call. The reference stays valid because the callee now
    // holds the owning pointer.
    auto& terminals = *self->terminals_;
    co_await terminals.create(std::move(self));
}

asio::awaitable<void> NerimHostWorkspace::claimInput(std::shared_ptr<NerimShellSession> session) {
    return terminals_->claimInput(shared_from_this(), std::move(session));
}

asio::awaitable<void> NerimHostWorkspace::releaseInput(std::shared_ptr<NerimShellSession> session) {
    return releaseInputFor(shared_from_this(), std::move(session));
}

// Does nothing without a client, for a closed session, or for one that is read only and so has no
// lease to give back.
asio::awaitable<void>
NerimHostWorkspace::releaseInputFor(Self self, std::shared_ptr<NerimShellSession> session) {
    if (!self->connection_.client() || !self->hasSession(session.get()) || session->readOnly()) {
        co_return;
    }
    // Only this attachment type offers releaseInput here; a session attached in another way is
    // left alone.
    auto attachment = std::dynamic_pointer_cast<NerimTerminalAttachment>(session->attachment());
    if (!attachment) {
        co_return;
    }
    const auto client = self->connection_.client();
    const auto generation = self->connectionGeneration_;
    std::exception_ptr failure;
    try {
        co_await attachment->releaseInput();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        co_await handleTerminalErrorFor(std::move(self), failure, generation, client);
        co_return;
    }
    bool current = true;
    try {
        co_await self->requireCurrentClient(client, generation);
    } catch (...) {
        // The release went through, so a stale client is no error to report; it just means that
        // the result must not be applied.
        current = false;
    }
    // A reconnection may have given the session a new attachment during the wait. Marking that one
    // read only because of a release on the old one would be wrong.
    if (current && self->hasSession(session.get()) && session->attachment() == attachment) {
        session->setReadOnly(true);
        session->notifyLeaseStateChanged();
        self->observers_.willChange();
    }
}

asio::awaitable<void> NerimHostWorkspace::closeSession(std::shared_ptr<NerimShellSession> session,
                                                       bool hide) {
    return closeSessionFor(shared_from_this(), std::move(session), hide);
}

// Updates the tabs first and detaches afterwards, so the tab disappears without waiting for the
// server. Closing a session that is not open changes nothing.
asio::awaitable<void>
NerimHostWorkspace::closeSessionFor(Self self, std::shared_ptr<NerimShellSession> session,
                                    bool hide) {
    if (!self->hasSession(session.get())) {
        co_return;
    }
    auto sessions = self->sessions_;
    std::erase(sessions, session);
    self->setSessions(std::move(sessions));
    if (hide) {
        auto hidden = self->hiddenTerminalIDs_;
        hidden.insert(session->id());
        self->setHiddenTerminalIDs(std::move(hidden));
    }
    // The selection moves to the last remaining tab: with a, b and c open, closing the selected a
    // selects c. Closing a tab that is not selected leaves the selection alone.
    if (self->selectedSessionID_ == session->id()) {
        self->setSelectedSessionID(self->sessions_.empty()
                                       ? std::nullopt
                                       : std::optional<std::string>(self->sessions_.back()->id()));
    }
    const auto executor = self->services_.mainExecutor;
    // The detach needs only the session and the executor, so a slow one does not keep the
    // workspace alive.
    self.reset();
    if (auto attachment = session->attachment()) {
        auto detaching = detachRegardless(executor, attachment);
        co_await std::move(detaching);
    }
}

asio::awaitable<void> NerimHostWorkspace::detachTerminal(NerimTerminalSummary terminal) {
    return detachTerminalFor(shared_from_this(), std::move(terminal));
}

// Withdraws a running opening first, so openTerminalFor drops its attachment instead of bringing
// the tab back. The terminal is hidden whether or not a session was open, and the terminal access
// hears of it last.
asio::awaitable<void> NerimHostWorkspace::detachTerminalFor(Self self,
                                                            NerimTerminalSummary terminal) {
    if (auto found = self->openingTerminals_.find(terminal.id);
        found != self->openingTerminals_.end()) {
        found->second.requested = false;
    }
    if (auto open = self->sessionForTerminal(terminal.id)) {
        // Gets a copy of the pointer, since closeSessionFor lets its own go and the workspace is
        // still needed below.
        co_await closeSessionFor(self, open, true);
    } else {
        auto hidden = self->hiddenTerminalIDs_;
        hidden.insert(terminal.id);
        self->setHiddenTerminalIDs(std::move(hidden));
    }
    self->terminals_->detached(*self, terminal);
}

asio::awaitable<void> NerimHostWorkspace::renameTerminal(NerimTerminalSummary terminal,
                                                         std::string name) {
    return terminals_->rename(shared_from_this(), std::move(terminal), std::move(name));
}

asio::awaitable<void> NerimHostWorkspace::terminateTerminal(NerimTerminalSummary terminal) {
    return terminals_->terminate(shared_from_this(), std::move(terminal));
}

asio::awaitable<void> NerimHostWorkspace::reloadTerminals(std::shared_ptr<NerimClient> client,
                                                          NerimConnectionGeneration generation) {
    return reloadTerminalsFor(shared_from_this(), std::move(client), generation);
}

asio::awaitable<void> NerimHostWorkspace::reloadTerminalsFor(Self self,
                                                             std::shared_ptr<NerimClient> client,
                                                             NerimConnectionGeneration generation) {
    ServerSessionSnapshot snapshot;
    std::exception_ptr failure;
    try {
        // The check before the load avoids asking an outdated client. The one after it keeps an
        // answer from a replaced connection out of the list; no suspension follows before the
        // snapshot is applied.
        co_await self->requireCurrentClient(client, generation);
        snapshot = co_await loadServerSessionSnapshot(client);
        co_await self->requireCurrentClient(client, generation);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        co_await handleTerminalErrorFor(std::move(self), failure, generation, client);
        co_return;
    }
    self->applySnapshot(std::move(snapshot));
}

asio::awaitable<void> NerimHostWorkspace::handleTerminalError(std::exception_ptr error,
                                                              NerimConnectionGeneration generation,
                                                              std::shared_ptr<NerimClient> client) {
    return handleTerminalErrorFor(shared_from_this(), std::move(error), generation,
                                  std::move(client));
}

// Lets an error through only if it still matters: the task is not cancelled, the generation is the
// one the operation started with, the workspace is live and the error is no cancellation. What
// passes is handled in the way of the connection kind.
asio::awaitable<void>
NerimHostWorkspace::handleTerminalErrorFor(Self self, std::exception_ptr error,
                                           NerimConnectionGeneration generation,
                                           std::shared_ptr<NerimClient> client) {
    const bool cancelled = co_await isTaskCancelled();
    if (cancelled || generation != self->connectionGeneration_ || !self->isLive() ||
        isCancellation(error)) {
        co_return;
    }
    self->terminals_->handleError(*self, std::move(error), client);
}

void NerimHostWorkspace::sessionRequestedReconnect(
    const std::shared_ptr<NerimShellSession>& session, std::exception_ptr error) {
    // A session may still report after its tab was closed; that must not start a reconnection.
    if (!hasSession(session.get())) {
        return;
    }
    terminals_->sessionRequestedReconnect(*this, *session, std::move(error));
}

// Without a localization the warning consists of the bare title.
void NerimHostWorkspace::warnReadOnlyInput(const std::string& title) {
    setReadOnlyInputWarning(services_.localization
                                ? services_.localization->format(texts::readOnlyWarning, {title})
                                : title);
}

} // namespace nerim
