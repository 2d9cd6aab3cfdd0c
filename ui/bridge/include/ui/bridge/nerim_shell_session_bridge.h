#pragma once

#include <memory>

#include <ui/bridge/nerim_terminal_bridge.h>
#include <ui/model/nerim_shell_session.h>

namespace nerim {

// The session's terminal bridge, made on first use and the same one afterwards: a native view
// of the attachment's size (clamped to the screen bounds) in the monospaced 13-point font, the
// preferences on it, input gated by the lease, the six callbacks holding the session weakly,
// and the first bind. None when the session's bridge is not a NerimTerminalBridge.
// The view of a remote terminal before its first layout: the monospaced 13-point font and the
// attachment's size, clamped to the screen bounds.
std::unique_ptr<NerimNativeTerminalView>
nerimRemoteTerminalView(const NerimTerminalAttaching& attachment,
                        const NerimTerminalBridgeEnvironment& environment);

std::shared_ptr<NerimTerminalBridge>
nerimShellSessionBridge(NerimShellSession& session,
                        const NerimTerminalBridgeEnvironment& environment);

} // namespace nerim
