// Session requests: workspaces, terminals and attachments, turned into summaries.
#include <core/client/nerim_client.h>
#include <core/platform/cancellation.h>
#include <protocol/canonical_uuid.h>
#include <protocol/nerim_protocol_error.h>
#include <protocol/protocol_capability.h>
#include <protocol/request_envelope.h>
#include <protocol/response_acceptance.h>
#include <protocol/session_record_checks.h>

namespace nerim {

namespace cap = NerimProtocolCapability;
using Self = std::shared_ptr<NerimClient>;

namespace {

// Without a negotiated protocol the check runs against a default one, so callers need no separate
// case for it.
void requireSessionObjects(const std::optional<NerimNegotiatedProtocol>& negotiated) {
    NerimSessionRecordChecks::requireSessionObjects(negotiated.value_or(NerimNegotiatedProtocol{}));
}

} // namespace

// Shared by create and rename, whose replies both carry one workspace. The record is checked
// during conversion, so a malformed one throws instead of being returned.
asio::awaitable<NerimServerWorkspaceSummary>
NerimClient::workspaceMutationIsolated(v1::Request command) {
    auto response = co_await acceptedIsolated(std::move(command));
    co_return NerimSessionSummaries::workspace(response.workspace().workspace());
}

// Works without session objects: no workspace is named in the request, and the terminals are
// converted without being matched to one.
asio::awaitable<std::vector<NerimTerminalSummary>> NerimClient::list() {
    // This lambda captures nothing, so it can be a coroutine itself; self is a parameter and keeps
    // the client alive in the frame.
    return onStrand([](Self self) -> asio::awaitable<std::vector<NerimTerminalSummary>> {
        v1::Request command;
        command.mutable_list();
        auto response = co_await self->acceptedIsolated(std::move(command));
        std::vector<NerimTerminalSummary> terminals;
        for (const auto& info : response.list().terminals()) {
            terminals.push_back(NerimSessionSummaries::terminal(info));
        }
        co_return terminals;
    });
}

asio::awaitable<std::vector<NerimServerWorkspaceSummary>> NerimClient::listWorkspaces() {
    return onStrand([](Self self) -> asio::awaitable<std::vector<NerimServerWorkspaceSummary>> {
        // Comes before the request is built, so without session objects nothing is sent.
        requireSessionObjects(self->negotiatedProtocol_);
        v1::Request command;
        command.mutable_list_workspaces();
        auto response = co_await self->acceptedIsolated(std::move(command));
        const auto& workspaces = response.workspace_list().workspaces();
        // The catalog is checked as a whole before any entry is converted; the conversion then
        // checks each workspace again on its own.
        NerimSessionRecordChecks::checkWorkspaceCatalog(workspaces);
        std::vector<NerimServerWorkspaceSummary> summaries;
        for (const auto& info : workspaces) {
            summaries.push_back(NerimSessionSummaries::workspace(info));
        }
        co_return summaries;
    });
}

asio::awaitable<NerimServerWorkspaceSummary> NerimClient::createWorkspace(std::string name) {
    // A plain function that returns the awaitable of a member coroutine. The name is moved into
    // the command, and the command into that coroutine, before this returns, so nothing refers to
    // the captures later.
    return onStrand([name = std::move(name)](Self self) mutable {
        requireSessionObjects(self->negotiatedProtocol_);
        v1::Request command;
        command.mutable_create_workspace()->set_name(std::move(name));
        return self->workspaceMutationIsolated(std::move(command));
    });
}

asio::awaitable<NerimServerWorkspaceSummary> NerimClient::renameWorkspace(std::string workspaceID,
                                                                          std::string name) {
    return onStrand(
        [workspaceID = std::move(workspaceID), name = std::move(name)](Self self) mutable {
            requireSessionObjects(self->negotiatedProtocol_);
            // Must come before the ID is moved into the command two lines down.
            NerimCanonicalUUID::require(workspaceID, "workspace ID");
            v1::Request command;
            command.mutable_rename_workspace()->set_workspace_id(std::move(workspaceID));
            command.mutable_rename_workspace()->set_name(std::move(name));
            return self->workspaceMutationIsolated(std::move(command));
        });
}

asio::awaitable<void> NerimClient::deleteWorkspace(std::string workspaceID) {
    return onStrand(
        [workspaceID = std::move(workspaceID)](Self self) mutable -> asio::awaitable<void> {
            // Parameters instead of captures, so that the client and the ID live in the
            // coroutine's own frame until the reply is in.
            return [](Self client, std::string id) -> asio::awaitable<void> {
                requireSessionObjects(client->negotiatedProtocol_);
                NerimCanonicalUUID::require(id, "workspace ID");
                v1::Request command;
                command.mutable_delete_workspace()->set_workspace_id(std::move(id));
                // The response carries nothing the caller needs; awaiting it matters because a
                // rejected reply throws here.
                co_await client->acceptedIsolated(std::move(command));
            }(std::move(self), std::move(workspaceID));
        });
}

asio::awaitable<std::vector<NerimTerminalSummary>>
NerimClient::listTerminals(std::string workspaceID, bool includeExited) {
    return onStrand([workspaceID = std::move(workspaceID), includeExited](Self self) mutable {
        return [](Self client, std::string id,
                  bool exited) -> asio::awaitable<std::vector<NerimTerminalSummary>> {
            requireSessionObjects(client->negotiatedProtocol_);
            NerimCanonicalUUID::require(id, "workspace ID");
            v1::Request command;
            // Copied, not moved: the ID is needed again to check each returned terminal.
            command.mutable_list_terminals()->set_workspace_id(id);
            command.mutable_list_terminals()->set_include_exited(exited);
            auto response = co_await client->acceptedIsolated(std::move(command));
            std::vector<NerimTerminalSummary> terminals;
            for (const auto& info : response.terminal_list().terminals()) {
                // A terminal that fails the check against the requested workspace throws, so the
                // caller gets no partial list.
                terminals.push_back(NerimSessionSummaries::checkedTerminal(info, id));
            }
            co_return terminals;
        }(std::move(self), std::move(workspaceID), includeExited);
    });
}

asio::awaitable<std::vector<NerimAttachmentSummary>>
NerimClient::listAttachments(std::string workspaceID, std::string terminalID) {
    return onStrand([workspaceID = std::move(workspaceID),
                     terminalID = std::move(terminalID)](Self self) mutable {
        return [](Self client, std::string workspace,
                  std::string terminal) -> asio::awaitable<std::vector<NerimAttachmentSummary>> {
            requireSessionObjects(client->negotiatedProtocol_);
            NerimCanonicalUUID::require(workspace, "workspace ID");
            // An empty terminal ID asks for the attachments of the whole workspace. It is sent as
            // it is, and the check of each returned record then leaves the terminal open.
            if (!terminal.empty()) {
                NerimCanonicalUUID::require(terminal, "terminal ID");
            }
            v1::Request command;
            command.mutable_list_attachments()->set_workspace_id(workspace);
            command.mutable_list_attachments()->set_terminal_id(terminal);
            auto response = co_await client->acceptedIsolated(std::move(command));
            std::vector<NerimAttachmentSummary> attachments;
            for (const auto& info : response.attachment_list().attachments()) {
                attachments.push_back(NerimSessionSummaries::attachment(info, workspace, terminal));
            }
            co_return attachments;
        }(std::move(self), std::move(workspaceID), std::move(terminalID));
    });
}

// The workspace ID goes into the request only when session objects were negotiated, and only then
// must it be a canonical UUID.
asio::awaitable<NerimTerminalSummary> NerimClient::spawn(std::string workspaceID,
                                                         NerimSpawnOptions options) {
    return onStrand(
        [workspaceID = std::move(workspaceID), options = std::move(options)](Self self) mutable {
            return [](Self client, std::string workspace,
                      NerimSpawnOptions spawn) -> asio::awaitable<NerimTerminalSummary> {
                v1::Request command;
                auto& request = *command.mutable_spawn();
                request.set_name(spawn.name);
                for (auto& argument : spawn.arguments) {
                    request.add_argv(argument);
                }
                request.set_cwd(spawn.workingDirectory);
                request.set_rows(spawn.rows);
                request.set_cols(spawn.columns);
                request.set_term(spawn.terminalType);
                if (client->supportsIsolated(cap::sessionObjects, 1)) {
                    NerimCanonicalUUID::require(workspace, "workspace ID");
                    request.set_workspace_id(workspace);
                }
                auto response = co_await client->acceptedIsolated(std::move(command));
                const auto& terminal = response.spawn().terminal();
                // With an empty workspace ID there is nothing to match the new terminal against,
                // so it is only converted.
                if (!workspace.empty()) {
                    NerimSessionRecordChecks::checkTerminal(terminal, workspace);
                }
                co_return NerimSessionSummaries::terminal(terminal);
            }(std::move(self), std::move(workspaceID), std::move(options));
        });
}

// Does by hand what acceptedIsolated does, because the check for a disconnect or cancellation has
// to sit between the reply and its acceptance. The recovery record of the terminal goes last, once
// the close is accepted.
asio::awaitable<void> NerimClient::closeTerminalIsolated(std::string terminalID,
                                                         std::string workspaceID) {
    // The flag is tested first, so a disconnected client throws without awaiting.
    if (disconnected_ || co_await isTaskCancelled()) {
        throw CancellationError();
    }
    // Computed before the exchange, so it uses the recovery scope as it was when the close began.
    // The order of scope, workspace and terminal is part of the key: swapping two of them gives
    // another key and misses the record.
    const std::string key =
        NerimInputRecoveryStore::recordKey({recoveryScope_, workspaceID, terminalID});
    v1::Request command;
    auto& close = *command.mutable_close();
    close.set_terminal_id(terminalID);
    // Without session objects the terminal ID is sent unchecked and alone.
    if (supportsIsolated(cap::sessionObjects, 1)) {
        NerimCanonicalUUID::require(terminalID, "terminal ID");
        NerimCanonicalUUID::require(workspaceID, "workspace ID");
        close.set_workspace_id(workspaceID);
    }
    command.set_request_id(NerimRequestEnvelope::makeRequestID());
    auto reply = co_await exchangeIsolated(command);
    // The client may have disconnected or the task been cancelled while the exchange was
    // suspended. The caller then sees a cancellation and the recovery record stays, even though
    // the server may already have carried out the close.
    if (disconnected_ || co_await isTaskCancelled()) {
        throw CancellationError();
    }
    // Throws before the removal below, so a close that was not accepted keeps its record.
    static_cast<void>(NerimResponseAcceptance::accept(command, reply));
    if (recoveryStore_) {
        try {
            recoveryStore_->removeRecord(key);
        } catch (...) {
            // The terminal is already closed at this point, so a failed removal is noted in the
            // flag and not reported as a failed close.
            inputRecoveryStorageUnavailable_ = true;
        }
    }
}

asio::awaitable<void> NerimClient::closeTerminal(std::string terminalID, std::string workspaceID) {
    return onStrand([terminalID = std::move(terminalID),
                     workspaceID = std::move(workspaceID)](Self self) mutable {
        return self->closeTerminalIsolated(std::move(terminalID), std::move(workspaceID));
    });
}

// The terminal ID and name are sent in every case, the workspace ID only with session objects. A
// malformed ID then throws before anything is sent.
asio::awaitable<void> NerimClient::renameTerminal(std::string terminalID, std::string workspaceID,
                                                  std::string name) {
    return onStrand([terminalID = std::move(terminalID), workspaceID = std::move(workspaceID),
                     name = std::move(name)](Self self) mutable {
        return [](Self client, std::string terminal, std::string workspace,
                  std::string newName) -> asio::awaitable<void> {
            v1::Request command;
            auto& rename = *command.mutable_rename_terminal();
            // Copied because the ID is checked further down, when session objects are in use.
            rename.set_terminal_id(terminal);
            rename.set_name(std::move(newName));
            if (client->supportsIsolated(cap::sessionObjects, 1)) {
                NerimCanonicalUUID::require(terminal, "terminal ID");
                NerimCanonicalUUID::require(workspace, "workspace ID");
                rename.set_workspace_id(workspace);
            }
            co_await client->acceptedIsolated(std::move(command));
        }(std::move(self), std::move(terminalID), std::move(workspaceID), std::move(name));
    });
}

} // namespace nerim
