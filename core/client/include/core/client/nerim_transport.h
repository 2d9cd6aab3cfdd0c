#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>
#include <nerim/v1/envelope.pb.h>

#include <core/client/nerim_frame_codec.h>
#include <core/platform/async_stream.h>

namespace nerim {

// The priority class of a stream; the transport turns it into the QUIC send priority.
enum class NerimStreamPriority : std::uint8_t {
    control = 0,  // control requests and the handshake
    terminal = 1, // terminal attachments
    bulk = 2,     // file requests and forwarded connections
};

// Whether sending a frame ends the send side of the stream.
enum class FrameEnd { keepOpen, finish };

// One bidirectional stream carrying frames. Sends are serialised by the caller, and so are
// receives; a send and a receive may run at the same time. Any failed send or receive releases
// the stream. Thread safety: any thread.
class NerimFramedStream {
public:
    virtual ~NerimFramedStream() = default;

    virtual asio::awaitable<void> send(v1::WireMessage message, FrameEnd end) = 0;
    // Several frames in order as one send, keeping the send side open: one hand-over to the
    // transport for all of them.
    virtual asio::awaitable<void> sendEach(std::vector<v1::WireMessage> messages) = 0;
    // One frame of at most `maximumFrameSize` payload bytes.
    virtual asio::awaitable<v1::WireMessage>
    receive(std::int64_t maximumFrameSize = NerimFrameCodec::maximumFrameSize) = 0;
    // The next frame when an earlier receive already read all of it, without waiting; nothing
    // otherwise. Counts as a receive (one at a time) and fails as one.
    virtual std::optional<v1::WireMessage>
    receiveBuffered(std::int64_t maximumFrameSize = NerimFrameCodec::maximumFrameSize) = 0;
    // Releases the stream; never fails, harmless when repeated.
    virtual void close() noexcept = 0;
};

// One connection to a server. Thread safety: any thread.
class NerimTransportConnection {
public:
    virtual ~NerimTransportConnection() = default;

    // The received datagrams, for their one consumer: the first call takes the sequence, later
    // calls get an already finished one. It ends without error when the connection is closed
    // here and with the error when receiving fails.
    virtual AsyncStream<std::string> takeDatagrams() = 0;
    virtual asio::awaitable<std::shared_ptr<NerimFramedStream>>
    openStream(NerimStreamPriority priority) = 0;
    // One exchange on a new stream: openStream, a send of each of `frames` in order (the last
    // finishes the send side), one receive with the default bound, and the stream's close on
    // every outcome. Fails as those steps fail.
    virtual asio::awaitable<v1::WireMessage> exchange(NerimStreamPriority priority,
                                                      std::vector<v1::WireMessage> frames) = 0;
    // Closes the connection and every stream on it; never fails, harmless when repeated.
    virtual void close() noexcept = 0;
    // Waits for the end of the connection: its cause when it ended by itself (the peer closed
    // it, it timed out, the peer's port closed), none once it was closed here. Any number of
    // waiters.
    virtual asio::awaitable<std::exception_ptr> ended() = 0;
};

} // namespace nerim
