#pragma once

#include <memory>

#include <core/client/nerim_session_summaries.h>
#include <core/streaming/terminal_attaching.h>

namespace nerim {

// One terminal tab of a host workspace: the terminal and its current attachment.
// Owning executor: the workspace's main executor.
class NerimShellSession {
public:
    NerimShellSession(NerimTerminalSummary terminal,
                      std::shared_ptr<NerimTerminalAttaching> attachment)
        : terminal_(std::move(terminal)), attachment_(std::move(attachment)) {}

    const NerimTerminalSummary& terminal() const { return terminal_; }
    const std::shared_ptr<NerimTerminalAttaching>& attachment() const { return attachment_; }

private:
    NerimTerminalSummary terminal_;
    std::shared_ptr<NerimTerminalAttaching> attachment_;
};

} // namespace nerim
