// The terminals of a Nerim host: spawned, renamed and closed on the server through the protocol
// client, their input lease taken by an attach, and a transport failure a loss of connection.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete" // see nerim_host_workspace_connect.cpp

#include <functional>
#include <variant>

#include <core/identity/nerim_input_recovery_store.h>
#include <protocol/nerim_protocol_error.h>

#include "error_holds.h"
#include "finish_regardless.h"
#include "nerim_terminal_access.h"
#include "workspace_texts.h"

namespace nerim {

namespace {

// Strips the six ASCII whitespace characters from both ends and leaves inner ones alone: "  my
// shell \n" becomes "my shell". Text of nothing but whitespace yields an empty string, which
// rename relies on to mean that the custom name is dropped.
std::string trimmed(const std::string& text) {
    const auto isSpace = [](unsigned char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
    };
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && isSpace(static_cast<unsigned char>(text[begin]))) {
        ++begin;
    }
    while (end > begin && isSpace(static_cast<unsigned char>(text[end - 1]))) {
        --end;
    }
    return text.substr(begin, end - begin);
}

} // namespace

// Methods that wait on the server note the client and connection generation first and compare them
// afterwards, because the workspace may have reconnected or closed meanwhile. Failures are passed
// to handleTerminalErrorFor together with that client, so a late error can be told apart from one
// on the present connection.
class NerimHostWorkspace::ProtocolTerminals final : public NerimHostWorkspace::TerminalAccess {
public:
    asio::awaitable<void> create(Self self) override;
    asio::awaitable<void> claimInput(Self self,
                                     std::shared_ptr<NerimShellSession> session) override;
    asio::awaitable<void> rename(Self self, NerimTerminalSummary terminal,
                                 std::string name) override;
    asio::awaitable<void> terminate(Self self, NerimTerminalSummary terminal) override;
    void handleError(NerimHostWorkspace& workspace, std::exception_ptr error,
                     const std::shared_ptr<NerimClient>& client) override;
    void sessionRequestedReconnect(NerimHostWorkspace& workspace, NerimShellSession& session,
                                   std::exception_ptr error) override;

private:
    using Request = std::function<asio::awaitable<void>(NerimClient& client)>;
    // Sends one request through the current client and returns whether it was carried out on
    // the connection still current; otherwise its failure took the common error path.
    static asio::awaitable<bool> sendOnCurrent(Self self, Request request);
};

std::unique_ptr<NerimHostWorkspace::TerminalAccess>
NerimHostWorkspace::TerminalAccess::makeProtocolTerminals() {
    return std::make_unique<ProtocolTerminals>();
}

asio::awaitable<bool> NerimHostWorkspace::ProtocolTerminals::sendOnCurrent(Self self,
                                                                           Request request) {
    const auto client = self->connection_.client();
    const auto generation = self->connectionGeneration_;
    // C++ forbids co_await inside a catch handler, so the exception is carried out of the try
    // block and dealt with below.
    std::exception_ptr failure;
    try {
        co_await request(*client);
        // Throws when the connection was replaced during the request. The result is then false
        // even if the server carried the request out, so callers leave local state alone.
        co_await self->requireCurrentClient(client, generation);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        co_await handleTerminalErrorFor(self, failure, generation, client);
        co_return false;
    }
    co_return true;
}

asio::awaitable<void> NerimHostWorkspace::ProtocolTerminals::create(Self self) {
    const auto client = self->connection_.client();
    const auto generation = self->connectionGeneration_;
    NerimSpawnOptions options;
    options.rows = 24;
    options.columns = 80;
    options.terminalType = "xterm-256color";
    NerimTerminalSummary terminal;
    std::exception_ptr failure;
    try {
        terminal = co_await client->spawn(self->defaultServerWorkspaceID_.value_or(""), options);
        co_await self->requireCurrentClient(client, generation);
        // Opening stays inside the try block, so a terminal that was spawned but could not be
        // opened takes the same error path as a failed spawn.
        co_await openTerminalFor(self, terminal, false, false, false);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        co_await handleTerminalErrorFor(std::move(self), failure, generation, client);
        co_return;
    }
    // Reached once the terminal is open; the client and generation from before the spawn tie the
    // reload to that connection.
    co_await reloadTerminalsFor(std::move(self), client, generation);
}

// Takes over input by attaching to the same terminal again and swapping the new attachment into
// the session. The outcome depends on two things checked after the wait: whether the attach
// succeeded, and whether connection and session are still the ones it began with.
asio::awaitable<void>
NerimHostWorkspace::ProtocolTerminals::claimInput(Self self,
                                                  std::shared_ptr<NerimShellSession> session) {
    if (session->claimingInput() || !self->connection_.client()) {
        co_return;
    }
    const auto connection = self->connection_.protocol();
    const auto generation = self->connectionGeneration_;
    // Set before the first suspension, so a second call made while the attach is pending returns
    // at the check above.
    session->setClaimingInput(true);
    self->observers_.willChange();
    std::shared_ptr<NerimTerminalAttachment> attachment;
    std::exception_ptr failure;
    try {
        attachment = co_await connection.attacher->attach(
            session->id(), session->terminal().workspaceID, false, true, "", false);
    } catch (...) {
        failure = std::current_exception();
    }
    // The check is turned into a flag instead of being left to throw, because an attachment may
    // already have been obtained and must still be cancelled or installed.
    bool current = true;
    try {
        co_await self->requireCurrentClient(connection.client, generation);
    } catch (...) {
        current = false;
    }
    // The tab can be closed during the attach while the connection stays the same, so the session
    // is looked up too.
    current = current && self->hasSession(session.get());
    if (!failure) {
        const auto executor = self->services_.mainExecutor;
        if (!current) {
            // The attachment arrived for a session or connection that is gone. Nobody will own it,
            // so it is cancelled here.
            auto cancelling = cancelRegardless(executor, attachment);
            co_await std::move(cancelling);
            co_return;
        }
        // The new attachment is installed before the previous one is detached, so the session is
        // not left without one while the detach is awaited.
        auto previous = self->replaceSessionAttachment(attachment, *session);
        auto detaching = detachRegardless(executor, previous);
        co_await std::move(detaching);
        co_return;
    }
    // A failure from a replaced connection or a closed session is dropped, as it says nothing
    // about the present state.
    if (current) {
        session->setClaimingInput(false);
        self->observers_.willChange();
        co_await handleTerminalErrorFor(std::move(self), failure, generation, connection.client);
    }
}

asio::awaitable<void> NerimHostWorkspace::ProtocolTerminals::rename(Self self,
                                                                    NerimTerminalSummary terminal,
                                                                    std::string name) {
    if (!self->connection_.client()) {
        co_return;
    }
    const auto client = self->connection_.client();
    const auto generation = self->connectionGeneration_;
    const auto newName = trimmed(name);
    // Capturing by reference works because sendOnCurrent is awaited right here: terminal and
    // newName live in this coroutine's frame until it finishes. A request that outlived this
    // statement would need copies.
    const bool renamed = co_await sendOnCurrent(self, [&](NerimClient& current) {
        return current.renameTerminal(terminal.id, terminal.workspaceID, newName);
    });
    if (!renamed) {
        co_return;
    }
    if (auto open = self->sessionForTerminal(terminal.id)) {
        // An empty name removes the custom one, so the tab falls back to its directory title or
        // listed name. Entering "   " is trimmed to "" and stored as nullopt.
        open->setCustomName(newName.empty() ? std::nullopt : std::optional<std::string>(newName));
    }
    co_await reloadTerminalsFor(std::move(self), client, generation);
}

// The server closes the terminal first and local state follows. If the request fails, the list
// entry and the open tab stay as they were.
asio::awaitable<void>
NerimHostWorkspace::ProtocolTerminals::terminate(Self self, NerimTerminalSummary terminal) {
    if (!self->connection_.client()) {
        co_return;
    }
    const bool closed = co_await sendOnCurrent(self, [&](NerimClient& current) {
        return current.closeTerminal(terminal.id, terminal.workspaceID);
    });
    if (!closed) {
        co_return;
    }
    // The terminal may still be on its way to being opened. Its entry is kept and marked as no
    // longer requested.
    if (auto found = self->openingTerminals_.find(terminal.id);
        found != self->openingTerminals_.end()) {
        found->second.requested = false;
    }
    self->dropListedTerminal(terminal.id);
    self->unhideTerminal(terminal.id);
    if (auto open = self->sessionForTerminal(terminal.id)) {
        co_await closeSessionFor(self, open, false);
    }
}

// Sorts failures by type: input recovery and protocol errors just set a message and leave the
// connection in place, while anything else counts as a lost connection.
void NerimHostWorkspace::ProtocolTerminals::handleError(
    NerimHostWorkspace& workspace, std::exception_ptr error,
    const std::shared_ptr<NerimClient>& client) {
    // Without this check, a late failure from a replaced client would be taken for a loss of the
    // new connection.
    if (!client || client != workspace.connection_.client()) {
        return;
    }
    if (holds<NerimInputRecoveryError>(error)) {
        workspace.setErrorMessage(workspace.text(texts::inputRecoveryUnavailable));
    } else if (holds<NerimProtocolError>(error)) {
        workspace.setErrorMessage(workspace.describe(error));
    } else {
        workspace.handleConnectionLoss(error, client);
    }
}

void NerimHostWorkspace::ProtocolTerminals::sessionRequestedReconnect(NerimHostWorkspace& workspace,
                                                                      NerimShellSession& session,
                                                                      std::exception_ptr error) {
    // A session's report counts only while the workspace is connected; in any other state it
    // returns before the session's status is touched.
    const bool connected = std::holds_alternative<NerimWorkspaceConnected>(workspace.status_);
    if (!connected || !workspace.connection_.client()) {
        return;
    }
    session.setStatus("reconnecting");
    // The notice is written into the session's bridge; a session without one just gets the new
    // status.
    if (session.bridgeStorage()) {
        workspace.writeNotice(session, workspace.text(texts::connectionInterrupted), false);
    }
    workspace.handleConnectionLoss(std::move(error), workspace.connection_.client());
}

} // namespace nerim
