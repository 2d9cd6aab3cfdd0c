#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "event_loop.h"
#include "operations.h"
#include "registry.h"
#include "stream_buffers.h"

namespace nerim::quic {

// The loop-side state of one stream of a connection: its buffers, the read and write in
// flight, and how far each half has come. Thread: the connection's I/O loop.
struct StreamState {
    std::shared_ptr<StreamFlags> flags;

    // Receive side: bytes delivered in order by the QUIC layer, not yet read.
    ReceiveQueue received;
    std::optional<std::uint64_t> reset_code;
    std::shared_ptr<ReadOperation> read;

    // Send side: written bytes are kept until acknowledged.
    SendBuffer sending;
    bool fin_requested = false;
    bool fin_sent = false;
    bool reset_locally = false;
    // The peer asked this side to stop sending. ngtcp2 tells only a write that the send half
    // was shut; its code arrives when the whole stream has closed, so a write waits a moment
    // for it (stop_timer) and then fails without it.
    bool peer_stopped = false;
    std::optional<std::uint64_t> stop_code;
    bool stop_wait_over = false;
    ScopedTimer stop_timer;
    // The length of the pending write whose bytes are already in `sending`; it is reported
    // once the QUIC layer has been offered them, so that a write to a stream the peer stopped
    // fails rather than vanishing.
    std::optional<std::uint64_t> write_buffered;
    bool blocked = false;
    bool closed_in_quic = false;
    std::shared_ptr<WriteOperation> write;
    std::uint64_t served = 0; // when the scheduler last picked it, for turns among equals

    bool releasing = false;
    ScopedTimer release_timer;
    bool released = false; // shut down; kept only until ngtcp2 closes the stream

    bool has_sendable() const {
        if (released || reset_locally || peer_stopped || closed_in_quic || blocked) {
            return false;
        }
        return sending.unsent() > 0 || (fin_requested && !fin_sent);
    }
};

} // namespace nerim::quic
