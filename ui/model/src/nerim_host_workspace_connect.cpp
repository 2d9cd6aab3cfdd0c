// Connecting a host workspace: identity, client, session snapshot, and the trust answers.
// GCC 12 reports Asio's own frame allocation of the long connect coroutine as a mismatched
// new/delete pair (a known false positive of its inlining of the awaitable frame's operators).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <algorithm>
#include <variant>

#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include <ui/model/nerim_host_workspace.h>

#include "finish_regardless.h"
#include "workspace_texts.h"

namespace nerim {

asio::awaitable<void> NerimHostWorkspace::ensureConnected() {
    return ensureConnectedFor(shared_from_this());
}

// Starts an attempt only from the disconnected or failed status and returns at once when connected
// or reconnecting. The outcome of an attempt is left in the status, the error message or the trust
// request, so callers read it there after the wait.
asio::awaitable<void> NerimHostWorkspace::ensureConnectedFor(Self self) {
    // A second caller shares the running attempt instead of starting another. The handle is copied
    // because the attempt clears the field before it ends.
    if (self->connectionTask_) {
        auto running = self->connectionTask_;
        self.reset();
        co_await running.join();
        co_return;
    }
    if (!std::holds_alternative<NerimWorkspaceDisconnected>(self->status_) &&
        !std::holds_alternative<NerimWorkspaceFailed>(self->status_)) {
        co_return;
    }
    self->setHostTrustRequest(std::nullopt);
    self->setErrorMessage(std::nullopt);
    // The new generation travels with the task; anything left over from an earlier attempt stops
    // matching from here on.
    const auto generation = self->connectionGeneration_.advance();
    auto body = [generation](Weak owner) { return connect(std::move(owner), generation); };
    auto task = Task<void>::spawn(self->services_.mainExecutor, Weak(self), std::move(body));
    // Stored before the wait, because isCurrent treats an empty handle as a cancelled attempt.
    self->connectionTask_ = task;
    self.reset();
    co_await task.join();
}

// Tells a connect attempt whether it may still write its results. The workspace is locked after
// the suspension, so the generation and handle are read as they are at the moment of the answer.
asio::awaitable<bool> NerimHostWorkspace::isCurrent(Weak owner,
                                                    NerimConnectionGeneration generation) {
    const bool cancelled = co_await isTaskCancelled();
    auto self = owner.lock();
    co_return !cancelled && self && self->connectionGeneration_ == generation &&
        self->connectionTask_;
}

namespace {

// Where a connect error came from: only the snapshot's errors disconnect the new client here.
enum class ConnectStage { identity, client, snapshot };

} // namespace

// Runs one attempt: unlock the identity, open the client, then for the Nerim protocol load the
// sessions and install everything. Between the steps it holds the workspace only weakly and locks
// it in short scopes, so a pending attempt does not keep it alive. After each wait that yields a
// result, isCurrent decides whether to go on.
asio::awaitable<void> NerimHostWorkspace::connect(Weak owner,
                                                  NerimConnectionGeneration generation) {
    // A new task may start inline, inside ensureConnected: let it store the handle first.
    const auto ownExecutor = co_await asio::this_coro::executor;
    // Without this turn through the executor the isCurrent call below could find connectionTask_
    // still empty, and the attempt would end without having done anything.
    co_await asio::post(ownExecutor, asio::use_awaitable);
    const bool startsCurrent = co_await isCurrent(owner, generation);
    if (!startsCurrent) {
        co_return;
    }
    std::optional<NerimIdentity> identity;
    IdentityProvider provider;
    std::shared_ptr<NerimKeychain> keychain;
    std::string reason;
    UUID keyID;
    bool ssh = false;
    asio::any_io_executor executor;
    {
        // Copies what the waits below need, so no strong reference has to stay alive across them.
        auto self = lockOwner(owner);
        self->setStatus(NerimWorkspaceConnecting{});
        self->setConnectionPhase(NerimConnectionPhase::unlockingKey);
        identity = self->connection_.identity();
        provider = self->identityProvider_;
        keychain = self->services_.keychain;
        keyID = self->host_.keyID;
        ssh = self->host_.connectionProtocol == NerimHostProtocol::ssh;
        executor = self->services_.mainExecutor;
        if (self->services_.localization) {
            reason =
                self->services_.localization->format("解锁用于连接 %@ 的私钥", {self->host_.name});
        }
    }

    auto stage = ConnectStage::identity;
    ProtocolConnection connection;
    std::exception_ptr failure;
    try {
        // An identity kept from an earlier attempt skips the unlock; the cancel and disconnect
        // paths clear it.
        if (!identity) {
            std::optional<NerimIdentity> unlocked;
            if (provider) {
                unlocked = co_await provider();
            } else {
                unlocked = co_await keychain->unlockIdentity(keyID, reason);
            }
            // Checked before the identity is stored, so an attempt cancelled during the unlock
            // leaves no key behind in the workspace.
            const bool current = co_await isCurrent(owner, generation);
            if (!current) {
                co_return;
            }
            auto self = lockOwner(owner);
            // Stored and reported before the move into the local further down, which empties the
            // source.
            self->connection_.setIdentity(unlocked);
            if (self->services_.identityUnlocked) {
                self->services_.identityUnlocked(keyID, unlocked->authorizedKey());
            }
            identity = std::move(unlocked);
        }
        {
            auto self = lockOwner(owner);
            // Runs for a kept identity as well as a fresh one, and has to come before the identity
            // is moved into the connector.
            if (self->services_.remoteTextCache) {
                self->services_.remoteTextCache->updateIdentityScope(self->host_,
                                                                     identity->authorizedKey());
            }
            self->setConnectionPhase(NerimConnectionPhase::connecting);
        }
        // An error from here until the snapshot stage has no client in the local connection, so
        // the handler at the end has nothing to disconnect.
        stage = ConnectStage::client;
        if (ssh) {
            NerimSSHConnector connector;
            NerimHostProfile host;
            {
                auto self = lockOwner(owner);
                connector = self->services_.sshConnector;
                host = self->host_;
            }
            auto sshClient =
                co_await connector(host.host, host.port, host.username, std::move(*identity));
            const bool current = co_await isCurrent(owner, generation);
            if (!current) {
                // The workspace never received this connection, so it must be closed here or
                // nobody would close it.
                auto closing = closeRegardless(executor, sshClient);
                co_await std::move(closing);
                co_return;
            }
            auto self = lockOwner(owner);
            self->connection_.installSSH(std::move(sshClient));
            // This path loads no session snapshot, so what an earlier connection left in these
            // fields is cleared.
            self->setRemoteTerminals({});
            self->defaultServerWorkspaceID_.reset();
            self->setHiddenTerminalIDs({});
            self->setStatus(NerimWorkspaceConnected{});
            // Marks the attempt as finished. With the handle left in place, isConnecting and
            // ensureConnected would go on treating it as running.
            self->connectionTask_ = {};
            self->watchSSHConnection();
            co_return;
        }
        connection = co_await openProtocolClient(owner, std::move(*identity));
        const bool connected = co_await isCurrent(owner, generation);
        if (!connected) {
            // As with SSH, a client that arrives after a cancel belongs to nobody else and is
            // disconnected here.
            auto closing = disconnectRegardless(executor, connection.client);
            co_await std::move(closing);
            co_return;
        }
        std::shared_ptr<NerimClient> client = connection.client;
        ServerSessionSnapshot snapshot;
        {
            auto self = lockOwner(owner);
            self->setConnectionPhase(NerimConnectionPhase::loadingSessions);
            // From here until the installation a failure must disconnect the new client, which so
            // far only this coroutine owns.
            stage = ConnectStage::snapshot;
            auto load = self->loadServerSessionSnapshotWithinDeadline(client);
            self.reset();
            snapshot = co_await std::move(load);
        }
        const bool loaded = co_await isCurrent(owner, generation);
        if (!loaded) {
            auto closing = disconnectRegardless(executor, client);
            co_await std::move(closing);
            co_return;
        }
        auto self = lockOwner(owner);
        // No suspension lies between the last check and these assignments. The client goes in
        // first and the status changes after the snapshot is applied, so a workspace that reports
        // connected already has its sessions.
        self->installClient(std::move(connection));
        self->applySnapshot(snapshot);
        self->setHiddenTerminalIDs({});
        self->setStatus(NerimWorkspaceConnected{});
        self->connectionTask_ = {};
        // Sessions an ended reconnect left waiting come back on this connection.
        const bool waiting =
            std::any_of(self->sessions_.begin(), self->sessions_.end(),
                        [](const auto& session) { return session->status() == "reconnecting"; });
        if (!waiting) {
            co_return;
        }
        // Read back from connection_, because the local value was moved into it.
        auto installed = self->connection_.protocol();
        self.reset();
        co_await reattachAfterConnect(owner, generation, std::move(installed), std::move(snapshot));
        co_return;
    } catch (...) {
        // A handler cannot contain co_await, so the exception is kept and dealt with after the
        // block.
        failure = std::current_exception();
    }

    // Once the connection has been moved into the workspace the local client is null, so a later
    // failure does not disconnect an installed client.
    if (stage == ConnectStage::snapshot && connection.client) {
        auto closing = disconnectRegardless(executor, connection.client);
        co_await std::move(closing);
    }
    auto self = owner.lock();
    // A newer attempt or a disconnect has advanced the generation and owns the state now; this
    // failure must not overwrite it.
    if (!self || self->connectionGeneration_ != generation) {
        co_return;
    }
    // Cleared before the outcome is published, so a retry starts a new attempt instead of joining
    // this one.
    self->connectionTask_ = {};
    try {
        // Rethrown to sort the outcome by type. A cancellation leaves the workspace disconnected
        // without an error message; only the last handler marks it as failed.
        std::rethrow_exception(mapCancellation(failure));
    } catch (const CancellationError&) {
        self->setStatus(NerimWorkspaceDisconnected{});
    } catch (const NerimHostTrustRequest& request) {
        // An unconfirmed host is a question and not a failure: the error is cleared and the
        // request is kept until acceptHostTrust or rejectHostTrust answers it.
        self->setStatus(NerimWorkspaceDisconnected{});
        self->setErrorMessage(std::nullopt);
        self->setHostTrustRequest(request);
    } catch (...) {
        self->failWith(self->describe(std::current_exception()));
    }
}

// Opens the client and pairs it with an attacher, without touching the workspace's state; the
// caller checks that the attempt is current and installs the result.
asio::awaitable<NerimHostWorkspace::ProtocolConnection>
NerimHostWorkspace::openProtocolClient(Weak owner, NerimIdentity identity) {
    ClientConnector connector;
    NerimConnectionProfile profile;
    std::shared_ptr<NerimKnownHosts> knownHosts;
    NerimClientEnvironment environment;
    {
        auto self = lockOwner(owner);
        connector = self->clientConnector_;
        profile = {self->host_.host, self->host_.port, self->host_.username,
                   NerimHostTrustPolicy::strict};
        knownHosts = self->services_.knownHosts;
        environment = self->services_.clientEnvironment;
    }
    std::shared_ptr<NerimClient> client;
    // A connector set on the workspace replaces the normal connect entirely and receives only the
    // identity, so the profile and the known hosts play no part then.
    if (connector) {
        client = co_await connector(std::move(identity));
    } else {
        client = co_await NerimClient::connect(
            std::move(profile), std::move(identity), std::move(knownHosts),
            NerimTransportBackends::current, NerimTerminalDatagramPolicy::automatic,
            DatagramExperiment::off, environment);
    }
    // Made while client is still valid; the return statement below moves it away.
    auto attacher = NerimTerminalAttacher::make(
        client, NerimTerminalAttachmentEnvironment{environment.executor, environment.clock});
    co_return ProtocolConnection{std::move(client), std::move(attacher), 0};
}

asio::awaitable<void> NerimHostWorkspace::acceptHostTrust(NerimHostTrustRequest request) {
    return acceptHostTrustFor(shared_from_this(), std::move(request));
}

asio::awaitable<void> NerimHostWorkspace::acceptHostTrustFor(Self self,
                                                             NerimHostTrustRequest request) {
    // Withdrawn before the wait, so the same request cannot be answered a second time in the
    // meantime.
    self->setHostTrustRequest(std::nullopt);
    auto knownHosts = self->services_.knownHosts;
    std::optional<std::string> refusal;
    try {
        co_await knownHosts->confirmTrustRequest(std::move(request));
    } catch (...) {
        refusal = self->describe(std::current_exception());
    }
    // If the confirmation failed, no connect is tried. The failed status still lets a later
    // ensureConnected start a new attempt.
    if (refusal) {
        self->failWith(*refusal);
        co_return;
    }
    co_await ensureConnectedFor(std::move(self));
}

asio::awaitable<void> NerimHostWorkspace::rejectHostTrust() {
    return rejectHostTrustFor(shared_from_this());
}

asio::awaitable<void> NerimHostWorkspace::rejectHostTrustFor(Self self) {
    // Copied before the field is cleared, since the discard below needs the request. With no
    // request pending the call does nothing.
    auto request = self->hostTrustRequest_;
    if (!request) {
        co_return;
    }
    self->setHostTrustRequest(std::nullopt);
    auto knownHosts = self->services_.knownHosts;
    self.reset();
    co_await knownHosts->discardTrustRequest(std::move(*request));
}

// Brings waiting sessions back on the connection just installed. Attachments are made first and
// committed together at the end; if the connection is no longer the current one by then, they are
// cancelled.
asio::awaitable<void> NerimHostWorkspace::reattachAfterConnect(Weak owner,
                                                               NerimConnectionGeneration generation,
                                                               ProtocolConnection connection,
                                                               ServerSessionSnapshot snapshot) {
    const auto client = connection.client;
    // Uses isClientCurrent because connect has already cleared connectionTask_, and isCurrent
    // would therefore answer false here.
    CurrencyTest current = [owner, generation, client] {
        return isClientCurrent(owner, generation, client);
    };
    Reattachment outcome;
    std::exception_ptr failure;
    try {
        outcome = co_await reattachSessions(owner, connection.attacher, snapshot, current);
    } catch (...) {
        failure = std::current_exception();
    }
    bool storageUnavailable = false;
    // Asked only if the attachments succeeded and are still wanted; an error from the question
    // counts as a failure of the whole step.
    if (!failure && outcome.current) {
        try {
            storageUnavailable = co_await client->inputRecoveryStorageUnavailable();
        } catch (...) {
            failure = std::current_exception();
        }
    }
    // Asked again after the last wait on the client, because a disconnect may have come in while
    // that was pending.
    const bool committing = co_await current();
    auto self = owner.lock();
    if (!self) {
        co_return;
    }
    const auto executor = self->services_.mainExecutor;
    if (failure) {
        // A transport failure here is a loss of this connection: the reconnect brings the
        // waiting sessions back.
        if (committing && !isCancellation(failure)) {
            self->handleConnectionLoss(failure, client);
        }
        co_return;
    }
    // Nothing was committed, so the new attachments have no other owner and must be cancelled
    // here.
    if (!outcome.current || !committing) {
        auto made = outcome.attachments();
        self.reset();
        co_await cancelEach(executor, std::move(made));
        co_return;
    }
    // The commit returns the attachments it displaced. They are cancelled after the workspace is
    // released, so that wait does not keep it alive.
    auto replaced = self->commitReattachment(std::move(outcome), storageUnavailable);
    self.reset();
    co_await cancelEach(executor, std::move(replaced));
}

// Besides the generation this compares the client itself, so a reconnect that swaps the client
// ends the work even if the generation stays the same.
asio::awaitable<bool> NerimHostWorkspace::isClientCurrent(Weak owner,
                                                          NerimConnectionGeneration generation,
                                                          std::shared_ptr<NerimClient> client) {
    const bool cancelled = co_await isTaskCancelled();
    auto self = owner.lock();
    co_return !cancelled && self && self->connectionGeneration_ == generation &&
        self->connection_.client() == client && self->isLive();
}

// Captures the serial along with the client, so the end of the connection can be matched against
// whatever is installed by then.
void NerimHostWorkspace::watchSSHConnection() {
    auto body = [ssh = connection_.sshClient(), serial = connection_.ssh().serial](Weak owner) {
        return watchSSHClosed(std::move(owner), ssh, serial);
    };
    Task<void>::spawn(services_.mainExecutor, Weak(shared_from_this()), std::move(body));
}

asio::awaitable<void> NerimHostWorkspace::watchSSHClosed(Weak owner,
                                                         std::shared_ptr<NerimSSHConnecting> ssh,
                                                         std::uint64_t serial) {
    // An exception from closed() is treated like a returned cause, so both ways of ending lead to
    // the same check.
    std::exception_ptr cause;
    try {
        cause = co_await ssh->closed();
    } catch (...) {
        cause = std::current_exception();
    }
    auto self = owner.lock();
    // No cause: the workspace closed it itself.
    if (!self || !cause || isCancellation(cause) || !self->connection_.sshClient() ||
        self->connection_.ssh().serial != serial) {
        co_return;
    }
    self->failWith(self->describe(cause));
    // Every shell of the connection went with it; one whose stream has not ended yet (or that
    // was never shown) would otherwise look alive.
    for (const auto& session : std::vector(self->sessions_)) {
        const auto& status = session->status();
        // Sessions in another status are passed over, so a shell that had already ended keeps its
        // own result.
        if (status == "running" || status == "reconnecting") {
            self->failSessionRecovery(self->text(texts::sshSessionEnded), *session);
        }
    }
    // Taken out of the workspace before the close, so connection_ offers no dead client during the
    // wait and the workspace can be released first.
    auto dead = self->connection_.takeSSH();
    const auto executor = self->services_.mainExecutor;
    self.reset();
    auto closing = closeRegardless(executor, dead.client);
    co_await std::move(closing);
}

} // namespace nerim
