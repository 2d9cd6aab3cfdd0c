#pragma once

// The adaptor layer: the only code of the library that calls ngtcp2 or GnuTLS.
// ngtcp2 is called from the I/O loop only, never re-entrantly: events raised by
// its callbacks are queued and handed back after the call has returned.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include <sys/socket.h>

#include "../event_loop.h"

namespace nerim::quic::engine {

// TLS 1.3 client settings of one connect, shared by all of its attempts:
// no trust anchors (the leaf goes to the caller), one ALPN.
class ClientTls;
struct ClientTlsFailure {
    std::string text;
};
std::variant<std::shared_ptr<const ClientTls>, ClientTlsFailure>
build_client_tls(std::vector<std::uint8_t> alpn);

struct SocketAddress {
    sockaddr_storage storage{};
    socklen_t length = 0;
    const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&storage); }
    sockaddr* get() { return reinterpret_cast<sockaddr*>(&storage); }
};

// How a connection ended, in the kinds the dialler and the operations tell apart.
enum class EndKind {
    timed_out,
    reset,
    closed_locally,
    closed_by_peer,
    closed_by_peer_application,
    version_mismatch,
    transport_error,
};

struct LinkEnd {
    EndKind kind;
    std::string text;
};

struct LinkEvent {
    enum class Type {
        handshake_completed,
        stream_data,    // stream, bytes, fin
        stream_reset,   // stream, code
        acked,          // stream, offset (end of the acknowledged prefix), fin
        stream_closed,  // stream, code when has_code
        stream_credit,  // stream: the peer extended the stream's window
        streams_credit, // the peer allows more bidirectional streams
        datagram,       // bytes
    };
    Type type;
    std::int64_t stream = -1;
    std::uint64_t value = 0;
    // stream_data: the last bytes of the stream; acked: a frame carrying the finish was
    // acknowledged (ngtcp2 reports such a frame with no new bytes as an empty range).
    bool fin = false;
    bool has_code = false; // stream_closed: value holds an application error code
    std::vector<std::uint8_t> bytes;
};

struct TransportSettings {
    Clock::duration idle_timeout;
    Clock::duration keep_alive;
    std::uint64_t peer_unidirectional_streams = 0;
    bool pacing = true;
};

enum class WriteStatus { packet, write_more, stream_blocked, stream_shut, fatal };

struct WriteOutcome {
    WriteStatus status = WriteStatus::packet;
    std::size_t packet_size = 0;  // bytes of dest to send; 0: nothing to send now
    std::ptrdiff_t accepted = -1; // stream or datagram bytes taken; -1: none
    std::optional<LinkEnd> end;   // set with fatal
};

enum class OpenStatus { opened, blocked, failed };

enum class PeerIdentity { certificate, none, not_a_certificate, empty_chain };

// One client connection of ngtcp2 with its GnuTLS session. Thread: I/O loop.
class QuicLink {
    struct PrivateTag {};

public:
    explicit QuicLink(PrivateTag);
    static std::variant<std::unique_ptr<QuicLink>, std::string>
    create_client(std::shared_ptr<const ClientTls> tls, const std::string& server_name,
                  const SocketAddress& local, const SocketAddress& remote,
                  const TransportSettings& settings);
    ~QuicLink();
    QuicLink(const QuicLink&) = delete;
    QuicLink& operator=(const QuicLink&) = delete;

    const SocketAddress& remote() const { return remote_; }

    std::optional<LinkEnd> read_packet(std::span<const std::uint8_t> packet,
                                       const SocketAddress& from, std::vector<LinkEvent>& events);
    std::optional<LinkEnd> handle_expiry(std::vector<LinkEvent>& events);
    Clock::time_point expiry() const;

    WriteOutcome write_stream(std::span<std::uint8_t> dest, std::int64_t stream,
                              std::span<const std::uint8_t> data, bool fin, bool more,
                              std::vector<LinkEvent>& events);
    WriteOutcome write_datagram(std::span<std::uint8_t> dest, std::span<const std::uint8_t> data,
                                bool more, std::vector<LinkEvent>& events);
    std::size_t write_close(std::span<std::uint8_t> dest, std::uint64_t code,
                            const std::string& reason);
    // The close that tells the peer why a local error ended the connection; 0
    // when none is due (the peer closed it, or it timed out).
    std::size_t write_error_close(std::span<std::uint8_t> dest);
    void update_tx_time();
    std::size_t send_quantum() const;
    std::size_t max_packet_size() const;

    std::pair<OpenStatus, std::int64_t> open_bidi_stream();
    void extend_credit(std::int64_t stream, std::size_t consumed);
    void shutdown_stream_write(std::int64_t stream, std::uint64_t code);
    void shutdown_stream_read(std::int64_t stream, std::uint64_t code);
    bool in_closing_or_draining() const;

    PeerIdentity peer_identity(std::vector<std::uint8_t>& leaf) const;
    // The text of a handshake whose ALPN is not the one offered, or nothing.
    std::optional<std::string> alpn_mismatch() const;
    // The largest datagram payload that fits one packet now; 0 without peer support.
    std::size_t max_datagram_payload() const;
    bool peer_supports_datagrams() const;

private:
    struct Callbacks;
    LinkEnd end_of(int error);

    std::shared_ptr<const ClientTls> tls_;
    void* session_ = nullptr; // gnutls_session_t
    void* conn_ = nullptr;    // ngtcp2_conn*
    struct ConnRef;
    std::unique_ptr<ConnRef> conn_ref_;
    SocketAddress local_;
    SocketAddress remote_;
    std::vector<LinkEvent>* events_ = nullptr; // set for the duration of one ngtcp2 call
    bool stateless_reset_ = false;
    int last_error_ = 0; // the ngtcp2 error that ended the connection
    bool certificate_size_refused_ = false;
    bool pacing_ = true;
};

} // namespace nerim::quic::engine
