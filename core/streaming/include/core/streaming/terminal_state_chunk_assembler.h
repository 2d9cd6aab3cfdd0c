#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nerim/terminal/v2/history.pb.h>
#include <nerim/terminal/v2/state.pb.h>
#include <nerim/v1/terminal_stream.pb.h>
#include <nerim/v1/terminal_viewport.pb.h>

#include <core/streaming/terminal_state_chunk_error.h>
#include <protocol/shared_messages.h>

namespace nerim {

namespace detail {

// What one transfer of chunks holds while it is collected. A plain value without locking.
struct ChunkTransfer {
    std::optional<std::string> transferID; // absent: idle
    std::uint32_t expectedIndex = 0;
    std::uint32_t chunkCount = 0;
    std::int64_t totalSize = 0;
    std::string digest;
    std::string payload;
    v1::PayloadEncoding encoding = v1::PAYLOAD_ENCODING_NONE;
    std::uint32_t uncompressedSize = 0;
};

} // namespace detail

// Reassembles full semantic states (zstd or raw) of up to 8 MiB; the result has passed the
// state validator. Used only on the attachment's state decoder.
class NerimTerminalStateChunkAssembler {
public:
    // The state once its last chunk arrived, else nothing. Throws NerimTerminalStateChunkError,
    // NerimPayloadCompressionError, NerimTerminalPayloadDecodingError or the validator's error.
    std::optional<SharedTerminalState> accept(const v1::TerminalStateChunk& chunk);
    bool isIdle() const noexcept { return !transfer_.transferID; }
    std::uint32_t expectedIndex() const noexcept { return transfer_.expectedIndex; }

private:
    detail::ChunkTransfer transfer_;
};

// Reassembles state diffs (never compressed); the result is checked for its metadata only.
// Used only on the attachment's actor.
class NerimTerminalStateDiffChunkAssembler {
public:
    std::optional<v1::TerminalStateDiff> accept(const v1::TerminalStateDiffChunk& chunk);
    bool isIdle() const noexcept { return !transfer_.transferID; }
    std::uint32_t expectedIndex() const noexcept { return transfer_.expectedIndex; }

private:
    detail::ChunkTransfer transfer_;
};

// Reassembles history pages of up to 4 MiB; the result has passed the page validator.
// Used only on the attachment's actor.
class NerimTerminalHistoryPageChunkAssembler {
public:
    std::optional<terminal::v2::HistoryPage> accept(const v1::HistoryPageChunk& chunk);
    bool isIdle() const noexcept { return !transfer_.transferID; }
    std::uint32_t expectedIndex() const noexcept { return transfer_.expectedIndex; }

private:
    detail::ChunkTransfer transfer_;
};

} // namespace nerim
