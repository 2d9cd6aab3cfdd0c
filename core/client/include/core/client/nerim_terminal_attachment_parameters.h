#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nerim/v1/session_records.pb.h>

#include <core/client/nerim_session_summaries.h>
#include <core/client/nerim_transport.h>
#include <core/identity/nerim_input_recovery_store.h>

namespace nerim {

// A screen snapshot of an attach reply or of a snapshot event.
struct NerimTerminalSnapshot {
    std::uint32_t rows = 0;
    std::uint32_t columns = 0;
    std::string contents;
    bool alternateScreen = false;
    std::string normalContents;

    // Copies the message field by field, with rows and columns capped at the semantic state's
    // screen bounds: whoever sizes a screen from a snapshot allocates per row and column.
    static NerimTerminalSnapshot of(const v1::TerminalSnapshot& snapshot);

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

// A checked attach reply, before its attachment exists: the attachment's parameters and what
// the client still has to record once the attachment runs.
struct NerimTerminalAttachGrant {
    NerimTerminalAttachmentParameters parameters;
    // The input-recovery record the attach touched, when it touched one.
    std::optional<NerimInputRecoveryStore::Operation> recoveryOperation;
    // The writable grant's credential is to be stored (input resume with a recovery store).
    bool storesCredential = false;
    std::uint64_t recoveryGeneration = 0;
};

} // namespace nerim
