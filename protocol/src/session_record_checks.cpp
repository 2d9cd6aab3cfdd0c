/*
 * Checks the workspace, terminal and attachment records a peer sends before the rest of the
 * program relies on them. Each check either returns quietly or throws an unexpected-message error,
 * and the larger checks build on the smaller: an attach response runs the terminal and attachment
 * checks, and a catalog runs the workspace check per entry. What an attach response must contain
 * depends on the negotiated capabilities in its context.
 */
#include <set>
#include <string>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <protocol/canonical_uuid.h>
#include <protocol/nerim_protocol_error.h>
#include <protocol/protocol_capability.h>
#include <protocol/session_record_checks.h>

#include "text_normalization.h"

namespace nerim::NerimSessionRecordChecks {

namespace {

namespace cap = NerimProtocolCapability;

[[noreturn]] void reject(const char* text) {
    throw NerimProtocolError::unexpectedMessage(text);
}

// Takes a plain int because a protobuf enum field can carry numbers this build has no name for.
// Those and the unspecified value both count as unnamed.
bool isNamedLifecycle(int value) {
    return value == v1::TERMINAL_LIFECYCLE_CREATING || value == v1::TERMINAL_LIFECYCLE_RUNNING ||
           value == v1::TERMINAL_LIFECYCLE_EXITED || value == v1::TERMINAL_LIFECYCLE_ARCHIVED;
}

// Code points of UTF-8 text; ill-formed sequences read as U+FFFD (the decoder refuses such
// strings, so this only guards against misuse).
template <class Visit>
void forEachCodePoint(std::string_view text, Visit&& visit) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    int32_t offset = 0;
    while (offset < length) {
        UChar32 c;
        // U8_NEXT moves offset past the sequence it read and sets c negative when that sequence is
        // ill-formed, so the loop always advances.
        U8_NEXT(bytes, offset, length, c);
        visit(c < 0 ? 0xFFFD : c);
    }
}

// Accepts "my dev" but refuses " dev", "dev " and an empty name. White space is judged by Unicode,
// not just ASCII.
bool workspaceNameAcceptable(const std::string& name) {
    // The limit counts bytes, not characters, and is tested before the walk, so an oversized name
    // is never decoded.
    if (name.size() > maximumWorkspaceNameBytes) {
        return false;
    }
    bool first = true;
    bool lastIsSpace = false;
    bool anyNonSpace = false;
    bool acceptable = true;
    forEachCodePoint(name, [&](UChar32 c) {
        const bool space = u_isUWhiteSpace(c);
        if (first && space) {
            acceptable = false;
        }
        first = false;
        // Overwritten for each code point, so after the walk it describes the last one.
        lastIsSpace = space;
        anyNonSpace = anyNonSpace || !space;
        const int8_t category = u_charType(c);
        // These categories are refused anywhere in the name: a tab in the middle fails as a
        // control character, and the zero-width joiner U+200D fails as a format character.
        if (category == U_CONTROL_CHAR || category == U_FORMAT_CHAR) {
            acceptable = false;
        }
    });
    // An empty name never runs the visitor, so anyNonSpace stays false and the name is refused
    // without a separate test.
    return acceptable && anyNonSpace && !lastIsSpace;
}

} // namespace

void requireSessionObjects(const NerimNegotiatedProtocol& negotiated) {
    if (!negotiated.supports(cap::sessionObjects, 1)) {
        reject("session.objects capability was not negotiated");
    }
}

// Gives a usable lifecycle even when the field is unset or unknown by falling back to the status
// text, where anything but exactly "running" counts as exited. checkTerminal doesn't use this
// fallback and refuses such a terminal.
v1::TerminalLifecycle effectiveLifecycle(const v1::TerminalInfo& terminal) {
    if (isNamedLifecycle(terminal.lifecycle())) {
        return terminal.lifecycle();
    }
    return terminal.status() == "running" ? v1::TERMINAL_LIFECYCLE_RUNNING
                                          : v1::TERMINAL_LIFECYCLE_EXITED;
}

void checkTerminal(const v1::TerminalInfo& terminal, std::string_view workspaceID) {
    NerimCanonicalUUID::require(terminal.id(), "terminal ID");
    if (terminal.workspace_id() != workspaceID) {
        reject("Terminal belongs to the wrong Workspace");
    }
    if (!isNamedLifecycle(terminal.lifecycle())) {
        reject("Terminal lifecycle is unspecified");
    }
}

void checkWorkspace(const v1::WorkspaceInfo& workspace) {
    NerimCanonicalUUID::require(workspace.id(), "workspace ID");
    if (!workspaceNameAcceptable(workspace.name()) || workspace.revision() == 0) {
        reject("invalid Workspace metadata");
    }
}

void checkWorkspaceCatalog(
    const google::protobuf::RepeatedPtrField<v1::WorkspaceInfo>& workspaces) {
    // All entries are checked on their own before any are compared, so a malformed workspace is
    // reported as bad metadata even if the catalog also has duplicates.
    for (const v1::WorkspaceInfo& workspace : workspaces) {
        checkWorkspace(workspace);
    }
    std::set<std::string> ids;
    std::set<std::string> names;
    int defaults = 0;
    for (const v1::WorkspaceInfo& workspace : workspaces) {
        // Names are text: canonically equivalent names are the same name.
        if (!ids.insert(workspace.id()).second ||
            !names.insert(detail::nfc(workspace.name())).second) {
            reject("invalid Workspace catalog");
        }
        defaults += workspace.is_default() ? 1 : 0;
    }
    // Exactly one workspace must be the default; none and two are both refused.
    if (workspaces.empty() || defaults != 1) {
        reject("invalid Workspace catalog");
    }
}

// Without a terminalID the attachment may belong to any terminal of the workspace; with one it
// must match exactly.
void checkAttachment(const v1::AttachmentInfo& attachment, std::string_view workspaceID,
                     std::optional<std::string_view> terminalID) {
    NerimCanonicalUUID::require(attachment.id(), "attachment ID");
    NerimCanonicalUUID::require(attachment.connection_id(), "connection ID");
    if (attachment.workspace_id() != workspaceID ||
        (terminalID && attachment.terminal_id() != *terminalID)) {
        reject("Attachment ownership mismatch");
    }
    // When no terminalID was given, this is the only check on the attachment's terminal.
    NerimCanonicalUUID::require(attachment.terminal_id(), "terminal ID");
    if (attachment.role() != v1::ATTACHMENT_ROLE_VIEWER &&
        attachment.role() != v1::ATTACHMENT_ROLE_CONTROLLER) {
        reject("invalid Attachment role");
    }
    if (attachment.state() != v1::ATTACHMENT_STATE_SUBSCRIBING &&
        attachment.state() != v1::ATTACHMENT_STATE_SNAPSHOTTING &&
        attachment.state() != v1::ATTACHMENT_STATE_LIVE) {
        reject("invalid Attachment state");
    }
}

// Each block applies only if its capability was negotiated, so a peer with none of them just has
// to send a terminal.
void checkAttachResponse(const v1::AttachResponse& response, const AttachContext& context) {
    if (!response.has_terminal()) {
        reject("wrong response type for attach request");
    }
    if (context.negotiated.supports(cap::sessionObjects, 1)) {
        checkTerminal(response.terminal(), context.workspaceID);
        if (!response.has_attachment()) {
            reject("attach response has no Attachment identity");
        }
        checkAttachment(response.attachment(), context.workspaceID, context.terminalID);
    }
    if (context.negotiated.supports(cap::inputLease, 1)) {
        // A read-only attachment must carry no lease data at all, while a writable one needs a
        // lease ID, a resume token and a lifetime within the limits, both ends included.
        if (response.read_only()) {
            if (!response.lease_id().empty() || !response.resume_token().empty() ||
                response.lease_ttl_ms() != 0) {
                reject("read-only attachment received writable lease metadata");
            }
        } else if (response.lease_id().empty() || response.resume_token().empty() ||
                   response.lease_ttl_ms() < minimumLeaseTTLMilliseconds ||
                   response.lease_ttl_ms() > maximumLeaseTTLMilliseconds) {
            reject("invalid input lease grant");
        }
    }
    // Generation and access must agree: 0 goes with read-only and nonzero with writable.
    // Generation 0 on a writable response compares true with false and is refused, as is
    // generation 5 on a read-only one.
    if (context.inputRecoveryAvailable &&
        (response.recovery_generation() == 0) != response.read_only()) {
        reject("invalid input recovery generation");
    }
}

void checkRecoveryCredential(std::string_view resumeToken, std::uint64_t recoveryGeneration) {
    // Generation 0 is what a read-only attachment reports, so it can't belong to a credential for
    // resuming input.
    if (recoveryGeneration == 0 || !NerimCanonicalUUID::isCanonical(resumeToken)) {
        reject("invalid input recovery credential");
    }
}

} // namespace nerim::NerimSessionRecordChecks
