#include "nerim_vessa_framed_stream.h"

#include <string>
#include <utility>

#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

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

std::optional<v1::WireMessage>
NerimVessaFramedStream::receiveBuffered(std::int64_t maximumFrameSize) {
    if (!receiveGate_.take()) {
        throw NerimTransportError::native("concurrent frame operation");
    }
    GateHold hold{receiveGate_};
    if (auto earlier = firstFailure()) {
        std::rethrow_exception(earlier);
    }
    try {
        return takeFrame(maximumFrameSize);
    } catch (...) {
        std::rethrow_exception(fail(std::current_exception()));
    }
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

namespace {

// The size of the first whole frame of `bytes`, header included (possibly more than there are).
std::size_t wholeFrameSize(std::string_view bytes, std::int64_t maximumFrameSize) {
    const auto header = static_cast<std::size_t>(NerimFrameCodec::headerSize);
    if (bytes.size() < header) {
        return header;
    }
    return header + NerimVessaFramedStream::bodyLength(bytes.substr(0, header), maximumFrameSize);
}

} // namespace

std::optional<v1::WireMessage> NerimVessaFramedStream::takeFrame(std::int64_t maximumFrameSize) {
    const std::string_view rest = std::string_view(received_).substr(receivedAt_);
    const std::size_t size = wholeFrameSize(rest, maximumFrameSize);
    if (rest.size() < size) {
        return std::nullopt;
    }
    v1::WireMessage message = frameOf(rest.substr(0, size));
    receivedAt_ += size;
    return message;
}

asio::awaitable<v1::WireMessage> NerimVessaFramedStream::readFrame(std::int64_t maximumFrameSize) {
    if (auto buffered = takeFrame(maximumFrameSize)) {
        // The others on the executor get their turn first, as after a read: a burst of frames
        // does not hold the thread, and a consumer of what this caller yields keeps up.
        co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
        co_return std::move(*buffered);
    }
    const std::uint64_t id = handle_;
    auto release = [id] { nerim_quic_release_stream(id); };
    received_.erase(0, std::exchange(receivedAt_, 0));
    std::string start = std::exchange(received_, {});
    // Reads on the library's thread until a whole frame is here, each read taking what the
    // library holds, and on while it holds more: the frames after it are kept, and the receives
    // they answer need no thread hand-over.
    auto result = co_await vessa::readAhead(id, std::move(start), pieceSize, readAheadLimit,
                                            release, [maximumFrameSize](std::string_view bytes) {
                                                return wholeFrameSize(bytes, maximumFrameSize);
                                            });
    received_ = std::move(result.data);
    if (auto whole = takeFrame(maximumFrameSize)) {
        co_return std::move(*whole);
    }
    // The stream ended within a frame (or before one): the error of the short read.
    co_return frameOf(received_);
}

void NerimVessaFramedStream::close() noexcept {
    nerim_quic_release_stream(handle_);
}

} // namespace nerim
