/*
 * Prepares session requests for the capabilities a connection negotiated. A request is first built
 * in its full form, with a workspace ID, and then scoped in place before it is sent. Where
 * session.objects is missing, commands that also work without workspaces lose their workspace ID,
 * and commands that are about workspaces are refused. Where it is present, the IDs must pass the
 * canonical UUID check.
 */
#include <string>

#include <protocol/canonical_uuid.h>
#include <protocol/protocol_capability.h>
#include <protocol/request_envelope.h>
#include <protocol/session_commands.h>
#include <protocol/session_record_checks.h>

namespace nerim::NerimSessionCommands {

namespace {

// An empty terminal ID is let through; only a filled one must be canonical.
void requireTerminalID(const std::string& terminalID) {
    if (!terminalID.empty()) {
        NerimCanonicalUUID::require(terminalID, "terminal ID");
    }
}

void requireWorkspaceID(const std::string& workspaceID) {
    NerimCanonicalUUID::require(workspaceID, "workspace ID");
}

} // namespace

// Copies workspaceID unchecked. scopeToNegotiation later validates or clears it, so the request
// should go through there before it is sent.
v1::Request makeNewShellSpawn(std::string_view workspaceID) {
    v1::Request request;
    request.set_request_id(NerimRequestEnvelope::makeRequestID());
    v1::SpawnRequest* spawn = request.mutable_spawn();
    spawn->set_rows(newShellRows);
    spawn->set_cols(newShellColumns);
    spawn->set_term(std::string(newShellTerminalType));
    spawn->set_workspace_id(std::string(workspaceID));
    return request;
}

// Changes the request itself, so it needs the final negotiation result. A request already stripped
// of its workspace ID would fail the ID check if scoped again for a connection that has
// session.objects.
void scopeToNegotiation(v1::Request& request, const NerimNegotiatedProtocol& negotiated) {
    const bool sessionObjects = negotiated.supports(NerimProtocolCapability::sessionObjects, 1);
    using R = v1::Request;
    switch (request.command_case()) {
    case R::kSpawn:
        if (!sessionObjects) {
            // Calling mutable_spawn on a request holding another command would replace that
            // command, since they share a oneof; the case label guarantees spawn is the one set.
            request.mutable_spawn()->clear_workspace_id();
            return;
        }
        requireWorkspaceID(request.spawn().workspace_id());
        return;
    case R::kClose:
        // On this path the terminal ID isn't checked either, so a peer without session.objects may
        // use terminal IDs that aren't UUIDs.
        if (!sessionObjects) {
            request.mutable_close()->clear_workspace_id();
            return;
        }
        requireWorkspaceID(request.close().workspace_id());
        requireTerminalID(request.close().terminal_id());
        return;
    case R::kRenameTerminal:
        if (!sessionObjects) {
            request.mutable_rename_terminal()->clear_workspace_id();
            return;
        }
        requireWorkspaceID(request.rename_terminal().workspace_id());
        requireTerminalID(request.rename_terminal().terminal_id());
        return;
    case R::kAttach:
        if (!sessionObjects) {
            request.mutable_attach()->clear_workspace_id();
            return;
        }
        requireWorkspaceID(request.attach().workspace_id());
        requireTerminalID(request.attach().terminal_id());
        return;
    case R::kListWorkspaces:
    case R::kCreateWorkspace:
        // These commands have no form without workspaces, so a missing capability throws and
        // nothing is stripped.
        NerimSessionRecordChecks::requireSessionObjects(negotiated);
        return;
    case R::kRenameWorkspace:
        NerimSessionRecordChecks::requireSessionObjects(negotiated);
        requireWorkspaceID(request.rename_workspace().workspace_id());
        return;
    case R::kDeleteWorkspace:
        NerimSessionRecordChecks::requireSessionObjects(negotiated);
        requireWorkspaceID(request.delete_workspace().workspace_id());
        return;
    case R::kListTerminals:
        NerimSessionRecordChecks::requireSessionObjects(negotiated);
        requireWorkspaceID(request.list_terminals().workspace_id());
        return;
    case R::kListAttachments:
        NerimSessionRecordChecks::requireSessionObjects(negotiated);
        requireWorkspaceID(request.list_attachments().workspace_id());
        requireTerminalID(request.list_attachments().terminal_id());
        return;
    default:
        // Commands not listed above, such as file operations, pass through unchanged whatever was
        // negotiated.
        return;
    }
}

} // namespace nerim::NerimSessionCommands
