/*
 * Drives one QUIC client connection through ngtcp2 and GnuTLS without touching a socket: the
 * caller feeds in received packets and sends the bytes that the write methods put into its buffer.
 * create_client ties the TLS session, the ngtcp2 connection and the link together. While a packet
 * is read, a timer handled, or a stream or datagram written, events_ points at the caller's vector
 * and the ngtcp2 callbacks append what happened to it. A fatal code passes through end_of, which
 * describes the ending and stores the code that write_error_close later consults. Between packets
 * the caller waits until expiry() and then calls handle_expiry.
 */
#include "quic_link.h"

#include <cstring>

#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>

#include "client_tls.h"

namespace nerim::quic::engine {

namespace {

// Each window is both the initial credit offered to the peer and the ceiling for ngtcp2's
// automatic growth, so it stays at this size. The connection window holds eight full stream
// windows: 8 * 1,048,576 = 8,388,608.
constexpr std::uint64_t stream_window = 1'048'576;
constexpr std::uint64_t connection_window = 8'388'608;
// Advertised to the peer as the largest DATAGRAM frame accepted here. What may be sent depends on
// the peer's own value, see max_datagram_payload.
constexpr std::uint64_t datagram_frame_limit = 65'535;
constexpr std::size_t max_certificate_size = 65'536;

// Nanoseconds since the epoch of Clock. expiry() converts ngtcp2's times back on the same scale,
// so both must stay on one clock.
ngtcp2_tstamp timestamp() {
    return static_cast<ngtcp2_tstamp>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
            .count());
}

ngtcp2_duration nanoseconds(Clock::duration duration) {
    return static_cast<ngtcp2_duration>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(duration).count());
}

ngtcp2_conn* as_conn(void* conn) {
    return static_cast<ngtcp2_conn*>(conn);
}

gnutls_session_t as_session(void* session) {
    return static_cast<gnutls_session_t>(session);
}

void random_bytes(std::uint8_t* dest, std::size_t length) {
    gnutls_rnd(GNUTLS_RND_RANDOM, dest, length);
}

// The reason is a byte range without a terminator, so its length is passed along. Code 7 with the
// reason "busy" gives "error 7: busy", and without a reason just "error 7".
std::string reason_text(const ngtcp2_connection_close_error& error) {
    std::string text = "error " + std::to_string(error.error_code);
    if (error.reasonlen > 0) {
        text += ": ";
        text.append(reinterpret_cast<const char*>(error.reason), error.reasonlen);
    }
    return text;
}

} // namespace

// The GnuTLS session keeps a raw pointer to `ref`. Allocating it separately gives it a fixed
// address for as long as the link holds it.
struct QuicLink::ConnRef {
    ngtcp2_crypto_conn_ref ref{};
};

// Static functions with the signatures ngtcp2 and GnuTLS expect; for ngtcp2, user_data is the link
// given to ngtcp2_conn_client_new. The event callbacks only record and return 0, because ngtcp2
// must not be re-entered for reading or writing from inside a callback. The caller acts on the
// events once the outer call is back.
struct QuicLink::Callbacks {
    static QuicLink& link(void* user_data) { return *static_cast<QuicLink*>(user_data); }

    static void push(void* user_data, LinkEvent event) {
        auto& self = link(user_data);
        // Outside the calls that set events_ there is no vector to append to, and the event is
        // dropped.
        if (self.events_ != nullptr) {
            self.events_->push_back(std::move(event));
        }
    }

    static int handshake_completed(ngtcp2_conn*, void* user_data) {
        push(user_data, {LinkEvent::Type::handshake_completed});
        return 0;
    }

    // Copies the bytes, since ngtcp2 lends them only for the duration of the callback. Receipt
    // gives the peer no new credit; that waits for extend_credit. An empty final frame becomes an
    // event with no bytes and fin set.
    static int recv_stream_data(ngtcp2_conn*, std::uint32_t flags, std::int64_t stream_id,
                                std::uint64_t, const std::uint8_t* data, std::size_t length,
                                void* user_data, void*) {
        LinkEvent event{LinkEvent::Type::stream_data, stream_id};
        event.fin = (flags & NGTCP2_STREAM_DATA_FLAG_FIN) != 0;
        event.bytes.assign(data, data + length);
        push(user_data, std::move(event));
        return 0;
    }

    static int acked_stream_data_offset(ngtcp2_conn*, std::int64_t stream_id, std::uint64_t offset,
                                        std::uint64_t length, void* user_data, void*) {
        // Carries the end of the acknowledged range: offset 1000 with length 200 reports 1200.
        LinkEvent event{LinkEvent::Type::acked, stream_id, offset + length};
        // A zero length is how ngtcp2 reports an acknowledged empty final frame. A fin that was
        // acknowledged together with data leaves this flag false.
        event.fin = length == 0;
        push(user_data, std::move(event));
        return 0;
    }

    static int stream_close(ngtcp2_conn*, std::uint32_t flags, std::int64_t stream_id,
                            std::uint64_t code, void* user_data, void*) {
        LinkEvent event{LinkEvent::Type::stream_closed, stream_id, code};
        // Separates a close with application code 0 from a close that carried no application code.
        event.has_code = (flags & NGTCP2_STREAM_CLOSE_FLAG_APP_ERROR_CODE_SET) != 0;
        push(user_data, std::move(event));
        return 0;
    }

    static int stream_reset(ngtcp2_conn*, std::int64_t stream_id, std::uint64_t, std::uint64_t code,
                            void* user_data, void*) {
        push(user_data, {LinkEvent::Type::stream_reset, stream_id, code});
        return 0;
    }

    // The new limit is not passed on; the event only says that a write answered with
    // stream_blocked is worth trying again.
    static int extend_max_stream_data(ngtcp2_conn*, std::int64_t stream_id, std::uint64_t,
                                      void* user_data, void*) {
        push(user_data, {LinkEvent::Type::stream_credit, stream_id});
        return 0;
    }

    // The counterpart for open_bidi_stream after it has answered blocked.
    static int extend_max_local_streams_bidi(ngtcp2_conn*, std::uint64_t, void* user_data) {
        push(user_data, {LinkEvent::Type::streams_credit});
        return 0;
    }

    static int recv_datagram(ngtcp2_conn*, std::uint32_t, const std::uint8_t* data,
                             std::size_t length, void* user_data) {
        LinkEvent event{LinkEvent::Type::datagram};
        event.bytes.assign(data, data + length);
        push(user_data, std::move(event));
        return 0;
    }

    // Only a flag is set here. The read in progress then ends with an ngtcp2 code that does not
    // tell a reset from an ordinary close, so end_of checks the flag before the code.
    static int recv_stateless_reset(ngtcp2_conn*, const ngtcp2_pkt_stateless_reset*,
                                    void* user_data) {
        link(user_data).stateless_reset_ = true;
        return 0;
    }

    static void rand(std::uint8_t* dest, std::size_t length, const ngtcp2_rand_ctx*) {
        random_bytes(dest, length);
    }

    // ngtcp2 chooses the id's length. The token goes to the peer along with the id and lets it
    // recognize a stateless reset.
    static int get_new_connection_id(ngtcp2_conn*, ngtcp2_cid* cid, std::uint8_t* token,
                                     std::size_t length, void*) {
        random_bytes(cid->data, length);
        cid->datalen = length;
        random_bytes(token, NGTCP2_STATELESS_RESET_TOKENLEN);
        return 0;
    }

    // Looks conn_ up at call time, because the reference is handed to GnuTLS before the ngtcp2
    // connection exists.
    static ngtcp2_conn* get_conn(ngtcp2_crypto_conn_ref* ref) {
        return as_conn(static_cast<QuicLink*>(ref->user_data)->conn_);
    }

    // Deferred trust: any leaf of a sane size passes; the caller decides later.
    // The handshake signature is still verified by GnuTLS against this leaf.
    static int verify_certificate(gnutls_session_t session) {
        // Only the first entry, the leaf, is measured: 1 to 65,536 bytes pass, while 0 or 65,537
        // bytes are refused, as is a missing chain.
        unsigned int count = 0;
        const gnutls_datum_t* chain = gnutls_certificate_get_peers(session, &count);
        if (chain != nullptr && count > 0 && chain[0].size >= 1 &&
            chain[0].size <= max_certificate_size) {
            return 0;
        }
        // Remembers the cause, so that end_of can name the certificate size instead of a general
        // TLS alert.
        auto* ref = static_cast<ngtcp2_crypto_conn_ref*>(gnutls_session_get_ptr(session));
        static_cast<QuicLink*>(ref->user_data)->certificate_size_refused_ = true;
        return GNUTLS_E_CERTIFICATE_ERROR;
    }
};

QuicLink::QuicLink(PrivateTag) {}

// The link is allocated first because GnuTLS and ngtcp2 are both given its address. Each handle is
// stored in the link as soon as it exists, so an early return frees it through the destructor. On
// failure the caller receives the text and no link.
std::variant<std::unique_ptr<QuicLink>, std::string>
QuicLink::create_client(std::shared_ptr<const ClientTls> tls, const std::string& server_name,
                        const SocketAddress& local, const SocketAddress& remote,
                        const TransportSettings& settings) {
    auto link = std::make_unique<QuicLink>(PrivateTag{});
    // Shares ownership of the credentials, which the session refers to and which must therefore
    // outlive it.
    link->tls_ = std::move(tls);
    link->local_ = local;
    link->remote_ = remote;
    link->conn_ref_ = std::make_unique<ConnRef>();
    link->conn_ref_->ref.get_conn = &Callbacks::get_conn;
    link->conn_ref_->ref.user_data = link.get();

    auto made = make_client_session(*link->tls_, server_name, &link->conn_ref_->ref,
                                    &Callbacks::verify_certificate);
    if (auto* error = std::get_if<std::string>(&made)) {
        return std::move(*error);
    }
    gnutls_session_t session = std::get<gnutls_session_t>(made);
    link->session_ = session;

    // The ngtcp2_crypto callbacks handle keys, packet protection and the TLS messages; the ones
    // from Callbacks report events and supply random bytes.
    ngtcp2_callbacks callbacks{};
    callbacks.client_initial = ngtcp2_crypto_client_initial_cb;
    callbacks.recv_crypto_data = ngtcp2_crypto_recv_crypto_data_cb;
    callbacks.encrypt = ngtcp2_crypto_encrypt_cb;
    callbacks.decrypt = ngtcp2_crypto_decrypt_cb;
    callbacks.hp_mask = ngtcp2_crypto_hp_mask_cb;
    callbacks.recv_retry = ngtcp2_crypto_recv_retry_cb;
    callbacks.update_key = ngtcp2_crypto_update_key_cb;
    callbacks.delete_crypto_aead_ctx = ngtcp2_crypto_delete_crypto_aead_ctx_cb;
    callbacks.delete_crypto_cipher_ctx = ngtcp2_crypto_delete_crypto_cipher_ctx_cb;
    callbacks.get_path_challenge_data = ngtcp2_crypto_get_path_challenge_data_cb;
    callbacks.version_negotiation = ngtcp2_crypto_version_negotiation_cb;
    callbacks.handshake_completed = &Callbacks::handshake_completed;
    callbacks.recv_stream_data = &Callbacks::recv_stream_data;
    callbacks.acked_stream_data_offset = &Callbacks::acked_stream_data_offset;
    callbacks.stream_close = &Callbacks::stream_close;
    callbacks.stream_reset = &Callbacks::stream_reset;
    callbacks.extend_max_stream_data = &Callbacks::extend_max_stream_data;
    callbacks.extend_max_local_streams_bidi = &Callbacks::extend_max_local_streams_bidi;
    callbacks.recv_datagram = &Callbacks::recv_datagram;
    callbacks.recv_stateless_reset = &Callbacks::recv_stateless_reset;
    callbacks.rand = &Callbacks::rand;
    callbacks.get_new_connection_id = &Callbacks::get_new_connection_id;

    ngtcp2_settings ngsettings;
    ngtcp2_settings_default(&ngsettings);
    // The starting point for the connection's timers; it must come from the same clock as the
    // times passed to later calls.
    ngsettings.initial_ts = timestamp();
    ngsettings.max_window = connection_window;
    ngsettings.max_stream_window = stream_window;

    ngtcp2_transport_params params;
    ngtcp2_transport_params_default(&params);
    // The peer may open no bidirectional streams. Its allowance of unidirectional ones comes from
    // the settings.
    params.initial_max_streams_bidi = 0;
    params.initial_max_streams_uni = settings.peer_unidirectional_streams;
    params.initial_max_stream_data_bidi_local = stream_window;
    params.initial_max_stream_data_bidi_remote = stream_window;
    params.initial_max_stream_data_uni = stream_window;
    params.initial_max_data = connection_window;
    // Zero means that this side asks for no idle timeout.
    params.max_idle_timeout = nanoseconds(settings.idle_timeout);
    params.max_datagram_frame_size = datagram_frame_limit;

    // A client invents the destination id of its first packet, and the Initial keys are derived
    // from it; QUIC asks for 8 to 20 bytes there. The source id is the one the peer will use to
    // address this link.
    ngtcp2_cid dcid;
    ngtcp2_cid scid;
    dcid.datalen = 18;
    random_bytes(dcid.data, dcid.datalen);
    scid.datalen = 16;
    random_bytes(scid.data, scid.datalen);

    ngtcp2_path path{};
    path.local.addr = const_cast<sockaddr*>(link->local_.get());
    path.local.addrlen = link->local_.length;
    path.remote.addr = const_cast<sockaddr*>(link->remote_.get());
    path.remote.addrlen = link->remote_.length;

    ngtcp2_conn* conn = nullptr;
    int rv = ngtcp2_conn_client_new(&conn, &dcid, &scid, &path, NGTCP2_PROTO_VER_V1, &callbacks,
                                    &ngsettings, &params, nullptr, link.get());
    if (rv != 0) {
        return std::string(ngtcp2_strerror(rv));
    }
    link->conn_ = conn;
    link->pacing_ = settings.pacing;
    // The crypto callbacks fetch the TLS session from the connection through this handle, so it
    // must be set before the first packet is written or read.
    ngtcp2_conn_set_tls_native_handle(conn, session);
    ngtcp2_conn_set_keep_alive_timeout(conn, nanoseconds(settings.keep_alive));
    return link;
}

// The connection goes first because it still holds the session as its TLS handle. The credentials
// in tls_ are released after both, since members are destroyed once this body has finished.
QuicLink::~QuicLink() {
    if (conn_ != nullptr) {
        ngtcp2_conn_del(as_conn(conn_));
    }
    if (session_ != nullptr) {
        gnutls_deinit(as_session(session_));
    }
}

// Turns a fatal ngtcp2 code into the ending shown to the caller, most specific cause first. The
// code is stored even when a stateless reset decides the result, because write_error_close reads
// it later.
LinkEnd QuicLink::end_of(int error) {
    last_error_ = error;
    if (stateless_reset_) {
        return {EndKind::reset, "reset by peer"};
    }
    switch (error) {
    case NGTCP2_ERR_IDLE_CLOSE:
    case NGTCP2_ERR_HANDSHAKE_TIMEOUT:
        return {EndKind::timed_out, "timed out"};
    case NGTCP2_ERR_RECV_VERSION_NEGOTIATION:
    case NGTCP2_ERR_VERSION_NEGOTIATION_FAILURE:
        return {EndKind::version_mismatch, "peer doesn't implement any supported version"};
    case NGTCP2_ERR_DRAINING:
    case NGTCP2_ERR_CLOSING: {
        // The peer's own close frame says whether its application or its transport ended the
        // connection, and supplies the code and reason for the text.
        ngtcp2_connection_close_error close{};
        ngtcp2_conn_get_connection_close_error(as_conn(conn_), &close);
        if (close.type == NGTCP2_CONNECTION_CLOSE_ERROR_CODE_TYPE_APPLICATION) {
            return {EndKind::closed_by_peer_application, "closed by peer: " + reason_text(close)};
        }
        return {EndKind::closed_by_peer, "aborted by peer: " + reason_text(close)};
    }
    default:
        break;
    }
    // A refused certificate also surfaces as a general handshake failure, so this test has to come
    // before the one for NGTCP2_ERR_CRYPTO.
    if (certificate_size_refused_) {
        return {EndKind::transport_error,
                "the cryptographic handshake failed: invalid peer certificate size"};
    }
    if (error == NGTCP2_ERR_CRYPTO) {
        auto alert =
            static_cast<gnutls_alert_description_t>(ngtcp2_conn_get_tls_alert(as_conn(conn_)));
        // An alert without a known name yields null; ngtcp2's text for the code is used then.
        const char* name = gnutls_alert_get_name(alert);
        return {EndKind::transport_error, std::string("the cryptographic handshake failed: ") +
                                              (name != nullptr ? name : ngtcp2_strerror(error))};
    }
    return {EndKind::transport_error, ngtcp2_strerror(error)};
}

// Feeds one received UDP payload to ngtcp2 and collects the resulting events. Returns nothing
// while the connection lives on, otherwise how it ended; events gathered before the ending stay in
// the vector.
std::optional<LinkEnd> QuicLink::read_packet(std::span<const std::uint8_t> packet,
                                             const SocketAddress& from,
                                             std::vector<LinkEvent>& events) {
    ngtcp2_path path{};
    path.local.addr = local_.get();
    path.local.addrlen = local_.length;
    // The real sender is passed, not remote_, so ngtcp2 can tell when a packet arrived over
    // another path.
    path.remote.addr = const_cast<sockaddr*>(from.get());
    path.remote.addrlen = from.length;
    ngtcp2_pkt_info info{};
    events_ = &events;
    int rv = ngtcp2_conn_read_pkt(as_conn(conn_), &path, &info, packet.data(), packet.size(),
                                  timestamp());
    // The vector belongs to the caller and may be gone after this call, so the pointer must not
    // stay behind.
    events_ = nullptr;
    // A discarded packet is no reason to end the connection; only that packet is lost.
    if (rv == 0 || rv == NGTCP2_ERR_DISCARD_PKT) {
        return std::nullopt;
    }
    return end_of(rv);
}

// Meant to be called once expiry() has passed. It updates loss, acknowledgement and idle state but
// produces no packet; whatever became due leaves with the next write.
std::optional<LinkEnd> QuicLink::handle_expiry(std::vector<LinkEvent>& events) {
    events_ = &events;
    int rv = ngtcp2_conn_handle_expiry(as_conn(conn_), timestamp());
    events_ = nullptr;
    if (rv == 0) {
        return std::nullopt;
    }
    return end_of(rv);
}

Clock::time_point QuicLink::expiry() const {
    ngtcp2_tstamp at = ngtcp2_conn_get_expiry(as_conn(conn_));
    // ngtcp2 uses this value for "no timer". Cast to a signed number it would become -1, a time
    // just before the epoch, and the timer would look due at once.
    if (at == UINT64_MAX) {
        return Clock::time_point::max();
    }
    return Clock::time_point(std::chrono::duration_cast<Clock::duration>(
        std::chrono::nanoseconds(static_cast<std::int64_t>(at))));
}

// Writes at most one packet into `dest`, which may also carry acknowledgements and other pending
// frames. `stream` may be -1, ngtcp2's value for no stream data. With `more`, the packet can stay
// open for further data, and the following write must continue in the same buffer.
WriteOutcome QuicLink::write_stream(std::span<std::uint8_t> dest, std::int64_t stream,
                                    std::span<const std::uint8_t> data, bool fin, bool more,
                                    std::vector<LinkEvent>& events) {
    ngtcp2_path_storage path;
    ngtcp2_path_storage_zero(&path);
    ngtcp2_pkt_info info{};
    // ngtcp2 keeps a reference to the stream bytes for retransmission, so the caller must hold
    // accepted data in place until an acked event covers it.
    ngtcp2_vec vec{const_cast<std::uint8_t*>(data.data()), data.size()};
    std::uint32_t flags = NGTCP2_WRITE_STREAM_FLAG_NONE;
    if (more) {
        flags |= NGTCP2_WRITE_STREAM_FLAG_MORE;
    }
    if (fin) {
        flags |= NGTCP2_WRITE_STREAM_FLAG_FIN;
    }
    // -1 means that no stream data was taken, whereas 0 means that an empty frame, such as a bare
    // fin, was.
    ngtcp2_ssize accepted = -1;
    events_ = &events;
    ngtcp2_ssize written = ngtcp2_conn_writev_stream(
        as_conn(conn_), &path.path, &info, dest.data(), dest.size(), &accepted, flags, stream,
        data.empty() ? nullptr : &vec, data.empty() ? 0 : 1, timestamp());
    events_ = nullptr;
    WriteOutcome outcome;
    outcome.accepted = accepted;
    // Zero is no error: nothing can be sent now, for example because the congestion window is
    // full.
    if (written >= 0) {
        outcome.packet_size = static_cast<std::size_t>(written);
        return outcome;
    }
    switch (written) {
    // The accepted bytes are in the unfinished packet, so `accepted` counts although there is no
    // packet to send yet.
    case NGTCP2_ERR_WRITE_MORE:
        outcome.status = WriteStatus::write_more;
        return outcome;
    // Flow control holds this stream back, but the connection is still usable for other work.
    case NGTCP2_ERR_STREAM_DATA_BLOCKED:
        outcome.status = WriteStatus::stream_blocked;
        return outcome;
    // Only this stream can no longer be written, so last_error_ stays untouched and the connection
    // goes on.
    case NGTCP2_ERR_STREAM_SHUT_WR:
    case NGTCP2_ERR_STREAM_NOT_FOUND:
        outcome.status = WriteStatus::stream_shut;
        return outcome;
    default:
        outcome.status = WriteStatus::fatal;
        outcome.end = end_of(static_cast<int>(written));
        return outcome;
    }
}

// The datagram counterpart of write_stream, with the same buffer and `more` rules. ngtcp2 does not
// send a lost datagram again.
WriteOutcome QuicLink::write_datagram(std::span<std::uint8_t> dest,
                                      std::span<const std::uint8_t> data, bool more,
                                      std::vector<LinkEvent>& events) {
    ngtcp2_path_storage path;
    ngtcp2_path_storage_zero(&path);
    ngtcp2_pkt_info info{};
    ngtcp2_vec vec{const_cast<std::uint8_t*>(data.data()), data.size()};
    int accepted = 0;
    events_ = &events;
    ngtcp2_ssize written = ngtcp2_conn_writev_datagram(
        as_conn(conn_), &path.path, &info, dest.data(), dest.size(), &accepted,
        more ? NGTCP2_WRITE_DATAGRAM_FLAG_MORE : NGTCP2_WRITE_DATAGRAM_FLAG_NONE, 0,
        data.empty() ? nullptr : &vec, data.empty() ? 0 : 1, timestamp());
    events_ = nullptr;
    WriteOutcome outcome;
    // A datagram is taken whole or not at all: 1,000 bytes give 1000 or -1. An accepted empty one
    // gives 0, so test for a negative value, not for zero.
    outcome.accepted = accepted != 0 ? static_cast<std::ptrdiff_t>(data.size()) : -1;
    if (written >= 0) {
        outcome.packet_size = static_cast<std::size_t>(written);
        return outcome;
    }
    if (written == NGTCP2_ERR_WRITE_MORE) {
        outcome.status = WriteStatus::write_more;
        return outcome;
    }
    if (written == NGTCP2_ERR_INVALID_ARGUMENT) {
        // Larger than the packet can carry: the datagram is dropped.
        outcome.status = WriteStatus::stream_shut;
        return outcome;
    }
    outcome.status = WriteStatus::fatal;
    outcome.end = end_of(static_cast<int>(written));
    return outcome;
}

// Writes the closing packet for the error recorded by end_of and returns its size; 0 means there
// is nothing to send. Silence is right when no error was recorded, when the peer has already
// closed, or when the connection timed out.
std::size_t QuicLink::write_error_close(std::span<std::uint8_t> dest) {
    switch (last_error_) {
    case 0:
    case NGTCP2_ERR_DRAINING:
    case NGTCP2_ERR_CLOSING:
    case NGTCP2_ERR_DROP_CONN:
    case NGTCP2_ERR_IDLE_CLOSE:
    case NGTCP2_ERR_HANDSHAKE_TIMEOUT:
    case NGTCP2_ERR_RECV_VERSION_NEGOTIATION:
        return 0;
    default:
        break;
    }
    // After a stateless reset the peer has no state left that could understand a close.
    if (stateless_reset_) {
        return 0;
    }
    ngtcp2_connection_close_error error;
    // TLS failures travel as 0x100 plus the alert number, so alert 42 becomes 0x12a. Other codes
    // are translated to a transport error by ngtcp2.
    if (last_error_ == NGTCP2_ERR_CRYPTO) {
        ngtcp2_connection_close_error_set_transport_error_tls_alert(
            &error, ngtcp2_conn_get_tls_alert(as_conn(conn_)), nullptr, 0);
    } else {
        ngtcp2_connection_close_error_set_transport_error_liberr(&error, last_error_, nullptr, 0);
    }
    ngtcp2_path_storage path;
    ngtcp2_path_storage_zero(&path);
    ngtcp2_pkt_info info{};
    ngtcp2_ssize written = ngtcp2_conn_write_connection_close(
        as_conn(conn_), &path.path, &info, dest.data(), dest.size(), &error, timestamp());
    return written > 0 ? static_cast<std::size_t>(written) : 0;
}

// Closes with the application's own code and reason. `error` only points at the text in `reason`,
// which has to stay alive until the packet is written. Returns 0 if no packet could be made.
std::size_t QuicLink::write_close(std::span<std::uint8_t> dest, std::uint64_t code,
                                  const std::string& reason) {
    ngtcp2_connection_close_error error;
    ngtcp2_connection_close_error_set_application_error(
        &error, code, reinterpret_cast<const std::uint8_t*>(reason.data()), reason.size());
    ngtcp2_path_storage path;
    ngtcp2_path_storage_zero(&path);
    ngtcp2_pkt_info info{};
    ngtcp2_ssize written = ngtcp2_conn_write_connection_close(
        as_conn(conn_), &path.path, &info, dest.data(), dest.size(), &error, timestamp());
    return written > 0 ? static_cast<std::size_t>(written) : 0;
}

// Call after a burst has been sent: ngtcp2 derives the next permitted send time from the bytes
// written since the last update.
void QuicLink::update_tx_time() {
    if (!pacing_) {
        return;
    }
    // Until the first RTT sample ngtcp2 would pace by its 333 ms initial estimate, which holds
    // the handshake's last flight and the first request back for tens of milliseconds. The
    // handshake flights are bounded by the congestion window and the amplification limit
    // already; the bytes sent meanwhile are paced at the first update after the sample.
    ngtcp2_conn_stat stat;
    ngtcp2_conn_get_conn_stat(as_conn(conn_), &stat);
    // UINT64_MAX stands for no RTT sample yet.
    if (stat.first_rtt_sample_ts == UINT64_MAX) {
        return;
    }
    ngtcp2_conn_update_pkt_tx_time(as_conn(conn_), timestamp());
}

std::size_t QuicLink::send_quantum() const {
    return ngtcp2_conn_get_send_quantum(as_conn(conn_));
}

std::size_t QuicLink::max_packet_size() const {
    return ngtcp2_conn_get_max_tx_udp_payload_size(as_conn(conn_));
}

// blocked is temporary and means the peer's stream limit is used up; a streams_credit event
// announces more. The id is -1 unless the status is opened.
std::pair<OpenStatus, std::int64_t> QuicLink::open_bidi_stream() {
    std::int64_t stream = -1;
    int rv = ngtcp2_conn_open_bidi_stream(as_conn(conn_), &stream, nullptr);
    if (rv == 0) {
        return {OpenStatus::opened, stream};
    }
    if (rv == NGTCP2_ERR_STREAM_ID_BLOCKED) {
        return {OpenStatus::blocked, -1};
    }
    return {OpenStatus::failed, -1};
}

// Received bytes count against both the stream and the connection, so both get credit back.
// Without the second call, the peer would have to stop on all streams after 8,388,608 bytes in
// total.
void QuicLink::extend_credit(std::int64_t stream, std::size_t consumed) {
    ngtcp2_conn_extend_max_stream_offset(as_conn(conn_), stream, consumed);
    ngtcp2_conn_extend_max_offset(as_conn(conn_), consumed);
}

// Abandons the sending side with a reset. The frame is only queued here and leaves with a later
// packet write.
void QuicLink::shutdown_stream_write(std::int64_t stream, std::uint64_t code) {
    ngtcp2_conn_shutdown_stream_write(as_conn(conn_), stream, code);
}

// Asks the peer to stop sending on this stream; this too waits for the next packet write.
void QuicLink::shutdown_stream_read(std::int64_t stream, std::uint64_t code) {
    ngtcp2_conn_shutdown_stream_read(as_conn(conn_), stream, code);
}

bool QuicLink::in_closing_or_draining() const {
    return ngtcp2_conn_is_in_closing_period(as_conn(conn_)) != 0 ||
           ngtcp2_conn_is_in_draining_period(as_conn(conn_)) != 0;
}

// Copies the leaf's bytes out of the session, because GnuTLS keeps ownership of the chain. `leaf`
// is changed only when the result is certificate.
PeerIdentity QuicLink::peer_identity(std::vector<std::uint8_t>& leaf) const {
    auto session = as_session(session_);
    if (gnutls_certificate_type_get(session) != GNUTLS_CRT_X509) {
        return PeerIdentity::not_a_certificate;
    }
    unsigned int count = 0;
    const gnutls_datum_t* chain = gnutls_certificate_get_peers(session, &count);
    if (chain == nullptr) {
        return PeerIdentity::none;
    }
    if (count == 0) {
        return PeerIdentity::empty_chain;
    }
    leaf.assign(chain[0].data, chain[0].data + chain[0].size);
    return PeerIdentity::certificate;
}

// Returns nothing when the peer chose exactly the offered protocol. Only meaningful once the
// handshake has negotiated one.
std::optional<std::string> QuicLink::alpn_mismatch() const {
    gnutls_datum_t selected{};
    if (gnutls_alpn_get_selected_protocol(as_session(session_), &selected) != GNUTLS_E_SUCCESS) {
        return std::string("peer selected no application protocol");
    }
    const auto& offered = tls_->alpn();
    // Comparing the sizes first keeps memcmp within both buffers.
    if (selected.size != offered.size() ||
        std::memcmp(selected.data, offered.data(), offered.size()) != 0) {
        return std::string("peer selected an application protocol that was not offered");
    }
    return std::nullopt;
}

// The parameters are null until the peer's have arrived, which counts as no support.
bool QuicLink::peer_supports_datagrams() const {
    const ngtcp2_transport_params* params = ngtcp2_conn_get_remote_transport_params(as_conn(conn_));
    return params != nullptr && params->max_datagram_frame_size > 0;
}

// Largest payload that fits both the current path and the peer's frame limit, or 0 without
// datagram support. With a 1,200-byte path and an 8-byte connection id the overhead is 1 + 8 + 4 +
// 16 + 5 = 34, leaving 1,166. A peer limit of 1,000 would lower that to 995.
std::size_t QuicLink::max_datagram_payload() const {
    const ngtcp2_transport_params* params = ngtcp2_conn_get_remote_transport_params(as_conn(conn_));
    if (params == nullptr || params->max_datagram_frame_size == 0) {
        return 0;
    }
    // A DATAGRAM frame carries a type byte and a length of up to 4 bytes here;
    // a short-header packet adds its first byte, the peer's connection id, a
    // packet number of up to 4 bytes and the 16-byte AEAD tag.
    constexpr std::size_t frame_overhead = 1 + 4;
    const ngtcp2_cid* dcid = ngtcp2_conn_get_dcid(as_conn(conn_));
    std::size_t packet_overhead = 1 + dcid->datalen + 4 + 16 + frame_overhead;
    std::size_t path = ngtcp2_conn_get_path_max_tx_udp_payload_size(as_conn(conn_));
    // The sizes are unsigned, so the comparison prevents a wrap to a huge value when the overhead
    // exceeds the path.
    std::size_t by_path = path > packet_overhead ? path - packet_overhead : 0;
    // The peer's limit covers the whole frame, type and length included, so just the frame
    // overhead is taken off.
    std::size_t by_frame =
        params->max_datagram_frame_size > frame_overhead
            ? static_cast<std::size_t>(params->max_datagram_frame_size) - frame_overhead
            : 0;
    return std::min(by_path, by_frame);
}

} // namespace nerim::quic::engine
