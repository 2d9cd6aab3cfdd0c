#include "nerim_vessa_framed_stream.h"

#include <core/client/nerim_frame_codec.h>
#include <core/client/nerim_transport_error.h>
#include <core/platform/cancellation.h>
#include <nerim_quic.h>
#include <protocol/nerim_protocol_error.h>

#include "vessa_chain.h"

namespace nerim {

namespace {

// Releases the gate when the operation ends, whichever way.
struct GateHold {
    VessaDirectionGate& gate;
    ~GateHold() { gate.release(); }
};

} // namespace

asio::awaitable<void> NerimVessaFramedStream::send(v1::WireMessage message, FrameEnd end) {
    std::vector<v1::WireMessage> messages;
    messages.push_back(std::move(message));
    co_await writeFrames(std::move(messages), end);
}

asio::awaitable<void> NerimVessaFramedStream::sendEach(std::vector<v1::WireMessage> messages) {
    co_await writeFrames(std::move(messages), FrameEnd::keepOpen);
}

asio::awaitable<void> NerimVessaFramedStream::writeFrames(std::vector<v1::WireMessage> messages,
                                                          FrameEnd end) {
    if (!sendGate_.take()) {
        throw NerimTransportError::native("concurrent frame operation");
    }
    GateHold hold{sendGate_};
    // An encoding failure leaves the stream open.
    std::vector<std::shared_ptr<const std::string>> frames;
    frames.reserve(messages.size());
    for (const auto& message : messages) {
        frames.push_back(std::make_shared<const std::string>(NerimFrameCodec::encode(message)));
    }
    if (auto earlier = firstFailure()) {
        std::rethrow_exception(earlier);
    }
    const std::uint64_t id = handle_;
    auto release = [id] { nerim_quic_release_stream(id); };
    std::exception_ptr failure;
    try {
        // The pieces of every frame and the finish follow one another on the library's thread.
        co_await vessa::writeChain(id, std::move(frames), pieceSize, end == FrameEnd::finish,
                                   release);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        std::rethrow_exception(fail(std::move(failure)));
    }
}

asio::awaitable<v1::WireMessage> NerimVessaFramedStream::receive(std::int64_t maximumFrameSize) {
    if (!receiveGate_.take()) {
        throw NerimTransportError::native("concurrent frame operation");
    }
    GateHold hold{receiveGate_};
    if (auto earlier = firstFailure()) {
        std::rethrow_exception(earlier);
    }
    std::exception_ptr failure;
    v1::WireMessage message;
    try {
        message = co_await readFrame(maximumFrameSize);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        std::rethrow_exception(fail(std::move(failure)));
    }
    co_return message;
}

std::exception_ptr NerimVessaFramedStream::fail(std::exception_ptr failure) noexcept {
    // A cancelled caller is no failure of the stream: it gets its cancellation, and the other
    // direction meets the release.
    const bool cancelled = isCancellation(failure);
    std::exception_ptr first;
    {
        std::lock_guard lock(failureMutex_);
        if (!firstFailure_ && !cancelled) {
            firstFailure_ = failure;
        }
        first = firstFailure_;
    }
    // Kept before the release, so that the operation the release ends sees it.
    nerim_quic_release_stream(handle_);
    return cancelled || !first ? failure : first;
}

std::exception_ptr NerimVessaFramedStream::firstFailure() const noexcept {
    std::lock_guard lock(failureMutex_);
    return firstFailure_;
}

std::size_t NerimVessaFramedStream::bodyLength(std::string_view header,
                                               std::int64_t maximumFrameSize) {
    const std::int64_t length = NerimFrameCodec::decodeHeader(header);
    if (length > maximumFrameSize) {
        throw NerimProtocolError::unexpectedMessage("frame exceeds channel limit");
    }
    return static_cast<std::size_t>(length);
}

v1::WireMessage NerimVessaFramedStream::frameOf(std::string_view bytes) {
    const auto header = static_cast<std::size_t>(NerimFrameCodec::headerSize);
    if (bytes.size() < header) {
        throw NerimTransportError::truncatedStream(NerimFrameCodec::headerSize,
                                                   static_cast<std::int64_t>(bytes.size()));
    }
    const std::int64_t length = NerimFrameCodec::decodeHeader(bytes.substr(0, header));
    const std::string_view body = bytes.substr(header);
    if (static_cast<std::int64_t>(body.size()) < length) {
        throw NerimTransportError::truncatedStream(length, static_cast<std::int64_t>(body.size()));
    }
    return NerimFrameCodec::decodeBody(body);
}

asio::awaitable<v1::WireMessage> NerimVessaFramedStream::readFrame(std::int64_t maximumFrameSize) {
    const std::uint64_t id = handle_;
    auto release = [id] { nerim_quic_release_stream(id); };
    const auto header = static_cast<std::size_t>(NerimFrameCodec::headerSize);
    // The header and then the body, read in one chain on the library's thread.
    auto result = co_await vessa::readChain(
        id, header, pieceSize, release,
        [maximumFrameSize](std::string_view first) { return bodyLength(first, maximumFrameSize); });
    co_return frameOf(result.data);
}

void NerimVessaFramedStream::close() noexcept {
    nerim_quic_release_stream(handle_);
}

} // namespace nerim
