#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <core/client/nerim_session_summaries.h>
#include <core/client/nerim_transport.h>

namespace nerim {

// A screen snapshot of an attach reply.
struct NerimTerminalSnapshot {
    std::uint32_t rows = 0;
    std::uint32_t columns = 0;
    std::string contents;
    bool alternateScreen = false;
    std::string normalContents;

    friend bool operator==(const NerimTerminalSnapshot&, const NerimTerminalSnapshot&) = default;
};

// Everything an attach hands to the terminal attachment it creates, in the attachment's order.
struct NerimTerminalAttachmentParameters {
    NerimTerminalSummary terminal;
    std::string history;
    std::optional<NerimTerminalSnapshot> snapshot;
    bool readOnly = true;
    std::string resumeToken;
    std::uint32_t semanticStateVersion = 0;
    std::uint32_t historyPagingVersion = 0;
    std::uint32_t stateAckVersion = 0;
    std::uint32_t semanticDiffVersion = 0;
    std::uint32_t clipboardWriteVersion = 0;
    std::uint32_t sessionObjectsVersion = 0;
    std::uint32_t inputLeaseVersion = 0;
    std::uint32_t datagramStateVersion = 0;
    std::string attachmentID;
    // The attach stream; the attachment owns it from its creation on.
    std::shared_ptr<NerimFramedStream> stream;
    std::uint32_t inputResumeVersion = 0;
    // Discards this terminal's input-recovery credential; may throw.
    std::function<void()> invalidateRecovery;
    std::string leaseID;
    std::uint32_t leaseTTLMilliseconds = 0;
};

} // namespace nerim
