#include <core/client/nerim_tcp_forward_stream.h>
#include <protocol/tcp_forwarding.h>

namespace nerim {

asio::awaitable<void> NerimTCPForwardStream::send(std::string bytes) {
    v1::WireMessage frame = NerimTcpForwarding::makeFrame(bytes);
    auto stream = stream_;
    co_await stream->send(std::move(frame), FrameEnd::keepOpen);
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
