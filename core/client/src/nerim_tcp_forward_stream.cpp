/*
 * Carries the bytes of one forwarded connection as data frames over a framed stream: outgoing
 * bytes are wrapped in frames, incoming envelopes are checked and unwrapped. An empty string from
 * a receive marks the end of the data. The end flag and the held fault pass from one receive to
 * the next without a lock here, so receives must follow one another.
 */
#include <exception>
#include <string_view>
#include <utility>
#include <vector>

#include <core/client/nerim_tcp_forward_stream.h>
#include <protocol/tcp_forwarding.h>

namespace nerim {

asio::awaitable<void> NerimTCPForwardStream::send(std::string bytes) {
    v1::WireMessage frame = NerimTcpForwarding::makeFrame(bytes);
    auto stream = stream_;
    co_await stream->send(std::move(frame), FrameEnd::keepOpen);
}

// Cuts the bytes so that no piece exceeds the data limit; the reserve rounds up. With a limit of
// 10, 25 bytes would give (25 + 9) / 10 = 3 frames of 10, 10 and 5. Empty input makes no frame, so
// it cannot pass for an end mark.
asio::awaitable<void> NerimTCPForwardStream::sendInFrames(std::string bytes) {
    std::vector<v1::WireMessage> frames;
    frames.reserve((bytes.size() + NerimTcpForwarding::maximumDataBytes - 1) /
                   NerimTcpForwarding::maximumDataBytes);
    for (std::string_view rest(bytes); !rest.empty();) {
        const std::string_view piece = rest.substr(0, NerimTcpForwarding::maximumDataBytes);
        frames.push_back(NerimTcpForwarding::makeFrame(piece));
        rest.remove_prefix(piece.size());
    }
    auto stream = stream_;
    co_await stream->sendEach(std::move(frames));
}

namespace {

constexpr auto frameLimit = static_cast<std::int64_t>(NerimTcpForwarding::maximumDataFrameBytes);

// The data of a frame that keeps the frame rules.
std::string dataOf(v1::WireMessage& envelope) {
    static_cast<void>(NerimTcpForwarding::acceptFrame(envelope));
    return std::move(*envelope.mutable_forward_frame()->mutable_data());
}

} // namespace

asio::awaitable<std::string> NerimTCPForwardStream::receive() {
    // The exchange clears the held fault, so it is thrown once, and ahead of the check for the
    // end.
    if (auto held = std::exchange(held_, nullptr)) {
        std::rethrow_exception(held);
    }
    if (ended_) {
        co_return std::string();
    }
    auto stream = stream_;
    v1::WireMessage envelope = co_await stream->receive(frameLimit);
    std::string data = dataOf(envelope);
    // A frame without data is the end mark; later receives return empty without touching the
    // stream.
    ended_ = data.empty();
    co_return data;
}

asio::awaitable<std::string> NerimTCPForwardStream::receiveArrived() {
    std::string data = co_await receive();
    auto stream = stream_;
    constexpr auto limit = frameLimit;
    // The frames that arrived with it join it, so that a burst costs one wake-up and one socket
    // write; an end mark or a fault after them waits for the next receive.
    try {
        while (!data.empty()) {
            auto next = stream->receiveBuffered(limit);
            if (!next) {
                break;
            }
            std::string more = dataOf(*next);
            if (more.empty()) {
                ended_ = true;
                break;
            }
            data += more;
        }
    } catch (...) {
        // Throwing here would lose the data already gathered, so that is returned first.
        held_ = std::current_exception();
    }
    co_return data;
}

void NerimTCPForwardStream::cancel() noexcept {
    stream_->close();
}

} // namespace nerim
