#pragma once

#include <optional>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <nerim/v1/terminal_stream.pb.h>

#include <core/platform/actor.h>
#include <core/streaming/terminal_state_chunk_assembler.h>
#include <protocol/shared_messages.h>

namespace nerim {

// The second actor of an attachment: full states are reassembled, decompressed, checked and
// validated here, off the attachment's executor, so input goes out while a large state is
// processed. Only the attachment's receive loop uses it.
// Owning strand: executor(); the assembler lives as long as the decoder.
class NerimTerminalStateDecoder : public Actor {
public:
    explicit NerimTerminalStateDecoder(const asio::any_io_executor& executor) : Actor(executor) {}

    // The validated state once the transfer's last chunk is in, else none. Throws
    // CancellationError when the calling task is cancelled, and the assembler's errors.
    // The decoder must outlive the call.
    asio::awaitable<std::optional<SharedTerminalState>> accept(v1::TerminalStateChunk chunk);

private:
    NerimTerminalStateChunkAssembler assembler_; // on the strand
};

} // namespace nerim
