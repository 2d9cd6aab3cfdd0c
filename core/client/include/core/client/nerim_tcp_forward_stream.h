#pragma once

#include <exception>
#include <memory>
#include <string>

#include <asio/awaitable.hpp>

#include <core/client/nerim_transport.h>

namespace nerim {

// The protocol stream of one forwarded TCP connection, after the server acknowledged it: data
// frames both ways, an empty frame with the end mark for the end of a direction. Made only by
// NerimClient::openTCPForward; closing it (or dropping it) releases the stream.
// Thread safety: any thread; one send and one receive at a time, as the framed stream allows.
class NerimTCPForwardStream final {
public:
    explicit NerimTCPForwardStream(std::shared_ptr<NerimFramedStream> stream)
        : stream_(std::move(stream)) {}
    ~NerimTCPForwardStream() { cancel(); }
    NerimTCPForwardStream(const NerimTCPForwardStream&) = delete;
    NerimTCPForwardStream& operator=(const NerimTCPForwardStream&) = delete;

    // One frame of `bytes`, or the end mark when they are empty; never finishes the stream.
    // "Oversized forwarding data" for more than 32768 bytes, before anything is sent.
    asio::awaitable<void> send(std::string bytes);
    // All of `bytes` (not empty) as data frames of at most 32768 bytes each, in order, handed to
    // the transport at once.
    asio::awaitable<void> sendInFrames(std::string bytes);
    // The next frame's data; empty when the server ended its direction, and from then on.
    // "Invalid forwarding frame" for a frame that breaks the frame rules.
    asio::awaitable<std::string> receive();
    // As receive, joined by the data of the frames already read after it (at most what one
    // library read brought): a burst costs one wake-up. An end mark or a faulty frame after
    // them is what the next receive gives.
    asio::awaitable<std::string> receiveArrived();
    // Releases the stream; harmless when repeated.
    void cancel() noexcept;

private:
    std::shared_ptr<NerimFramedStream> stream_;
    // Met after the data of a receive, for the next one; the receiving side's only.
    bool ended_ = false;
    std::exception_ptr held_;
};

} // namespace nerim
