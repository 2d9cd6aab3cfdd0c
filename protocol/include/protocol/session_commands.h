#pragma once

#include <cstdint>
#include <string_view>

#include <nerim/v1/request.pb.h>

#include <protocol/protocol_negotiation.h>

namespace nerim {

// What the client puts into the terminal and workspace commands. Safe on any thread.
namespace NerimSessionCommands {

inline constexpr std::uint32_t newShellRows = 24;
inline constexpr std::uint32_t newShellColumns = 80;
inline constexpr std::string_view newShellTerminalType = "xterm-256color";

// The request of the application's new-shell action in workspace `workspaceID`.
[[nodiscard]] v1::Request makeNewShellSpawn(std::string_view workspaceID);

// Readies a terminal or workspace command for a server with or without "session.objects",
// before anything is sent. With it, every workspace id and every non-empty terminal id must be
// canonical ("workspace ID is not a canonical UUID", "terminal ID ..."). Without it, the
// workspace ids of spawn, close, rename and attach are emptied, and the workspace and list
// commands are refused with "session.objects capability was not negotiated". Other commands
// pass unchanged. Throws NerimProtocolError unexpectedMessage.
void scopeToNegotiation(v1::Request& request, const NerimNegotiatedProtocol& negotiated);

} // namespace NerimSessionCommands

} // namespace nerim
