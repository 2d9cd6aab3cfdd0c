#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include <core/platform/actor.h>
#include <core/ssh/sftp/sftp_packet_queue.h>

namespace nerim::detail {

class SSHConnection;

// A reply to one request: its type and the bytes behind its request id.
struct SFTPReply {
    std::uint8_t type = 0;
    std::string body;
};

// One SFTP version 3 session on its own channel, serving one file operation. Requests go one at
// a time through request(); transfers keep several in flight with sendRequest() and
// nextPacket(), matching replies by id themselves.
// Owning strand: executor() (an actor). Every member runs inside run(), on the strand.
class SFTPSession : public Actor, public std::enable_shared_from_this<SFTPSession> {
public:
    SFTPSession(const asio::any_io_executor& coreExecutor,
                std::shared_ptr<SSHConnection> connection, std::uint64_t channel,
                std::shared_ptr<SFTPPacketQueue> packets);

    // Runs `operation` on the session's strand; the caller resumes on its own executor.
    template <class F>
    auto run(F operation) {
        return isolated(std::move(operation));
    }

    // The version exchange: INIT 3, then VERSION 3 (unsupportedVersion for another).
    asio::awaitable<void> initialize();

    // Frames and hands one packet to the channel; a failed write ends the packet stream.
    void send(std::uint8_t type, std::string_view payload);
    // Sends a request with the next id in front of `payload`; returns the id.
    std::uint32_t sendRequest(std::uint8_t type, std::string_view payload);
    // The next inbound packet (type byte and payload), or the channel's end.
    asio::awaitable<std::string> nextPacket();

    // One request and its reply. A STATUS reply throws NerimSFTPError::server; a reply for
    // another id or cut short throws invalidResponse.
    asio::awaitable<SFTPReply> request(std::uint8_t type, std::string payload);
    // A request that only STATUS code 0 completes; another reply type is invalidResponse.
    asio::awaitable<void> statusRequest(std::uint8_t type, std::string payload);
    // A request answered by HANDLE: the handle.
    asio::awaitable<std::string> handleRequest(std::uint8_t type, std::string payload);
    // CLOSE of a handle whose reply nobody reads: the last request of an operation.
    void closeHandleUnanswered(const std::string& handle);

    // Closes the channel and waits until the connection let go of it; never throws.
    asio::awaitable<void> close();

private:
    const std::shared_ptr<SSHConnection> connection_;
    const std::uint64_t channel_;
    const std::shared_ptr<SFTPPacketQueue> packets_;
    std::uint32_t requestID_ = 1; // wraps from 4,294,967,295 to 0
    bool closed_ = false;
};

} // namespace nerim::detail
