#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nerim/v1/session_records.pb.h>

namespace nerim {

enum class NerimTerminalLifecycle { creating, running, exited, archived };

// A remote terminal as the server described it; identified by `id`.
struct NerimTerminalSummary {
    std::string id;
    std::uint64_t displayID = 0;
    std::string name;
    std::optional<std::string> customName;
    bool interactive = true;
    bool reportsInteractiveState = false;
    std::vector<std::string> arguments;
    std::string workingDirectory;
    std::string status;
    std::optional<std::int32_t> exitCode;
    std::uint32_t rows = 0;
    std::uint32_t columns = 0;
    std::string workspaceID;
    NerimTerminalLifecycle lifecycle = NerimTerminalLifecycle::running;

    friend bool operator==(const NerimTerminalSummary&, const NerimTerminalSummary&) = default;
};

// A server workspace; identified by `id`.
struct NerimServerWorkspaceSummary {
    std::string id;
    std::string name;
    std::uint64_t revision = 0;
    std::uint64_t createdAtUnixMilliseconds = 0;
    bool isDefault = false;

    friend bool operator==(const NerimServerWorkspaceSummary&,
                           const NerimServerWorkspaceSummary&) = default;
};

struct NerimAttachmentSummary {
    enum class Role { viewer, controller };
    enum class State { subscribing, snapshotting, live };

    std::string id;
    std::string connectionID;
    std::string workspaceID;
    std::string terminalID;
    Role role = Role::viewer;
    State state = State::subscribing;
    std::uint64_t createdAtUnixMilliseconds = 0;

    friend bool operator==(const NerimAttachmentSummary&, const NerimAttachmentSummary&) = default;
};

// What a new terminal is started with.
struct NerimSpawnOptions {
    std::string name;
    std::vector<std::string> arguments;
    std::string workingDirectory;
    std::uint32_t rows = 0;
    std::uint32_t columns = 0;
    std::string terminalType;

    friend bool operator==(const NerimSpawnOptions&, const NerimSpawnOptions&) = default;
};

// The conversions from the wire records. Pure functions: safe on any thread.
namespace NerimSessionSummaries {

// Tests nothing; a lifecycle the record does not name is derived from the status.
[[nodiscard]] NerimTerminalSummary terminal(const v1::TerminalInfo& info);
// The terminal check against the expected workspace, then the plain conversion.
[[nodiscard]] NerimTerminalSummary checkedTerminal(const v1::TerminalInfo& info,
                                                   std::string_view workspaceID);
// Canonical id, name and revision checked ("invalid Workspace metadata").
[[nodiscard]] NerimServerWorkspaceSummary workspace(const v1::WorkspaceInfo& info);
// Checked against the workspace and, when `terminalID` is not empty, the terminal.
[[nodiscard]] NerimAttachmentSummary attachment(const v1::AttachmentInfo& info,
                                                std::string_view workspaceID,
                                                std::string_view terminalID);

} // namespace NerimSessionSummaries

} // namespace nerim
