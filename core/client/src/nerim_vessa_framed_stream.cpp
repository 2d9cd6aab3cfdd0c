#include "nerim_vessa_framed_stream.h"

#include <core/client/nerim_frame_codec.h>
#include <core/client/nerim_transport_error.h>
#include <core/platform/cancellation.h>
#include <nerim_quic.h>
#include <protocol/nerim_protocol_error.h>

#include "vessa_operation.h"

namespace nerim {

namespace {

// Releases the gate when the operation ends, whichever way.
struct GateHold {
    VessaDirectionGate& gate;
    ~GateHold() { gate.release(); }
};

} // namespace

asio::awaitable<void> NerimVessaFramedStream::send(v1::WireMessage message, FrameEnd end) {
    if (!sendGate_.take()) {
        throw NerimTransportError::native("concurrent frame operation");
    }
    GateHold hold{sendGate_};
    // An encoding failure leaves the stream open.
    const std::string frame = NerimFrameCodec::encode(message);
    if (auto earlier = firstFailure()) {
        std::rethrow_exception(earlier);
    }
    std::exception_ptr failure;
    try {
        co_await writeFrame(frame, end);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        std::rethrow_exception(fail(std::move(failure)));
    }
}

asio::awaitable<void> NerimVessaFramedStream::writeFrame(const std::string& frame, FrameEnd end) {
    const std::uint64_t id = handle_;
    auto release = [id] { nerim_quic_release_stream(id); };
    std::size_t offset = 0;
    while (offset < frame.size()) {
        const std::size_t length = std::min(frame.size() - offset, pieceSize);
        const auto* piece = reinterpret_cast<const std::uint8_t*>(frame.data() + offset);
        auto start = [id, piece, length](void* context, NerimQuicCallback callback) {
            nerim_quic_write(id, piece, length, context, callback);
        };
        auto result = co_await vessa::operation(std::move(start), release);
        if (result.value != length) {
            throw NerimTransportError::native("incomplete stream write");
        }
        offset += length;
    }
    if (end == FrameEnd::finish) {
        auto start = [id](void* context, NerimQuicCallback callback) {
            nerim_quic_finish(id, context, callback);
        };
        co_await vessa::operation(std::move(start), release);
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

asio::awaitable<v1::WireMessage> NerimVessaFramedStream::readFrame(std::int64_t maximumFrameSize) {
    const std::string header = co_await readExactly(NerimFrameCodec::headerSize);
    const std::int64_t length = NerimFrameCodec::decodeHeader(header);
    if (length > maximumFrameSize) {
        throw NerimProtocolError::unexpectedMessage("frame exceeds channel limit");
    }
    const std::string payload = co_await readExactly(static_cast<std::size_t>(length));
    co_return NerimFrameCodec::decodeBody(payload);
}

asio::awaitable<std::string> NerimVessaFramedStream::readExactly(std::size_t count) {
    std::string buffer;
    buffer.reserve(count);
    const std::uint64_t id = handle_;
    auto release = [id] { nerim_quic_release_stream(id); };
    while (buffer.size() < count) {
        const std::size_t ask = std::min(count - buffer.size(), pieceSize);
        auto start = [id, ask](void* context, NerimQuicCallback callback) {
            nerim_quic_read(id, ask, context, callback);
        };
        auto result = co_await vessa::operation(std::move(start), release);
        if (result.eof || result.data.empty()) {
            throw NerimTransportError::truncatedStream(static_cast<std::int64_t>(count),
                                                       static_cast<std::int64_t>(buffer.size()));
        }
        if (result.data.size() > ask) {
            throw NerimTransportError::native("read exceeded requested bound");
        }
        buffer.append(result.data);
    }
    co_return buffer;
}

void NerimVessaFramedStream::close() noexcept {
    nerim_quic_release_stream(handle_);
}

} // namespace nerim
