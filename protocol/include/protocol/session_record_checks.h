#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include <nerim/v1/session_records.pb.h>

#include <protocol/protocol_negotiation.h>

namespace nerim {

// The client's checks of the server's terminal, workspace and attachment records and of an
// attach grant. Each stops at its first failure and throws NerimProtocolError
// unexpectedMessage with the check's text. Pure functions: safe on any thread.
namespace NerimSessionRecordChecks {

inline constexpr std::size_t maximumWorkspaceNameBytes = 128;
inline constexpr std::uint32_t minimumLeaseTTLMilliseconds = 1000;
inline constexpr std::uint32_t maximumLeaseTTLMilliseconds = 300000;

// "session.objects capability was not negotiated" unless it was.
void requireSessionObjects(const NerimNegotiatedProtocol& negotiated);

// The lifecycle of an unchecked record: its named value, or for unspecified and unnamed
// numbers running when `status` is exactly "running", else exited.
[[nodiscard]] v1::TerminalLifecycle effectiveLifecycle(const v1::TerminalInfo& terminal);

// A record whose workspace the client knows: canonical id, that workspace, a named lifecycle.
void checkTerminal(const v1::TerminalInfo& terminal, std::string_view workspaceID);

// "invalid Workspace metadata" for a name that is empty when trimmed, not trimmed, longer than
// 128 bytes or holding a control or format character, and for revision 0.
void checkWorkspace(const v1::WorkspaceInfo& workspace);

// Every record, then the list as a whole: "invalid Workspace catalog" unless it holds at least
// one workspace, no repeated id or name and exactly one default.
void checkWorkspaceCatalog(const google::protobuf::RepeatedPtrField<v1::WorkspaceInfo>& workspaces);

// Against the workspace, and the terminal when the caller names one.
void checkAttachment(const v1::AttachmentInfo& attachment, std::string_view workspaceID,
                     std::optional<std::string_view> terminalID);

struct AttachContext {
    const NerimNegotiatedProtocol& negotiated;
    // The workspace and the terminal the attach asked for.
    std::string_view workspaceID;
    std::string_view terminalID;
    // Input resumption is in use: "terminal.input_resume" negotiated and a recovery store open.
    bool inputRecoveryAvailable = false;
};

// The attach grant, in the client's order: terminal, its record and the attachment identity
// under "session.objects", the lease under "terminal.input_lease", the recovery generation
// under input resumption.
void checkAttachResponse(const v1::AttachResponse& response, const AttachContext& context);

// A credential to store: generation not 0 and a canonical token, else
// "invalid input recovery credential".
void checkRecoveryCredential(std::string_view resumeToken, std::uint64_t recoveryGeneration);

} // namespace NerimSessionRecordChecks

} // namespace nerim
