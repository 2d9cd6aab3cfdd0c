#pragma once

#include <exception>
#include <memory>
#include <string>

#include <asio/awaitable.hpp>

#include <ui/model/nerim_host_workspace.h>

namespace nerim {

// The terminal operations of one kind of connection: one implementation drives the Nerim
// server's terminals through the protocol client (nerim_protocol_terminals.cpp), the other
// opens SSH shells (nerim_ssh_terminals.cpp). The workspace picks one for its host's protocol
// when it is made and holds it; its own terminal operations, which the views call, do what both
// share (tabs, selection, hidden terminals) and hand the rest to it. Neither holds state of its
// own: every operation is given the workspace.
// Owning executor: the workspace's main executor.
class NerimHostWorkspace::TerminalAccess {
public:
    virtual ~TerminalAccess() = default;

    // A new terminal on the installed connection, opened and selected.
    virtual asio::awaitable<void> create(Self self) = 0;
    virtual asio::awaitable<void> terminate(Self self, NerimTerminalSummary terminal) = 0;
    // A terminal operation's failure while the connection it was made on is still live and
    // current (`client`: the protocol client it used, if any).
    virtual void handleError(NerimHostWorkspace& workspace, std::exception_ptr error,
                             const std::shared_ptr<NerimClient>& client) = 0;
    // A session of the workspace asked for its connection back.
    virtual void sessionRequestedReconnect(NerimHostWorkspace& workspace,
                                           NerimShellSession& session,
                                           std::exception_ptr error) = 0;

    // What a connection may lack: an input lease to take (the session holds its input alone)
    // and names kept on the host. Without, they return at once.
    virtual asio::awaitable<void> claimInput(Self self, std::shared_ptr<NerimShellSession> session);
    virtual asio::awaitable<void> rename(Self self, NerimTerminalSummary terminal,
                                         std::string name);
    // After a detach closed the terminal's tab or hid it; by default the terminal stays listed.
    virtual void detached(NerimHostWorkspace& workspace, const NerimTerminalSummary& terminal);

    static std::unique_ptr<TerminalAccess> makeProtocolTerminals();
    static std::unique_ptr<TerminalAccess> makeSSHTerminals();
};

} // namespace nerim
