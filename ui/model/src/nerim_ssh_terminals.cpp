// The terminals of an SSH host: one shell channel per terminal on the workspace's SSH client.
// A shell's failure is the connection's: SSH connections are not recovered.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete" // see nerim_host_workspace_connect.cpp

#include <variant>

#include "finish_regardless.h"
#include "nerim_terminal_access.h"
#include "workspace_texts.h"

namespace nerim {

// A shell holds its input alone and has no name on the host; it lives as long as its channel,
// so the terminal list is the shells this workspace opened.
class NerimHostWorkspace::SSHTerminals final : public NerimHostWorkspace::TerminalAccess {
public:
    asio::awaitable<void> create(Self self) override;
    void detached(NerimHostWorkspace& workspace, const NerimTerminalSummary& terminal) override;
    asio::awaitable<void> terminate(Self self, NerimTerminalSummary terminal) override;
    void handleError(NerimHostWorkspace& workspace, std::exception_ptr error,
                     const std::shared_ptr<NerimClient>& client) override;
    void sessionRequestedReconnect(NerimHostWorkspace& workspace, NerimShellSession& session,
                                   std::exception_ptr error) override;
};

std::unique_ptr<NerimHostWorkspace::TerminalAccess>
NerimHostWorkspace::TerminalAccess::makeSSHTerminals() {
    return std::make_unique<SSHTerminals>();
}

asio::awaitable<void> NerimHostWorkspace::SSHTerminals::create(Self self) {
    const auto ssh = self->connection_.sshClient();
    const auto generation = self->connectionGeneration_;
    const auto name = "terminal-" + std::to_string(self->visibleTerminals().size() + 1);
    std::shared_ptr<NerimTerminalAttaching> attachment;
    std::exception_ptr failure;
    try {
        attachment = co_await ssh->openShell(name, 24, 80);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        co_await handleTerminalErrorFor(std::move(self), failure, generation, nullptr);
        co_return;
    }
    const bool cancelled = co_await isTaskCancelled();
    if (cancelled || self->connectionGeneration_ != generation || !self->isLive() ||
        self->connection_.sshClient() != ssh) {
        auto cancelling = cancelRegardless(self->services_.mainExecutor, attachment);
        co_await std::move(cancelling);
        co_return;
    }
    auto terminals = self->remoteTerminals_;
    terminals.push_back(attachment->terminal());
    self->setRemoteTerminals(std::move(terminals));
    auto session = self->makeSession(attachment->terminal(), attachment, false);
    auto sessions = self->sessions_;
    sessions.push_back(session);
    self->setSessions(std::move(sessions));
    self->setSelectedSessionID(session->id());
}

// The shell went with its tab: it leaves the list, and nothing is left to hide.
void NerimHostWorkspace::SSHTerminals::detached(NerimHostWorkspace& workspace,
                                                const NerimTerminalSummary& terminal) {
    workspace.dropListedTerminal(terminal.id);
    workspace.unhideTerminal(terminal.id);
}

asio::awaitable<void> NerimHostWorkspace::SSHTerminals::terminate(Self self,
                                                                  NerimTerminalSummary terminal) {
    if (auto open = self->sessionForTerminal(terminal.id)) {
        co_await closeSessionFor(self, open, false);
    }
    self->dropListedTerminal(terminal.id);
}

void NerimHostWorkspace::SSHTerminals::handleError(NerimHostWorkspace& workspace,
                                                   std::exception_ptr error,
                                                   const std::shared_ptr<NerimClient>&) {
    workspace.failWith(workspace.describe(error));
}

void NerimHostWorkspace::SSHTerminals::sessionRequestedReconnect(NerimHostWorkspace& workspace,
                                                                 NerimShellSession& session,
                                                                 std::exception_ptr error) {
    const bool connected = std::holds_alternative<NerimWorkspaceConnected>(workspace.status_);
    // A shell whose connection died with it is given up too; the connection's own failure has
    // already said why.
    if (session.status() != "disconnected") {
        workspace.failSessionRecovery(workspace.text(texts::sshSessionEnded), session);
    }
    if (connected) {
        workspace.setErrorMessage(workspace.describe(error));
    }
}

} // namespace nerim
