#pragma once

#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include <core/client/nerim_transport.h>

namespace nerim {

class NerimVessaTransport;

// Admits one operation at a time in one direction of a stream; a second one is refused, not
// queued.
class VessaDirectionGate {
public:
    [[nodiscard]] bool take() noexcept { return !occupied_.exchange(true); }
    void release() noexcept { occupied_.store(false); }

private:
    std::atomic<bool> occupied_{false};
};

// One library stream carrying frames. Holds its connection alive. Thread safety: any thread;
// one send and one receive at a time (the gates refuse more). A failed operation releases the
// stream; from then on every operation of either direction fails with that first error, never
// with the cancellation the release causes, so callers see one cause whatever the timing.
class NerimVessaFramedStream final : public NerimFramedStream {
public:
    NerimVessaFramedStream(std::uint64_t handle, std::shared_ptr<NerimVessaTransport> connection)
        : handle_(handle), connection_(std::move(connection)) {}
    ~NerimVessaFramedStream() override { close(); }

    asio::awaitable<void> send(v1::WireMessage message, FrameEnd end) override;
    asio::awaitable<void> sendEach(std::vector<v1::WireMessage> messages) override;
    asio::awaitable<v1::WireMessage> receive(std::int64_t maximumFrameSize) override;
    std::optional<v1::WireMessage> receiveBuffered(std::int64_t maximumFrameSize) override;
    void close() noexcept override;

    // The most one library read or write takes (the library's own bound for a read).
    static constexpr std::size_t pieceSize = 65'536;
    // How far a receive reads on past its frame while the library holds more: the frames of a
    // burst reach the caller with one wake-up, and a stream holds at most this much unread.
    static constexpr std::size_t readAheadLimit = 4 * pieceSize;

    // A frame's payload length from its header; throws above `maximumFrameSize`.
    [[nodiscard]] static std::size_t bodyLength(std::string_view header,
                                                std::int64_t maximumFrameSize);
    // The message of the bytes a frame's read chain gathered, or the error of a short read.
    [[nodiscard]] static v1::WireMessage frameOf(std::string_view bytes);

private:
    asio::awaitable<v1::WireMessage> readFrame(std::int64_t maximumFrameSize);
    // The next whole frame of `received_`, taken from it; nothing while it holds none.
    std::optional<v1::WireMessage> takeFrame(std::int64_t maximumFrameSize);
    asio::awaitable<void> writeFrames(std::vector<v1::WireMessage> messages, FrameEnd end);
    // Keeps the first failure, releases the stream and gives back the error to throw.
    std::exception_ptr fail(std::exception_ptr failure) noexcept;
    std::exception_ptr firstFailure() const noexcept;

    std::uint64_t handle_;
    std::shared_ptr<NerimVessaTransport> connection_;
    VessaDirectionGate sendGate_;
    VessaDirectionGate receiveGate_;
    // Bytes read and not yet taken as frames, from `receivedAt_` on; only the holder of the
    // receive gate touches them.
    std::string received_;
    std::size_t receivedAt_ = 0;
    mutable std::mutex failureMutex_;
    std::exception_ptr firstFailure_;
};

} // namespace nerim
