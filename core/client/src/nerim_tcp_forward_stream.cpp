#include <string_view>
#include <vector>

#include <core/client/nerim_tcp_forward_stream.h>
#include <protocol/tcp_forwarding.h>

namespace nerim {

asio::awaitable<void> NerimTCPForwardStream::send(std::string bytes) {
    v1::WireMessage frame = NerimTcpForwarding::makeFrame(bytes);
    auto stream = stream_;
    co_await stream->send(std::move(frame), FrameEnd::keepOpen);
}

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

asio::awaitable<std::string> NerimTCPForwardStream::receive() {
    auto stream = stream_;
    v1::WireMessage envelope = co_await stream->receive(
        static_cast<std::int64_t>(NerimTcpForwarding::maximumDataFrameBytes));
    static_cast<void>(NerimTcpForwarding::acceptFrame(envelope));
    co_return std::move(*envelope.mutable_forward_frame()->mutable_data());
}

void NerimTCPForwardStream::cancel() noexcept {
    stream_->close();
}

} // namespace nerim
