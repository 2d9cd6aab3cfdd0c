#pragma once

// A thin C++ wrapper over the C interface for our own callers: handlers in place
// of (context, callback) pairs, and RAII handles that close a connection or
// release a stream when they go out of scope.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nerim_quic.h>

namespace nerim::quic {

// One result of the library, with its bytes copied out of the callback.
struct QuicResult {
    std::int32_t code = 0;
    std::uint64_t value = 0;
    std::vector<std::uint8_t> data;

    std::string text() const { return {data.begin(), data.end()}; }
    bool ok() const { return code == NERIM_QUIC_OK; }
};

// Runs on the calling thread for a refusal, otherwise on a library thread.
using QuicHandler = std::function<void(QuicResult)>;

namespace detail {

inline void call_handler(void* context, std::int32_t code, std::uint64_t value,
                         const std::uint8_t* data, std::size_t length) {
    // The library reports exactly once, so the handler is owned from here on.
    std::unique_ptr<QuicHandler> handler(static_cast<QuicHandler*>(context));
    QuicResult result{code, value, {}};
    if (length > 0) {
        result.data.assign(data, data + length);
    }
    (*handler)(std::move(result));
}

// The context handed across the C boundary; call_handler takes it back.
inline void* handler_context(QuicHandler handler) {
    return std::make_unique<QuicHandler>(std::move(handler)).release();
}

inline const std::uint8_t* bytes_of(std::string_view text) {
    return reinterpret_cast<const std::uint8_t*>(text.data());
}

} // namespace detail

// A library stream; released when the handle goes. Thread: any.
class QuicStream {
public:
    QuicStream() = default;
    explicit QuicStream(std::uint64_t id) : id_(id) {}
    QuicStream(QuicStream&& other) noexcept : id_(std::exchange(other.id_, 0)) {}
    QuicStream& operator=(QuicStream&& other) noexcept {
        if (this != &other) {
            reset();
            id_ = std::exchange(other.id_, 0);
        }
        return *this;
    }
    ~QuicStream() { reset(); }

    std::uint64_t id() const { return id_; }
    void reset() {
        if (id_ != 0) {
            nerim_quic_release_stream(std::exchange(id_, 0));
        }
    }
    [[nodiscard]] std::int32_t set_priority(std::int32_t priority) const {
        return nerim_quic_set_priority(id_, priority);
    }
    void read(std::size_t max_size, QuicHandler handler) const {
        nerim_quic_read(id_, max_size, detail::handler_context(std::move(handler)),
                        &detail::call_handler);
    }
    void write(std::span<const std::uint8_t> bytes, QuicHandler handler) const {
        nerim_quic_write(id_, bytes.data(), bytes.size(),
                         detail::handler_context(std::move(handler)), &detail::call_handler);
    }
    void finish(QuicHandler handler) const {
        nerim_quic_finish(id_, detail::handler_context(std::move(handler)), &detail::call_handler);
    }

private:
    std::uint64_t id_ = 0;
};

// A library connection; closed when the handle goes. Thread: any.
class QuicConnection {
public:
    QuicConnection() = default;
    explicit QuicConnection(std::uint64_t id) : id_(id) {}
    QuicConnection(QuicConnection&& other) noexcept : id_(std::exchange(other.id_, 0)) {}
    QuicConnection& operator=(QuicConnection&& other) noexcept {
        if (this != &other) {
            reset();
            id_ = std::exchange(other.id_, 0);
        }
        return *this;
    }
    ~QuicConnection() { reset(); }

    // Starts a connect; the handler gets (0, id, leaf certificate) or a failure.
    static std::uint64_t connect(std::string_view host, std::uint16_t port,
                                 std::string_view server_name, std::string_view alpn,
                                 QuicHandler handler) {
        return nerim_quic_connect(
            detail::bytes_of(host), host.size(), port, detail::bytes_of(server_name),
            server_name.size(), detail::bytes_of(alpn), alpn.size(),
            detail::handler_context(std::move(handler)), &detail::call_handler);
    }

    std::uint64_t id() const { return id_; }
    void reset() {
        if (id_ != 0) {
            nerim_quic_close(std::exchange(id_, 0));
        }
    }
    [[nodiscard]] std::int32_t accept() const { return nerim_quic_accept(id_, true); }
    // Returns the pending-open id for nerim_quic_cancel_open, or 0.
    std::uint64_t open_stream(QuicHandler handler) const {
        return nerim_quic_open_stream(id_, detail::handler_context(std::move(handler)),
                                      &detail::call_handler);
    }
    void receive_datagram(QuicHandler handler) const {
        nerim_quic_receive_datagram(id_, detail::handler_context(std::move(handler)),
                                    &detail::call_handler);
    }
    void send_datagram(std::span<const std::uint8_t> bytes, QuicHandler handler) const {
        nerim_quic_send_datagram(id_, bytes.data(), bytes.size(),
                                 detail::handler_context(std::move(handler)),
                                 &detail::call_handler);
    }
    std::size_t max_datagram_size() const { return nerim_quic_max_datagram_size(id_); }

private:
    std::uint64_t id_ = 0;
};

} // namespace nerim::quic
