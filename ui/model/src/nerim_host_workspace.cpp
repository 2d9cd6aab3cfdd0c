/*
 * Holds the state of one host's connection and takes that connection down again. Observers are
 * told before each change made through the setters, and views read status, sessions and errors
 * from here. Asynchronous work carries the generation it was started with; a disconnect or cancel
 * advances the counter, so a coroutine that resumes late finds a mismatch and drops its result.
 * The teardown coroutines first clear the state without suspending, then release the workspace,
 * and only then close connections and join the cancelled tasks.
 */
#include <variant>

#include <ui/files/model/nerim_remote_project_store.h>
#include <ui/model/nerim_host_workspace.h>

#include "finish_regardless.h"
#include "nerim_terminal_access.h"

namespace nerim {

// The Private argument keeps outside code from calling the public constructor that make_shared
// needs. Shared ownership is required, since the methods below call shared_from_this and
// weak_from_this.
std::shared_ptr<NerimHostWorkspace> NerimHostWorkspace::make(NerimHostProfile host,
                                                             NerimHostWorkspaceServices services,
                                                             Generations start) {
    return std::make_shared<NerimHostWorkspace>(Private{}, std::move(host), std::move(services),
                                                start);
}

// The generations continue from the given start values. The directory budget is read from the
// member services_, because the parameter has already been moved from at that point.
NerimHostWorkspace::NerimHostWorkspace(Private, NerimHostProfile host,
                                       NerimHostWorkspaceServices services, Generations start)
    : host_(std::move(host)), services_(std::move(services)),
      connectionGeneration_(start.connection), reconnectGeneration_(start.reconnect),
      remoteDirectoryBudget_(services_.remoteDirectoryBudget) {
    pickProtocolAccess();
    // The project store is optional; without it the workspace starts with no projects and no
    // selection.
    if (services_.projectStore) {
        auto snapshot = services_.projectStore->load(host_.id);
        remoteProjects_ = std::move(snapshot.projects);
        selectedRemoteProjectID_ = snapshot.selectedProjectID;
    }
}

// Chooses terminal and file access by protocol. A missing factory leaves fileAccess_ null, so its
// users must allow for that. When this runs from the constructor, the factories receive a
// workspace that has no shared owner yet and whose projects are not loaded.
void NerimHostWorkspace::pickProtocolAccess() {
    const auto& files = services_.fileAccess;
    switch (host_.connectionProtocol) {
    case NerimHostProtocol::nerim:
        terminals_ = TerminalAccess::makeProtocolTerminals();
        fileAccess_ = files.protocol ? files.protocol(*this, services_) : nullptr;
        return;
    case NerimHostProtocol::ssh:
        terminals_ = TerminalAccess::makeSSHTerminals();
        fileAccess_ = files.sftp ? files.sftp(*this, services_) : nullptr;
        return;
    }
}

// Flushes the project save while the members it may need are still alive.
NerimHostWorkspace::~NerimHostWorkspace() {
    remoteProjectSave_.flush();
}

// The notification precedes the assignment, so an observer that reads the status inside willChange
// still sees the old value. The setters below keep the same order.
void NerimHostWorkspace::setStatus(NerimWorkspaceStatus status) {
    observers_.willChange();
    status_ = std::move(status);
}
void NerimHostWorkspace::setConnectionPhase(NerimConnectionPhase phase) {
    observers_.willChange();
    connectionPhase_ = phase;
}
void NerimHostWorkspace::setErrorMessage(std::optional<std::string> message) {
    observers_.willChange();
    errorMessage_ = std::move(message);
}
void NerimHostWorkspace::setHostTrustRequest(std::optional<NerimHostTrustRequest> request) {
    observers_.willChange();
    hostTrustRequest_ = std::move(request);
}
void NerimHostWorkspace::setRemoteTerminals(std::vector<NerimTerminalSummary> terminals) {
    observers_.willChange();
    remoteTerminals_ = std::move(terminals);
}
void NerimHostWorkspace::setSessions(std::vector<std::shared_ptr<NerimShellSession>> sessions) {
    observers_.willChange();
    sessions_ = std::move(sessions);
}
void NerimHostWorkspace::setSelectedSessionID(std::optional<std::string> id) {
    observers_.willChange();
    selectedSessionID_ = std::move(id);
}
void NerimHostWorkspace::setHiddenTerminalIDs(std::set<std::string> ids) {
    observers_.willChange();
    hiddenTerminalIDs_ = std::move(ids);
}

// Sends two notifications: after the first, the status is already failed while the error message
// is still the previous one.
void NerimHostWorkspace::failWith(const std::string& description) {
    setStatus(NerimWorkspaceFailed{description});
    setErrorMessage(description);
}

// Needs both the status and a task handle. Between storing the handle and the first step of
// connect the status is still the old one, and this returns false.
bool NerimHostWorkspace::isConnecting() const {
    return std::holds_alternative<NerimWorkspaceConnecting>(status_) && connectionTask_;
}

bool NerimHostWorkspace::isReconnecting() const {
    return std::holds_alternative<NerimWorkspaceReconnecting>(status_) && reconnectTask_;
}

// A running reconnect task rules the client out even if the status still says connected.
bool NerimHostWorkspace::canUseNerimClient() const {
    return host_.connectionProtocol == NerimHostProtocol::nerim &&
           std::holds_alternative<NerimWorkspaceConnected>(status_) && connection_.client() &&
           !reconnectTask_;
}

// Created on first use. If the factory is absent or returns null, the next call tries again, so
// callers have to test the result.
std::shared_ptr<NerimPortForwardingControl> NerimHostWorkspace::portForwarding() {
    if (!portForwarding_ && services_.makePortForwarding) {
        portForwarding_ = services_.makePortForwarding(host_.id);
        if (portForwarding_) {
            // The control is owned by this workspace, so a strong reference in its callback would
            // form a cycle and neither would be destroyed.
            const Weak weak = weak_from_this();
            portForwarding_->setOnConnectionFailure([weak](std::exception_ptr error,
                                                           std::shared_ptr<NerimClient> client) {
                if (auto self = weak.lock()) {
                    self->probeConnectionAfterForwardFailure(std::move(error), std::move(client));
                }
            });
        }
    }
    return portForwarding_;
}

// Names the connection that file work belongs to. An absent client leaves its field empty, which
// is distinct from a client whose serial is 0.
NerimHostWorkspace::FileLifecycle NerimHostWorkspace::fileLifecycle() const {
    FileLifecycle token{connectionGeneration_.value(), reconnectGeneration_.value(), {}, {}};
    if (connection_.client()) {
        token.client = connection_.protocol().serial;
    }
    if (connection_.sshClient()) {
        token.ssh = connection_.ssh().serial;
    }
    return token;
}

asio::awaitable<void>
NerimHostWorkspace::requireCurrentClient(std::shared_ptr<NerimClient> client,
                                         NerimConnectionGeneration generation) const {
    // Read before the suspension below, which only asks the task.
    const bool sameGeneration = generation == connectionGeneration_;
    // Reconnecting counts as live, so work done while the connection is being recovered is not
    // turned away.
    const bool live = std::holds_alternative<NerimWorkspaceReconnecting>(status_) ||
                      std::holds_alternative<NerimWorkspaceConnected>(status_);
    const bool sameClient = connection_.carries(client);
    if (!sameGeneration) {
        throw CancellationError();
    }
    // After this wait only locals are read, so the answer describes the workspace as it was when
    // the check began.
    const bool cancelled = co_await isTaskCancelled();
    if (cancelled || !live || !sameClient) {
        throw CancellationError();
    }
}

// Also takes the client away from port forwarding, which would otherwise go on using a connection
// that is about to be closed.
NerimHostWorkspace::ProtocolConnection NerimHostWorkspace::takeClient() {
    auto taken = connection_.take();
    if (auto forwarding = portForwarding()) {
        forwarding->setClient(nullptr);
    }
    return taken;
}

// Clears the state in one run without suspending and closes nothing: the caller has to end the
// returned sessions' attachments and close the returned client. The identity is forgotten, so the
// next connect must unlock it again. An SSH connection is left in place for the caller to take.
NerimHostWorkspace::DroppedConnection NerimHostWorkspace::dropConnection() {
    // The sessions are copied before the list is emptied, because the caller still needs their
    // attachments.
    DroppedConnection dropped{sessions_, {}};
    setSessions({});
    setSelectedSessionID(std::nullopt);
    setRemoteTerminals({});
    defaultServerWorkspaceID_.reset();
    setHiddenTerminalIDs({});
    dropped.client = takeClient();
    connection_.setIdentity(std::nullopt);
    setStatus(NerimWorkspaceDisconnected{});
    setErrorMessage(std::nullopt);
    return dropped;
}

// Installation comes first, since both the watch and the forwarding read the client from
// connection_.
void NerimHostWorkspace::installClient(ProtocolConnection connection) {
    connection_.install(std::move(connection));
    watchClientConnection();
    if (auto forwarding = portForwarding()) {
        forwarding->setClient(connection_.client());
    }
}

void NerimHostWorkspace::watchClientConnection() {
    if (!connection_.client()) {
        return;
    }
    // Binds the watch to the client installed now, so the loss of an old client is reported with
    // that old client and not with its successor.
    auto body = [client = connection_.client()](Weak owner) {
        return watchClientEnded(std::move(owner), client);
    };
    connection_.setWatch(
        Task<void>::spawn(services_.mainExecutor, Weak(shared_from_this()), std::move(body)));
}

asio::awaitable<void> NerimHostWorkspace::watchClientEnded(Weak owner,
                                                           std::shared_ptr<NerimClient> client) {
    std::exception_ptr cause = co_await client->connectionEnded();
    // No cause: disconnected here, by whoever took the client.
    if (!cause || isCancellation(cause)) {
        co_return;
    }
    // The workspace is held only weakly during the wait, so a long-lived connection does not keep
    // it alive.
    if (auto self = owner.lock()) {
        self->handleConnectionLoss(std::move(cause), std::move(client));
    }
}

// The strong reference is taken at the call and handed to the coroutine, which therefore does not
// depend on the caller keeping the workspace.
asio::awaitable<void> NerimHostWorkspace::disconnect() {
    return disconnectFor(shared_from_this());
}
asio::awaitable<void> NerimHostWorkspace::cancelConnect() {
    return cancelConnectFor(shared_from_this());
}
asio::awaitable<void> NerimHostWorkspace::cancelReconnect() {
    return cancelReconnectFor(shared_from_this());
}

asio::awaitable<void> NerimHostWorkspace::disconnectFor(Self self) {
    // Done before the branches below, so a disconnect during a connect or reconnect drops the
    // desired forwards too. cancelConnect and cancelReconnect alone only remove the client and
    // leave those wishes in place.
    if (auto forwarding = self->portForwarding()) {
        forwarding->clearDesired();
        forwarding->setClient(nullptr);
    }
    if (std::holds_alternative<NerimWorkspaceConnecting>(self->status_) && self->connectionTask_) {
        co_await cancelConnectFor(std::move(self));
        co_return;
    }
    if (std::holds_alternative<NerimWorkspaceReconnecting>(self->status_) && self->reconnectTask_) {
        co_await cancelReconnectFor(std::move(self));
        co_return;
    }
    // One step, so observers never see a half-cleared workspace.
    auto connectTask = std::exchange(self->connectionTask_, {});
    connectTask.cancel();
    auto reconnectTask = self->reconnectTask_;
    // Advanced before the state is cleared: a connect running as generation 4 no longer matches
    // the counter when it resumes, and cannot write into the cleared workspace.
    self->connectionGeneration_.advance();
    self->reconnectGeneration_.advance();
    self->reconnectTask_ = {};
    reconnectTask.cancel();
    auto [sessions, client] = self->dropConnection();
    auto ssh = self->connection_.takeSSH();
    const auto executor = self->services_.mainExecutor;
    // The executor was copied out above, so the workspace may be destroyed while the closing below
    // goes on.
    self.reset();

    // Attachments are detached before the connection closes, while there is still a client to
    // carry the detach.
    for (const auto& session : sessions) {
        if (auto attachment = session->attachment()) {
            auto detaching = detachRegardless(executor, attachment);
            co_await std::move(detaching);
        }
    }
    auto closing = closeConnectionsRegardless(executor, client.client, ssh.client);
    co_await std::move(closing);
    // Joining comes last, so the caller resumes only once the cancelled tasks have ended. Empty
    // handles are skipped.
    if (connectTask) {
        co_await connectTask.join();
    }
    if (reconnectTask) {
        co_await reconnectTask.join();
    }
}

asio::awaitable<void> NerimHostWorkspace::cancelConnectFor(Self self) {
    // Repeated here because cancelConnect enters directly; with no attempt under way the call does
    // nothing.
    if (!std::holds_alternative<NerimWorkspaceConnecting>(self->status_) ||
        !self->connectionTask_) {
        co_return;
    }
    self->connectionGeneration_.advance();
    auto task = std::exchange(self->connectionTask_, {});
    task.cancel();
    // Does not go through dropConnection, so the session list and the selection survive a
    // cancelled connect.
    auto client = self->takeClient();
    auto ssh = self->connection_.takeSSH();
    self->connection_.setIdentity(std::nullopt);
    self->setStatus(NerimWorkspaceDisconnected{});
    self->setErrorMessage(std::nullopt);
    const auto executor = self->services_.mainExecutor;
    self.reset();

    auto closing = closeConnectionsRegardless(executor, client.client, ssh.client);
    co_await std::move(closing);
    co_await task.join();
}

asio::awaitable<void> NerimHostWorkspace::cancelReconnectFor(Self self) {
    if (!std::holds_alternative<NerimWorkspaceReconnecting>(self->status_) ||
        !self->reconnectTask_) {
        co_return;
    }
    self->connectionGeneration_.advance();
    // Both counters move, because recovery work may be checked against either the connection or
    // the reconnect generation.
    self->reconnectGeneration_.advance();
    auto task = std::exchange(self->reconnectTask_, {});
    task.cancel();
    auto [sessions, client] = self->dropConnection();
    const auto executor = self->services_.mainExecutor;
    self.reset();

    // Unlike a plain disconnect, this cancels the attachments instead of detaching them.
    for (const auto& session : sessions) {
        if (auto attachment = session->attachment()) {
            auto cancelling = cancelRegardless(executor, attachment);
            co_await std::move(cancelling);
        }
    }
    // The client can be absent in the middle of a reconnect, and then there is nothing to close.
    if (client.client) {
        auto closing = disconnectRegardless(executor, client.client);
        co_await std::move(closing);
    }
    co_await task.join();
}

} // namespace nerim

std::size_t std::hash<nerim::NerimHostWorkspace::FileLifecycle>::operator()(
    const nerim::NerimHostWorkspace::FileLifecycle& token) const noexcept {
    std::size_t seed = 0;
    // Each value is mixed with shifted copies of the seed, so the order of the calls affects the
    // result.
    const auto feed = [&seed](std::uint64_t value) {
        seed ^=
            std::hash<std::uint64_t>{}(value) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
    };
    feed(token.connection);
    feed(token.recovery);
    for (const auto& identity : {token.client, token.ssh}) {
        // The presence flag keeps different tokens apart: an empty client with ssh 5 feeds 0, 1,
        // 5, while client 5 with an empty ssh feeds 1, 5, 0.
        feed(identity ? 1 : 0);
        if (identity) {
            feed(*identity);
        }
    }
    return seed;
}
