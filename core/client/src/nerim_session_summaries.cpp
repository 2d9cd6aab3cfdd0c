/*
 * Turns terminal, workspace and attachment messages into the summaries the client returns.
 * Workspaces and attachments are checked before they are converted. The plain terminal conversion
 * does not call checkTerminal, so a caller that knows the expected workspace uses checkedTerminal
 * or runs the check first.
 */
#include <core/client/nerim_session_summaries.h>
#include <protocol/session_record_checks.h>

namespace nerim::NerimSessionSummaries {

namespace {

NerimTerminalLifecycle lifecycleOf(v1::TerminalLifecycle lifecycle) {
    switch (lifecycle) {
    case v1::TERMINAL_LIFECYCLE_CREATING:
        return NerimTerminalLifecycle::creating;
    case v1::TERMINAL_LIFECYCLE_RUNNING:
        return NerimTerminalLifecycle::running;
    case v1::TERMINAL_LIFECYCLE_ARCHIVED:
        return NerimTerminalLifecycle::archived;
    // Any other lifecycle, including values this build does not know, is shown as exited.
    default:
        return NerimTerminalLifecycle::exited;
    }
}

} // namespace

NerimTerminalSummary terminal(const v1::TerminalInfo& info) {
    NerimTerminalSummary summary;
    summary.id = info.id();
    summary.displayID = info.display_id();
    summary.name = info.name();
    // Left unset when absent, so a missing custom name differs from an empty one.
    if (info.has_custom_name()) {
        summary.customName = info.custom_name();
    }
    // Two fields keep apart a terminal that reported being interactive and one that reported
    // nothing: both have interactive true, but only the first has reportsInteractiveState set.
    summary.reportsInteractiveState = info.has_interactive();
    summary.interactive = info.has_interactive() ? info.interactive() : true;
    summary.arguments.assign(info.argv().begin(), info.argv().end());
    summary.workingDirectory = info.cwd();
    summary.status = info.status();
    if (info.has_exit_code()) {
        summary.exitCode = info.exit_code();
    }
    summary.rows = info.rows();
    summary.columns = info.cols();
    summary.workspaceID = info.workspace_id();
    // Uses the effective lifecycle worked out from the whole record instead of the raw field.
    summary.lifecycle = lifecycleOf(NerimSessionRecordChecks::effectiveLifecycle(info));
    return summary;
}

NerimTerminalSummary checkedTerminal(const v1::TerminalInfo& info, std::string_view workspaceID) {
    NerimSessionRecordChecks::checkTerminal(info, workspaceID);
    return terminal(info);
}

NerimServerWorkspaceSummary workspace(const v1::WorkspaceInfo& info) {
    NerimSessionRecordChecks::checkWorkspace(info);
    return {info.id(), info.name(), info.revision(), info.created_at_unix_ms(), info.is_default()};
}

NerimAttachmentSummary attachment(const v1::AttachmentInfo& info, std::string_view workspaceID,
                                  std::string_view terminalID) {
    // An empty terminal ID becomes nullopt, so the check does not compare the record's terminal
    // with an empty string.
    std::optional<std::string_view> expectedTerminal;
    if (!terminalID.empty()) {
        expectedTerminal = terminalID;
    }
    NerimSessionRecordChecks::checkAttachment(info, workspaceID, expectedTerminal);
    NerimAttachmentSummary summary;
    summary.id = info.id();
    summary.connectionID = info.connection_id();
    summary.workspaceID = info.workspace_id();
    summary.terminalID = info.terminal_id();
    // Any role but controller is shown as viewer, so an unknown role does not appear to have
    // control.
    summary.role = info.role() == v1::ATTACHMENT_ROLE_CONTROLLER
                       ? NerimAttachmentSummary::Role::controller
                       : NerimAttachmentSummary::Role::viewer;
    switch (info.state()) {
    case v1::ATTACHMENT_STATE_SNAPSHOTTING:
        summary.state = NerimAttachmentSummary::State::snapshotting;
        break;
    case v1::ATTACHMENT_STATE_LIVE:
        summary.state = NerimAttachmentSummary::State::live;
        break;
    // Unknown states count as subscribing, not as live.
    default:
        summary.state = NerimAttachmentSummary::State::subscribing;
        break;
    }
    summary.createdAtUnixMilliseconds = info.created_at_unix_ms();
    return summary;
}

} // namespace nerim::NerimSessionSummaries
