/*
 * Speaks the SFTP protocol over one SSH channel. Packets go out through the connection and come
 * back through a packet queue. initialize() must come first; after it, callers either use
 * request() and its variants, one at a time, or pipeline with sendRequest() and nextPacket() and
 * match the ids themselves.
 */
#include "sftp_session.h"

#include <core/ssh/sftp/nerim_sftp_error.h>
#include <core/ssh/sftp/sftp_replies.h>
#include <core/ssh/sftp/sftp_wire.h>

#include "ssh_connection.h"

namespace nerim::detail {

SFTPSession::SFTPSession(const asio::any_io_executor& coreExecutor,
                         std::shared_ptr<SSHConnection> connection, std::uint64_t channel,
                         std::shared_ptr<SFTPPacketQueue> packets)
    : Actor(coreExecutor), connection_(std::move(connection)), channel_(channel),
      packets_(std::move(packets)) {}

asio::awaitable<void> SFTPSession::initialize() {
    assertIsolated();
    std::string payload;
    appendSFTPUInt32(payload, 3);
    // Sent without a request id, unlike the packets of sendRequest(), and answered by the version
    // packet.
    send(sftp_message::init, payload);
    const auto packet = co_await nextPacket();
    const auto version = parseSFTPVersion(packet);
    if (version != 3) {
        throw NerimSFTPError::unsupportedVersion(version);
    }
}

void SFTPSession::send(std::uint8_t type, std::string_view payload) {
    connection_->writeSFTP(channel_, frameSFTPPacket(type, payload));
}

std::uint32_t SFTPSession::sendRequest(std::uint8_t type, std::string_view payload) {
    assertIsolated();
    const auto id = requestID_++;
    std::string body;
    body.reserve(4 + payload.size());
    appendSFTPUInt32(body, id);
    body.append(payload);
    send(type, body);
    return id;
}

asio::awaitable<std::string> SFTPSession::nextPacket() {
    return packets_->next();
}

// Takes the very next packet as its answer, so no other reply may be outstanding. Every status
// reply becomes a server error, even one with the code ok.
asio::awaitable<SFTPReply> SFTPSession::request(std::uint8_t type, std::string payload) {
    assertIsolated();
    const auto id = sendRequest(type, payload);
    const auto packet = co_await nextPacket();
    const auto header = parseSFTPReplyHeader(packet);
    if (header.id != id) {
        throw NerimSFTPError::invalidResponse();
    }
    if (header.type == sftp_message::status) {
        auto status = parseSFTPStatus(header.body);
        throw NerimSFTPError::server(status.code, std::move(status.message));
    }
    co_return SFTPReply{header.type, std::string(header.body)};
}

asio::awaitable<void> SFTPSession::statusRequest(std::uint8_t type, std::string payload) {
    try {
        co_await request(type, std::move(payload));
    } catch (const NerimSFTPError& error) {
        // Success arrives as an exception, because request() throws for each status.
        if (error.kind() == NerimSFTPError::Kind::server && error.code() == sftp_status::ok) {
            co_return;
        }
        throw;
    }
    // Any other reply to a status request is no success.
    throw NerimSFTPError::invalidResponse();
}

asio::awaitable<std::string> SFTPSession::handleRequest(std::uint8_t type, std::string payload) {
    const auto reply = co_await request(type, std::move(payload));
    if (reply.type != sftp_message::handle) {
        throw NerimSFTPError::invalidResponse();
    }
    SFTPReader reader(reply.body);
    co_return reader.readBytes();
}

// Nothing here reads the reply. A later request() on this session would take it for its own and
// fail the id check.
void SFTPSession::closeHandleUnanswered(const std::string& handle) {
    std::string payload;
    appendSFTPString(payload, handle);
    sendRequest(sftp_message::close, payload);
}

asio::awaitable<void> SFTPSession::close() {
    if (closed_) {
        co_return;
    }
    // Set before waiting, so a repeated close, as on the error path after a failed one, returns
    // immediately.
    closed_ = true;
    auto done = OneShotContinuation<void>::make();
    connection_->closeSFTP(channel_, done);
    std::function<void()> nothing;
    // The outcome is discarded, so a failed close does not replace the result or error of the work
    // before it.
    auto outcome = co_await done->awaitOutcome(AwaiterCancellation::ignore, nothing);
    (void)outcome;
}

} // namespace nerim::detail
