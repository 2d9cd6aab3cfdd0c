/*
 * Runs a scripted QUIC server on one thread over a non-blocking loopback UDP socket. Each turn of
 * run() reads packets and hands them to their connections by connection id, flushes the answers,
 * takes up work posted by other threads and serves timers. The ngtcp2 callbacks change stream
 * state and the record; flush() later turns that state into packets. Connections and streams
 * belong to the server thread, while other threads post to queues under the mutex and write to a
 * pipe to wake it. The record is under the same mutex, and its changes wake the waiters.
 */
#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <gnutls/crypto.h>
#include <netinet/in.h>
#include <netinet/udp.h>
#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <support/quic_test_server.h>

#include "test_certificate.h"

namespace nerim::test {

namespace {

using SteadyClock = std::chrono::steady_clock;

// ngtcp2 needs times that do not run backwards, hence the steady clock. Expiry times it returns
// are compared with this function's values, so one clock must serve for both.
ngtcp2_tstamp now_ns() {
    return static_cast<ngtcp2_tstamp>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(SteadyClock::now().time_since_epoch())
            .count());
}

void random_bytes(std::uint8_t* dest, std::size_t length) {
    gnutls_rnd(GNUTLS_RND_RANDOM, dest, length);
}

// An id may contain zero bytes, so the string is built from its length and not as a C string.
std::string cid_key(const std::uint8_t* data, std::size_t length) {
    return {reinterpret_cast<const char*>(data), length};
}

// Credit one flush() gives back on a trickle stream: 3,000 owed bytes return as 1,024, 1,024 and
// 952 over three flushes.
constexpr std::size_t trickle_step = 1024;
// Unsent bytes a stream may have queued before credit for newly received data is held back;
// flush() pays it once the backlog is at this limit or below.
constexpr std::size_t echo_backlog_limit = 262'144;
// Packets read before the server answers them: bounds the delay of an acknowledgement while
// the socket keeps delivering.
constexpr std::size_t packets_per_answer = 32;
// After a turn that read packets and answered them, the client's next packet (its
// acknowledgement, its next request) often follows within microseconds: the server looks for
// it this long before it sleeps, as the client library does for an answer.
constexpr auto next_packet_window = std::chrono::microseconds(50);

// Polls without sleeping until one of `fds` is ready or `until` has passed; the poll's result.
int poll_until(pollfd* fds, nfds_t count, SteadyClock::time_point until) {
    for (;;) {
        int ready = ::poll(fds, count, 0);
        // At least one poll takes place even when `until` is already past. A poll error is not 0
        // either, so it ends the wait too.
        if (ready != 0 || SteadyClock::now() >= until) {
            return ready;
        }
        // Gives the processor to other threads between polls, such as a client in the same process
        // whose packet is awaited.
        sched_yield();
    }
}

} // namespace

// Everything behind the public class. The posted queues, `record`, `action`, `drops_done`,
// `stopping` and `released` are shared between threads under `mutex`. `by_cid`, `conns` and the
// streams inside them have no lock: the server thread uses them, and the destructor does after
// joining it.
class QuicTestServer::Impl {
public:
    Impl(QuicTestServerConfig config, QuicTestServer* server);
    ~Impl();
    void release();
    void stop();

    QuicTestServerConfig config;
    TestCredentials credentials;
    int fd = -1;
    // A pipe: the server thread polls the read end [0], and other threads write a byte to [1] to
    // end its sleep.
    int wake[2] = {-1, -1};
    // Segmentation offload where the kernel offers it: runs of equal packets leave in one
    // send, and the client's segmented sends arrive coalesced.
    bool send_offload = false;
    bool receive_offload = false;
    std::uint16_t port = 0;
    sockaddr_in local{};
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    QuicTestRecord record;
    // Each entry is a number of datagrams and their size.
    std::deque<std::pair<std::size_t, std::size_t>> bursts; // posted to the server thread
    // One posted stream operation. apply() looks at `reset` first, then `stop`, and treats the
    // command as bytes with an optional finish only when neither is set.
    struct StreamCommand {
        TestStreamId stream;
        std::vector<std::uint8_t> bytes;
        bool fin = false;
        std::optional<std::uint64_t> reset;
        std::optional<std::uint64_t> stop;
    };
    std::deque<StreamCommand> commands; // posted to the server thread
    std::deque<std::pair<std::size_t, std::vector<std::uint8_t>>> datagrams; // posted, per conn
    ConnectionAction action;          // for connections accepted from now on; under `mutex`
    std::deque<ConnectionDrop> drops; // posted to the server thread
    std::size_t drops_done = 0;       // under `mutex`
    void apply_drop(ConnectionDrop drop);
    QuicTestServer* owner = nullptr;
    void apply(const StreamCommand& command);
    // The pipe does not block. A write to a full pipe fails, which loses nothing, because the
    // bytes already in it wake the thread.
    void wake_up() const {
        char byte = 0;
        [[maybe_unused]] auto written = ::write(wake[1], &byte, 1);
    }
    bool stopping = false;
    bool released = false; // the thread may serve
    // Holds the server thread at its start until release() or stop().
    std::condition_variable gate;
    std::thread thread;

    // Bytes to send, kept until acknowledged: ngtcp2 refers to them until then,
    // so a piece never moves once queued.
    struct SendBuffer {
        // A deque leaves the other elements where they are when one is added at the back or
        // removed at the front. That matters even for short strings, which may hold their bytes
        // inside the string object.
        std::deque<std::string> pieces;
        std::uint64_t base = 0; // stream offset of pieces.front()
        // `base` plus the sizes of all pieces equals `end`; append() and acknowledged() both keep
        // this true.
        std::uint64_t end = 0;  // offset after the last queued byte

        void append(const std::uint8_t* data, std::size_t length) {
            if (length > 0) {
                pieces.emplace_back(reinterpret_cast<const char*>(data), length);
                end += length;
            }
        }
        // The bytes of the piece that holds `offset`, from there on.
        ngtcp2_vec from(std::uint64_t offset) {
            // With pieces of 100 and 50 bytes and `base` 0, offset 120 lies 20 bytes into the
            // second piece, so the result is its last 30 bytes. Only one piece is returned; the
            // rest needs another call.
            std::uint64_t at = base;
            for (auto& piece : pieces) {
                if (offset < at + piece.size()) {
                    auto skip = static_cast<std::size_t>(offset - at);
                    return {reinterpret_cast<std::uint8_t*>(piece.data()) + skip,
                            piece.size() - skip};
                }
                at += piece.size();
            }
            // Nothing is queued at or after `offset`. flush() meets this when only the finish is
            // left to send.
            return {nullptr, 0};
        }
        void acknowledged(std::uint64_t upto) {
            // A piece goes only when all of it is acknowledged: with pieces of 100 and 50 bytes,
            // 120 acknowledged frees the first and keeps the second whole.
            while (!pieces.empty() && base + pieces.front().size() <= upto) {
                base += pieces.front().size();
                pieces.pop_front();
            }
        }
    };

    // The state of one open stream. Callbacks and commands set what is wanted (`out`,
    // `fin_wanted`), and flush() records what ngtcp2 has taken (`sent`, `fin_sent`).
    struct Stream {
        // Position in the record's per-stream vectors, which run across all connections, so it
        // differs from the stream's number within its connection.
        std::size_t record_index;
        StreamScript script;
        SendBuffer out;
        // Bytes between `sent` and `out.end` still wait to be written; those before `sent` stay in
        // `out` until acknowledged.
        std::uint64_t sent = 0; // offset handed to ngtcp2
        bool fin_wanted = false;
        bool fin_sent = false;
        // The script's reset or stop has been carried out; it happens once, at the first data.
        bool acted = false;
        // Bytes received whose flow-control credit has not been given back to the client yet.
        std::uint64_t credit_owed = 0;
        bool shut_locally = false;    // our send side was reset by the script or a command
        bool stopped_locally = false; // we asked the client to stop sending
        // Set for a client reset and for the connection's end alike, so a stream is told of one of
        // them, not both.
        bool reset_reported = false;
        bool stop_reported = false;
        bool fin_received = false;
    };

    // One client connection with its TLS session. ngtcp2 and GnuTLS keep raw pointers to it, so it
    // must stay at one address: it is made on the heap and shared by pointer.
    struct Conn {
        Impl* server = nullptr;
        std::size_t index = 0;
        ngtcp2_conn* conn = nullptr;
        gnutls_session_t session = nullptr;
        // Leads the TLS callbacks from the session back to `conn`, through get_conn().
        ngtcp2_crypto_conn_ref ref{};
        sockaddr_storage remote{};
        socklen_t remote_length = 0;
        std::map<std::int64_t, Stream> streams;
        std::deque<std::vector<std::uint8_t>> datagrams_out;
        std::vector<std::string> cids;
        std::size_t stream_count = 0;
        std::size_t datagrams_seen = 0;
        bool handshake_done = false;
        bool acted = false;
        bool silent = false;
        // No longer served. The object stays in `conns` and `by_cid`, so the numbering holds and
        // late packets are still recognised.
        bool dead = false;
        bool reset_next = false; // forgotten by a drop: its packets get stateless resets
        bool flush_due = false;  // read packets wait for this batch's flush
        ConnectionAction action = ConnectionAction::serve;
        ~Conn() {
            if (conn != nullptr) {
                ngtcp2_conn_del(conn);
            }
            if (session != nullptr) {
                gnutls_deinit(session);
            }
        }
    };

    // One connection stands here under several ids, the one its client first chose and the
    // server's own.
    std::map<std::string, std::shared_ptr<Conn>> by_cid;
    // In order of arrival. Entries stay until the destructor, because the position gives the
    // connection's number.
    std::vector<std::shared_ptr<Conn>> conns;
    std::vector<std::shared_ptr<Conn>> due_flushes; // connections with packets read, unanswered
    std::vector<std::uint8_t> flush_batch;          // kept: a flush runs per batch of packets
    // The connection of a number, or none (before this server's first, or unknown).
    Conn* numbered(std::size_t connection) const {
        // With `first_connection` 3 and two connections, numbers 3 and 4 are positions 0 and 1,
        // while 2 and 5 give none. The first test also keeps the unsigned subtraction from
        // wrapping.
        if (connection < config.first_connection ||
            connection - config.first_connection >= conns.size()) {
            return nullptr;
        }
        return conns[connection - config.first_connection].get();
    }

    void run();
    void on_packet(const std::uint8_t* data, std::size_t length, const sockaddr_storage& from,
                   socklen_t from_length);
    std::shared_ptr<Conn> accept(const ngtcp2_pkt_hd& hd, const sockaddr_storage& from,
                                 socklen_t from_length);
    void flush(Conn& c);
    void flush_due_connections();
    void after_handshake(Conn& c);
    void send_raw(const Conn& c, const std::uint8_t* data, std::size_t length) const;
    // Packets of `segment` bytes each (the last may be shorter) in one send; 0: one packet.
    void send_segments(const Conn& c, const std::uint8_t* data, std::size_t length,
                       std::size_t segment);
    void drop(Conn& c);
    void send_stateless_reset(Conn& c);
    void report_abort(Conn& c, std::int64_t stream_id, StreamAbort abort, std::uint64_t code);
    void end_streams(Conn& c);
    // Changes the record under the lock and notifies after releasing it. `change` must not call
    // anything that locks `mutex`. Script handlers are therefore called outside it, which lets
    // them use send() and the other posting functions.
    void update(const std::function<void(QuicTestRecord&)>& change) {
        {
            std::lock_guard lock(mutex);
            change(record);
        }
        changed.notify_all();
    }

    static Conn& of(void* user_data) { return *static_cast<Conn*>(user_data); }
    static ngtcp2_conn* get_conn(ngtcp2_crypto_conn_ref* ref) {
        return static_cast<Conn*>(ref->user_data)->conn;
    }
    static int on_stream_open(ngtcp2_conn*, std::int64_t stream_id, void* user_data);
    static int on_stream_data(ngtcp2_conn*, std::uint32_t flags, std::int64_t stream_id,
                              std::uint64_t, const std::uint8_t* data, std::size_t length,
                              void* user_data, void*);
    static int on_acked(ngtcp2_conn*, std::int64_t stream_id, std::uint64_t offset,
                        std::uint64_t length, void* user_data, void*);
    static int on_stream_reset(ngtcp2_conn*, std::int64_t stream_id, std::uint64_t,
                               std::uint64_t code, void* user_data, void*);
    static int on_stream_close(ngtcp2_conn*, std::uint32_t flags, std::int64_t stream_id,
                               std::uint64_t code, void* user_data, void*);
    static int on_datagram(ngtcp2_conn*, std::uint32_t, const std::uint8_t* data,
                           std::size_t length, void* user_data);
    static int on_handshake_completed(ngtcp2_conn*, void* user_data);
    static int on_new_cid(ngtcp2_conn*, ngtcp2_cid* cid, std::uint8_t* token, std::size_t length,
                          void* user_data);
    static void on_rand(std::uint8_t* dest, std::size_t length, const ngtcp2_rand_ctx*) {
        random_bytes(dest, length);
    }
};

// `config` is declared before the other members and so initialised first; they read it, as `cfg`
// has already been moved from.
QuicTestServer::Impl::Impl(QuicTestServerConfig cfg, QuicTestServer* server)
    : config(std::move(cfg)),
      credentials(config.certificate_pem.empty()
                      ? TestCredentials(config.certificate)
                      : TestCredentials(config.certificate_pem, config.key_pem)),
      action(config.connection_action), owner(server) {
    // Non-blocking, so the read loop in run() ends when the socket is empty and does not hang
    // there.
    fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    local.sin_port = htons(config.port);
    int bound = fd < 0 ? -1 : ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
    const auto give_up = SteadyClock::now() + std::chrono::seconds(5);
    // Only a port in use is worth retrying, every 10 ms until the 5 seconds are over; other errors
    // end the loop at once.
    while (bound != 0 && fd >= 0 && errno == EADDRINUSE && config.wait_for_port &&
           SteadyClock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        bound = ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
    }
    if (bound != 0) {
        // Kept before close(), which may overwrite errno.
        const int error = errno;
        if (fd >= 0) {
            ::close(fd);
        }
        throw std::runtime_error("quic test server: cannot bind 127.0.0.1:" +
                                 std::to_string(config.port) + ": " + std::strerror(error));
    }
    socklen_t length = sizeof local;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
    // getsockname() has filled in the real port, which matters when the configured one was 0.
    // `local` then also serves as the server's end of each ngtcp2 path.
    port = ntohs(local.sin_port);
    int segment = 0;
    socklen_t segment_length = sizeof segment;
    // Reading the option changes nothing; success shows that the kernel knows segmented sends.
    send_offload = ::getsockopt(fd, SOL_UDP, UDP_SEGMENT, &segment, &segment_length) == 0;
    int on = 1;
    // This one does switch the feature on. If it fails, receives bring one datagram each.
    receive_offload = ::setsockopt(fd, SOL_UDP, UDP_GRO, &on, sizeof on) == 0;
    if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        throw std::runtime_error("quic test server: cannot make pipe");
    }
    // Started last, once the fields run() uses are set. The thread then waits at the gate until
    // release().
    thread = std::thread([this] { run(); });
}

void QuicTestServer::Impl::release() {
    std::lock_guard lock(mutex);
    released = true;
    gate.notify_all();
}

void QuicTestServer::Impl::stop() {
    // A second call finds the thread already joined, so the destructor can follow an explicit
    // stop(). It must not be called from a handler, since the thread cannot join itself.
    if (!thread.joinable()) {
        return;
    }
    {
        std::lock_guard lock(mutex);
        // `stopping` opens the gate as well, so a paused server that was never resumed can be
        // ended.
        stopping = true;
        gate.notify_all();
    }
    // Ends a sleep in poll, so the thread sees `stopping` without waiting for its timeout.
    char byte = 0;
    [[maybe_unused]] auto written = ::write(wake[1], &byte, 1);
    thread.join();
}

QuicTestServer::Impl::~Impl() {
    // The thread must be gone before the connections are freed, since it uses them without a lock.
    // Their TLS sessions refer to `credentials`, which outlives this body.
    stop();
    by_cid.clear();
    conns.clear();
    ::close(fd);
    ::close(wake[0]);
    ::close(wake[1]);
}

int QuicTestServer::Impl::on_stream_open(ngtcp2_conn*, std::int64_t stream_id, void* user_data) {
    auto& c = of(user_data);
    Stream stream;
    // The script goes by the stream's order within its connection, not by its QUIC id. Without a
    // chooser the default script applies, which echoes.
    stream.script = c.server->config.stream_script ? c.server->config.stream_script(c.stream_count)
                                                   : StreamScript{};
    ++c.stream_count;
    c.server->update([&](QuicTestRecord& r) {
        // The parallel vectors grow together under one lock, so this index fits all of them.
        stream.record_index = r.stream_bytes.size();
        r.stream_bytes.emplace_back();
        r.stream_byte_counts.push_back(0);
        r.stream_finished.push_back(false);
        r.stream_closed.push_back(false);
    });
    if (stream.script.action == StreamAction::finish) {
        // The finish leaves with the next flush, without any data before it.
        stream.fin_wanted = true;
    }
    c.streams.emplace(stream_id, std::move(stream));
    return 0;
}

int QuicTestServer::Impl::on_stream_data(ngtcp2_conn* conn, std::uint32_t flags,
                                         std::int64_t stream_id, std::uint64_t,
                                         const std::uint8_t* data, std::size_t length,
                                         void* user_data, void*) {
    auto& c = of(user_data);
    auto found = c.streams.find(stream_id);
    if (found == c.streams.end()) {
        return 0;
    }
    auto& s = found->second;
    bool fin = (flags & NGTCP2_STREAM_DATA_FLAG_FIN) != 0;
    // Recorded before the script acts, so whatever a handler sets off finds these bytes already
    // counted.
    c.server->update([&](QuicTestRecord& r) {
        r.stream_byte_counts[s.record_index] += length;
        if (c.server->config.record_payloads) {
            auto& bytes = r.stream_bytes[s.record_index];
            bytes.insert(bytes.end(), data, data + length);
        }
        if (fin) {
            r.stream_finished[s.record_index] = true;
        }
    });
    s.fin_received = s.fin_received || fin;
    switch (s.script.action) {
    case StreamAction::echo:
    case StreamAction::trickle:
        // append() copies: ngtcp2's data pointer is good only during the callback.
        s.out.append(data, length);
        s.fin_wanted = s.fin_wanted || fin;
        break;
    case StreamAction::discard:
        s.fin_wanted = s.fin_wanted || fin;
        break;
    case StreamAction::reset:
        // Acts at the first data with bytes in it; a bare finish does not trigger it.
        if (!s.acted && length > 0) {
            s.acted = true;
            // Remembered so that flush() and on_stream_close() do not take the refused write or
            // the error code for a STOP_SENDING from the client.
            s.shut_locally = true;
            ngtcp2_conn_shutdown_stream_write(conn, stream_id, s.script.code);
        }
        break;
    case StreamAction::stop:
        if (!s.acted && length > 0) {
            s.acted = true;
            s.stopped_locally = true;
            ngtcp2_conn_shutdown_stream_read(conn, stream_id, s.script.code);
            // The server's own side ends in the ordinary way, unlike stop_sending(), which leaves
            // it open.
            s.fin_wanted = true;
        }
        break;
    case StreamAction::handler:
        if (s.script.handler) {
            // Called directly on the server thread, without the mutex. What the handler sends is
            // queued as commands, which run() takes up after the current round of reads.
            s.script.handler(*c.server->owner, TestStreamId{c.index, stream_id},
                             std::span(data, length), fin);
        }
        break;
    case StreamAction::finish:
    case StreamAction::never_answer:
    case StreamAction::hold:
        break;
    }
    // No credit at either level, so the client stalls once it has filled the stream window.
    if (s.script.action == StreamAction::hold) {
        return 0;
    }
    // Credit: echo streams hold back while their echo backlog is large; a trickle
    // stream grants a small step at a time.
    std::uint64_t backlog = s.out.end - s.sent;
    // The backlog already includes this piece: if 1,000 bytes raise it to 262,500, above the limit
    // of 262,144, those 1,000 are owed until flush() has sent enough.
    if (s.script.action == StreamAction::trickle || backlog > echo_backlog_limit) {
        s.credit_owed += length;
    } else {
        ngtcp2_conn_extend_max_stream_offset(conn, stream_id, length);
        // The connection's window is shared by all streams. Extending only the stream's would in
        // time stall the whole connection.
        ngtcp2_conn_extend_max_offset(conn, length);
    }
    return 0;
}

int QuicTestServer::Impl::on_acked(ngtcp2_conn*, std::int64_t stream_id, std::uint64_t offset,
                                   std::uint64_t length, void* user_data, void*) {
    auto& c = of(user_data);
    auto found = c.streams.find(stream_id);
    if (found == c.streams.end()) {
        return 0;
    }
    auto& s = found->second;
    // Bytes before `offset` were reported earlier, so everything up to `offset + length` is
    // acknowledged and whole pieces can be freed.
    s.out.acknowledged(offset + length);
    if (s.script.on_acked) {
        // The call runs on a copy, so the function object lives until the handler returns.
        auto handler = s.script.on_acked;
        handler(*c.server->owner, TestStreamId{c.index, stream_id}, offset + length);
    }
    return 0;
}

int QuicTestServer::Impl::on_stream_reset(ngtcp2_conn*, std::int64_t stream_id, std::uint64_t,
                                          std::uint64_t code, void* user_data, void*) {
    auto& c = of(user_data);
    c.server->report_abort(c, stream_id, StreamAbort::reset, code);
    return 0;
}

// ngtcp2 has no callback for a received STOP_SENDING: it shows as a refused write (see flush)
// or, for a stream with nothing left to send, as an error code on the stream's close.
void QuicTestServer::Impl::report_abort(Conn& c, std::int64_t stream_id, StreamAbort abort,
                                        std::uint64_t code) {
    auto found = c.streams.find(stream_id);
    if (found == c.streams.end()) {
        return;
    }
    auto& s = found->second;
    // Two flags for three kinds: a reset and the connection's end share one, while a stop has its
    // own and can be reported beside either.
    bool& reported = abort == StreamAbort::stopped ? s.stop_reported : s.reset_reported;
    if (reported) {
        return;
    }
    reported = true;
    // The connection's end has no code from the client, so it reaches the handler but not the
    // record.
    if (abort != StreamAbort::connection_closed) {
        update([&](QuicTestRecord& r) {
            (abort == StreamAbort::reset ? r.stream_resets : r.stream_stops).push_back(code);
        });
    }
    if (s.script.on_abort) {
        auto handler = s.script.on_abort; // the handler may queue commands, never erase
        handler(*owner, TestStreamId{c.index, stream_id}, abort, code);
    }
}

int QuicTestServer::Impl::on_stream_close(ngtcp2_conn* conn, std::uint32_t flags,
                                          std::int64_t stream_id, std::uint64_t code,
                                          void* user_data, void*) {
    auto& c = of(user_data);
    auto found = c.streams.find(stream_id);
    // An error code that neither the server's own reset or stop nor a client reset explains comes
    // from a STOP_SENDING. If flush() has already reported that one, report_abort() ignores the
    // repeat.
    if (found != c.streams.end() && (flags & NGTCP2_STREAM_CLOSE_FLAG_APP_ERROR_CODE_SET) != 0 &&
        !found->second.shut_locally && !found->second.stopped_locally &&
        !found->second.reset_reported) {
        c.server->report_abort(c, stream_id, StreamAbort::stopped, code);
    }
    if (found != c.streams.end()) {
        const std::size_t index = found->second.record_index;
        c.server->update([index](QuicTestRecord& r) { r.stream_closed[index] = true; });
    }
    // Comes last, because report_abort() and the record update still need the entry.
    c.streams.erase(stream_id);
    // Lets the client open another stream for the one that ended. Without this a connection could
    // carry no more than `max_streams_bidi` streams in its whole life.
    ngtcp2_conn_extend_max_streams_bidi(conn, 1);
    return 0;
}

int QuicTestServer::Impl::on_datagram(ngtcp2_conn*, std::uint32_t, const std::uint8_t* data,
                                      std::size_t length, void* user_data) {
    auto& c = of(user_data);
    ++c.datagrams_seen;
    // Copied because the data is good only during the callback. The record takes a copy of its
    // own, so this one can then move into the echo queue.
    std::vector<std::uint8_t> bytes(data, data + length);
    c.server->update([&](QuicTestRecord& r) { r.datagrams.push_back(bytes); });
    if (c.server->config.echo_datagrams) {
        c.datagrams_out.push_back(std::move(bytes));
    }
    return 0;
}

int QuicTestServer::Impl::on_handshake_completed(ngtcp2_conn*, void* user_data) {
    auto& c = of(user_data);
    // Only noted here: ngtcp2 does not allow writing packets from inside a callback, so
    // after_handshake() runs from on_packet() once the read has returned.
    c.handshake_done = true;
    char name[256] = {};
    // The room available goes in and the name's length comes out. A client that names no server
    // leaves the string empty, and it is still recorded, which keeps one entry per handshake.
    std::size_t name_length = sizeof name - 1;
    unsigned int type = 0;
    std::string server_name;
    if (gnutls_server_name_get(c.session, name, &name_length, &type, 0) == GNUTLS_E_SUCCESS) {
        server_name.assign(name, name_length);
    }
    c.server->update([&](QuicTestRecord& r) {
        ++r.handshakes;
        r.server_names.push_back(server_name);
    });
    return 0;
}

int QuicTestServer::Impl::on_new_cid(ngtcp2_conn*, ngtcp2_cid* cid, std::uint8_t* token,
                                     std::size_t length, void* user_data) {
    auto& c = of(user_data);
    random_bytes(cid->data, length);
    cid->datalen = length;
    random_bytes(token, NGTCP2_STATELESS_RESET_TOKENLEN);
    c.cids.push_back(cid_key(cid->data, length));
    return 0;
}

// Builds the TLS session and the ngtcp2 connection for a client's first packet, then registers the
// connection under its ids and gives it a number. It does not read the packet; on_packet() does
// that next.
std::shared_ptr<QuicTestServer::Impl::Conn>
QuicTestServer::Impl::accept(const ngtcp2_pkt_hd& hd, const sockaddr_storage& from,
                             socklen_t from_length) {
    auto c = std::make_shared<Conn>();
    c->server = this;
    c->remote = from;
    c->remote_length = from_length;
    c->ref.get_conn = &get_conn;
    // A raw pointer: a shared one held by the connection itself would keep it alive for good.
    c->ref.user_data = c.get();

    gnutls_init(&c->session, GNUTLS_SERVER | GNUTLS_NO_END_OF_EARLY_DATA);
    // QUIC needs TLS 1.3, and the compatibility mode's ChangeCipherSpec messages have no place in
    // it.
    gnutls_priority_set_direct(c->session,
                               "NORMAL:-VERS-ALL:+VERS-TLS1.3:%DISABLE_TLS13_COMPAT_MODE", nullptr);
    ngtcp2_crypto_gnutls_configure_server_session(c->session);
    gnutls_session_set_ptr(c->session, &c->ref);
    gnutls_credentials_set(c->session, GNUTLS_CRD_CERTIFICATE, credentials.get());
    // In the `none` mode neither branch runs and the session has no protocol set. To refuse, the
    // server names a protocol the client is not expected to offer and makes a match mandatory, so
    // the handshake fails.
    if (config.alpn_mode == AlpnMode::select) {
        gnutls_datum_t protocol{reinterpret_cast<unsigned char*>(config.alpn.data()),
                                static_cast<unsigned int>(config.alpn.size())};
        gnutls_alpn_set_protocols(c->session, &protocol, 1, GNUTLS_ALPN_SERVER_PRECEDENCE);
    } else if (config.alpn_mode == AlpnMode::refuse) {
        static unsigned char other[] = "not-offered/9";
        // The size of the array less 1 leaves out the terminating zero, which is not part of the
        // protocol's name.
        gnutls_datum_t protocol{other, sizeof other - 1};
        gnutls_alpn_set_protocols(c->session, &protocol, 1, GNUTLS_ALPN_MANDATORY);
    }

    ngtcp2_callbacks callbacks{};
    // The ngtcp2_crypto functions do the TLS and packet protection work. The callbacks named on_
    // further down are this server's own.
    callbacks.recv_client_initial = ngtcp2_crypto_recv_client_initial_cb;
    callbacks.recv_crypto_data = ngtcp2_crypto_recv_crypto_data_cb;
    callbacks.encrypt = ngtcp2_crypto_encrypt_cb;
    callbacks.decrypt = ngtcp2_crypto_decrypt_cb;
    callbacks.hp_mask = ngtcp2_crypto_hp_mask_cb;
    callbacks.update_key = ngtcp2_crypto_update_key_cb;
    callbacks.delete_crypto_aead_ctx = ngtcp2_crypto_delete_crypto_aead_ctx_cb;
    callbacks.delete_crypto_cipher_ctx = ngtcp2_crypto_delete_crypto_cipher_ctx_cb;
    callbacks.get_path_challenge_data = ngtcp2_crypto_get_path_challenge_data_cb;
    callbacks.version_negotiation = ngtcp2_crypto_version_negotiation_cb;
    callbacks.stream_open = &on_stream_open;
    callbacks.recv_stream_data = &on_stream_data;
    callbacks.acked_stream_data_offset = &on_acked;
    callbacks.stream_reset = &on_stream_reset;
    callbacks.stream_close = &on_stream_close;
    callbacks.recv_datagram = &on_datagram;
    callbacks.handshake_completed = &on_handshake_completed;
    callbacks.get_new_connection_id = &on_new_cid;
    callbacks.rand = &on_rand;

    ngtcp2_settings settings;
    ngtcp2_settings_default(&settings);
    settings.initial_ts = now_ns();
    // The same values as the initial windows below, so ngtcp2's window tuning cannot raise them
    // and the configured sizes stay the limit.
    settings.max_stream_window = config.stream_window;
    settings.max_window = config.connection_window;

    ngtcp2_transport_params params;
    ngtcp2_transport_params_default(&params);
    params.initial_max_streams_bidi = config.max_streams_bidi;
    // Clients may open bidirectional streams only.
    params.initial_max_streams_uni = 0;
    params.initial_max_stream_data_bidi_local = config.stream_window;
    params.initial_max_stream_data_bidi_remote = config.stream_window;
    params.initial_max_data = config.connection_window;
    params.max_idle_timeout = static_cast<ngtcp2_duration>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(config.idle_timeout).count());
    // A size of 0 tells the client that datagrams are not accepted.
    params.max_datagram_frame_size = config.datagrams ? 65'535 : 0;
    params.original_dcid = hd.dcid;
    params.stateless_reset_token_present = 1;
    // The token stays in the local transport parameters, where send_stateless_reset() reads it
    // again. The client accepts a reset only with the token it was given.
    random_bytes(params.stateless_reset_token, sizeof params.stateless_reset_token);

    ngtcp2_cid scid;
    // Packets after the handshake do not state the length of their id. on_packet() decodes them
    // with 16, so the two numbers must agree.
    scid.datalen = 16;
    random_bytes(scid.data, scid.datalen);
    ngtcp2_path path{};
    path.local.addr = reinterpret_cast<sockaddr*>(&local);
    path.local.addrlen = sizeof local;
    path.remote.addr = reinterpret_cast<sockaddr*>(&c->remote);
    path.remote.addrlen = c->remote_length;
    if (ngtcp2_conn_server_new(&c->conn, &hd.scid, &scid, &path, hd.version, &callbacks, &settings,
                               &params, nullptr, c.get()) != 0) {
        return nullptr;
    }
    ngtcp2_conn_set_tls_native_handle(c->conn, c->session);
    c->cids.push_back(cid_key(scid.data, scid.datalen));
    // The client keeps using the id it chose itself until it has seen the server's. Its further
    // first-flight packets would otherwise look like new connections.
    c->cids.push_back(cid_key(hd.dcid.data, hd.dcid.datalen));
    for (const auto& key : c->cids) {
        by_cid[key] = c;
    }
    // Taken before the push, so it is `first_connection` plus this connection's position, as
    // numbered() expects.
    c->index = config.first_connection + conns.size();
    {
        std::lock_guard lock(mutex);
        // Copied once, which is why a later set_connection_action() leaves this connection as it
        // is.
        c->action = action;
    }
    conns.push_back(c);
    // Counts arrivals, even when the handshake fails later; `handshakes` counts the completed
    // ones.
    update([](QuicTestRecord& r) { ++r.connections; });
    return c;
}

void QuicTestServer::Impl::send_raw(const Conn& c, const std::uint8_t* data,
                                    std::size_t length) const {
    // The result is ignored: a failed send is like a packet lost on the way, which QUIC has to
    // cope with in any case.
    [[maybe_unused]] auto sent = ::sendto(
        fd, data, length, 0, reinterpret_cast<const sockaddr*>(&c.remote), c.remote_length);
}

void QuicTestServer::Impl::send_segments(const Conn& c, const std::uint8_t* data,
                                         std::size_t length, std::size_t segment) {
    // A single packet needs no segmentation and goes out as an ordinary send.
    if (segment == 0 || segment >= length) {
        send_raw(c, data, length);
        return;
    }
    iovec vector{const_cast<std::uint8_t*>(data), length};
    alignas(cmsghdr) std::uint8_t control[CMSG_SPACE(sizeof(std::uint16_t))] = {};
    msghdr header{};
    header.msg_name = const_cast<sockaddr_storage*>(&c.remote);
    header.msg_namelen = c.remote_length;
    header.msg_iov = &vector;
    header.msg_iovlen = 1;
    header.msg_control = control;
    header.msg_controllen = sizeof control;
    // The control message tells the kernel where to cut: 3,000 bytes with a segment of 1,200 leave
    // as packets of 1,200, 1,200 and 600.
    cmsghdr* entry = CMSG_FIRSTHDR(&header);
    entry->cmsg_level = SOL_UDP;
    entry->cmsg_type = UDP_SEGMENT;
    entry->cmsg_len = CMSG_LEN(sizeof(std::uint16_t));
    const auto size = static_cast<std::uint16_t>(segment);
    std::memcpy(CMSG_DATA(entry), &size, sizeof size);
    // These errors mean that the segmented send was not possible here. The same bytes are then
    // sent piece by piece, so the run is not lost, and flush() stops forming runs.
    if (::sendmsg(fd, &header, 0) < 0 && (errno == EIO || errno == EINVAL)) {
        send_offload = false; // the rest goes one packet a send
        for (std::size_t at = 0; at < length; at += segment) {
            send_raw(c, data + at, std::min(segment, length - at));
        }
    }
}

void QuicTestServer::Impl::drop(Conn& c) {
    // The streams are ended once, however often a connection is dropped. The mark comes first, so
    // commands that abort handlers queue for this connection are discarded by apply().
    if (!c.dead) {
        c.dead = true;
        end_streams(c);
    }
}

// The client can no longer finish or reset the streams it left open.
void QuicTestServer::Impl::end_streams(Conn& c) {
    // Ids are gathered first, so no handler runs while the map is being walked. Streams whose
    // finish has arrived are complete from the client's side and get no abort.
    std::vector<std::int64_t> open;
    for (const auto& [id, s] : c.streams) {
        if (!s.fin_received && !s.reset_reported) {
            open.push_back(id);
        }
    }
    for (auto id : open) {
        report_abort(c, id, StreamAbort::connection_closed, 0);
    }
}

void QuicTestServer::Impl::send_stateless_reset(Conn& c) {
    const ngtcp2_transport_params* params = ngtcp2_conn_get_local_transport_params(c.conn);
    std::array<std::uint8_t, 64> out;
    // The random bytes make the reset look like an ordinary packet. With the 16-byte token they
    // come to 56 bytes, which fits `out`.
    std::array<std::uint8_t, 40> rand;
    random_bytes(rand.data(), rand.size());
    auto written = ngtcp2_pkt_write_stateless_reset(
        out.data(), out.size(), params->stateless_reset_token, rand.data(), rand.size());
    if (written > 0) {
        send_raw(c, out.data(), static_cast<std::size_t>(written));
    }
    drop(c);
}

void QuicTestServer::Impl::on_packet(const std::uint8_t* data, std::size_t length,
                                     const sockaddr_storage& from, socklen_t from_length) {
    ngtcp2_version_cid vc;
    // The 16 is the length assumed for ids in short headers. Packets that cannot be decoded are
    // ignored.
    if (ngtcp2_pkt_decode_version_cid(&vc, data, length, 16) != 0) {
        return;
    }
    std::shared_ptr<Conn> c;
    auto found = by_cid.find(cid_key(vc.dcid, vc.dcidlen));
    if (found != by_cid.end()) {
        c = found->second;
    } else {
        {
            std::lock_guard lock(mutex);
            // Tested before accept(), so an unanswered client leaves no connection behind and is
            // not counted.
            if (action == ConnectionAction::unanswered) {
                return;
            }
        }
        ngtcp2_pkt_hd hd;
        // Only a packet that can open a connection gets past this; a stray one with an unknown id
        // is dropped.
        if (ngtcp2_accept(&hd, data, length) != 0) {
            return;
        }
        c = accept(hd, from, from_length);
        if (!c) {
            return;
        }
    }
    if (c->dead) {
        // `reset_next` stays set, so every later packet of the connection is answered in this way,
        // not just the first.
        if (c->reset_next) {
            send_stateless_reset(*c);
        }
        return;
    }
    // The packet is not even read, so the client gets no acknowledgement.
    if (c->silent) {
        return;
    }
    ngtcp2_path path{};
    path.local.addr = reinterpret_cast<sockaddr*>(&local);
    path.local.addrlen = sizeof local;
    path.remote.addr = const_cast<sockaddr*>(reinterpret_cast<const sockaddr*>(&from));
    path.remote.addrlen = from_length;
    ngtcp2_pkt_info info{};
    // The stream, datagram and handshake callbacks run inside this call; the code below acts on
    // what they left behind.
    int rv = ngtcp2_conn_read_pkt(c->conn, &path, &info, data, length, now_ns());
    if (rv != 0) {
        // The client has closed the connection. Its code and reason are recorded before drop()
        // tells the handlers of the open streams.
        if (rv == NGTCP2_ERR_DRAINING) {
            ngtcp2_connection_close_error error{};
            ngtcp2_conn_get_connection_close_error(c->conn, &error);
            std::string reason(reinterpret_cast<const char*>(error.reason), error.reasonlen);
            update([&](QuicTestRecord& r) {
                r.close_codes.push_back(error.error_code);
                r.close_reasons.push_back(reason);
            });
        } else if (rv != NGTCP2_ERR_DISCARD_PKT) {
            // A handshake failure: tell the client with the TLS alert, then forget it.
            ngtcp2_connection_close_error error;
            ngtcp2_connection_close_error_set_transport_error_liberr(&error, rv, nullptr, 0);
            std::array<std::uint8_t, 1500> out;
            ngtcp2_path_storage ps;
            ngtcp2_path_storage_zero(&ps);
            auto written = ngtcp2_conn_write_connection_close(c->conn, &ps.path, &info, out.data(),
                                                              out.size(), &error, now_ns());
            if (written > 0) {
                send_raw(*c, out.data(), static_cast<std::size_t>(written));
            }
        }
        // A packet that merely has to be discarded leaves the connection alive; any other error
        // ends it.
        if (rv != NGTCP2_ERR_DISCARD_PKT) {
            drop(*c);
        }
        return;
    }
    if (c->handshake_done && !c->acted) {
        after_handshake(*c);
    }
    // The reset takes the place of an answer to the packet that brought the first datagram, so
    // nothing is flushed for it.
    if (c->action == ConnectionAction::stateless_reset && c->datagrams_seen > 0) {
        send_stateless_reset(*c);
        return;
    }
    if (!c->dead && !c->flush_due) {
        // Answered once per batch of packets (see run): one acknowledgement covers the batch,
        // as a server that drains its socket before writing sends.
        c->flush_due = true;
        due_flushes.push_back(c);
    }
}

void QuicTestServer::Impl::flush_due_connections() {
    for (auto& c : due_flushes) {
        c->flush_due = false;
        // A later packet of the same batch may have ended the connection after it was listed.
        if (!c->dead) {
            flush(*c);
        }
    }
    due_flushes.clear();
}

// Carries out the connection's action once, right after the packet that completed the handshake.
// `acted` keeps later packets from repeating it.
void QuicTestServer::Impl::after_handshake(Conn& c) {
    switch (c.action) {
    case ConnectionAction::serve:
    case ConnectionAction::unanswered: // taken only by connections made before it was set
        c.acted = true;
        return;
    case ConnectionAction::close: {
        c.acted = true;
        ngtcp2_connection_close_error error;
        ngtcp2_connection_close_error_set_application_error(
            &error, config.close_code,
            reinterpret_cast<const std::uint8_t*>(config.close_reason.data()),
            config.close_reason.size());
        std::array<std::uint8_t, 1500> out;
        ngtcp2_path_storage ps;
        ngtcp2_path_storage_zero(&ps);
        ngtcp2_pkt_info info{};
        // Let the handshake finish on the client first.
        flush(c);
        auto written = ngtcp2_conn_write_connection_close(c.conn, &ps.path, &info, out.data(),
                                                          out.size(), &error, now_ns());
        if (written > 0) {
            send_raw(c, out.data(), static_cast<std::size_t>(written));
        }
        drop(c);
        return;
    }
    case ConnectionAction::stateless_reset:
        // Nothing happens yet; on_packet() sends the reset when a datagram has arrived.
        c.acted = true;
        return;
    case ConnectionAction::silence:
        c.acted = true;
        // The flush lets the client complete its handshake. From then on on_packet(), flush() and
        // the timers in run() all pass this connection over.
        flush(c);
        c.silent = true;
        return;
    }
}

// Writes what the connection has to send: datagrams first, then stream data, then acknowledgements
// and other control frames. It goes on until ngtcp2 has no more to write or may not send yet, then
// gives back held credit.
void QuicTestServer::Impl::flush(Conn& c) {
    if (c.dead || c.silent) {
        return;
    }
    // Packets are built one after another into a batch; a run of equal sizes (the last may be
    // shorter) leaves in one segmented send.
    constexpr std::size_t packet_room = 1500;
    // Below the 65,507 bytes that a UDP datagram over IPv4 can carry, which also limits a
    // segmented send.
    constexpr std::size_t run_limit = 65'000;
    auto& batch = flush_batch;
    // `filled` never passes `run_limit`, so the extra room always leaves space to build one more
    // packet behind the run.
    batch.resize(run_limit + packet_room);
    std::size_t filled = 0;
    std::size_t run_packets = 0;
    std::size_t segment = 0;
    bool run_closed = false; // a shorter packet ended the run
    auto send_run = [&] {
        if (filled > 0) {
            send_segments(c, batch.data(), filled, run_packets > 1 ? segment : 0);
        }
        filled = 0;
        run_packets = 0;
        run_closed = false;
    };
    std::set<std::int64_t> parked; // blocked or shut streams, skipped for this pass
    // Bounds one pass, so a busy connection cannot hold the thread. Every try counts, including
    // those that add a frame or park a stream without completing a packet.
    for (int packets = 0; packets < 1024; ++packets) {
        std::span<std::uint8_t> out(batch.data() + filled, packet_room);
        ngtcp2_path_storage ps;
        ngtcp2_path_storage_zero(&ps);
        ngtcp2_pkt_info info{};
        ngtcp2_ssize written = 0;
        // Datagrams wait in the queue until the handshake is done; until then the other branch
        // writes the handshake's packets.
        if (!c.datagrams_out.empty() && c.handshake_done) {
            auto& datagram = c.datagrams_out.front();
            ngtcp2_vec vec{datagram.data(), datagram.size()};
            int accepted = 0;
            written = ngtcp2_conn_writev_datagram(c.conn, &ps.path, &info, out.data(), out.size(),
                                                  &accepted, NGTCP2_WRITE_DATAGRAM_FLAG_MORE, 0,
                                                  datagram.empty() ? nullptr : &vec,
                                                  datagram.empty() ? 0 : 1, now_ns());
            // A datagram that ngtcp2 calls invalid, such as one too large for the client, is
            // thrown away. Left at the front it would block those behind it.
            if (accepted != 0 || written == NGTCP2_ERR_INVALID_ARGUMENT) {
                c.datagrams_out.pop_front();
            }
            // WRITE_MORE means that the packet still has room. `filled` has not changed, so the
            // next try passes the same buffer and ngtcp2 adds to the packet it began.
            if (written == NGTCP2_ERR_WRITE_MORE || written == NGTCP2_ERR_INVALID_ARGUMENT) {
                continue;
            }
        } else {
            // With -1 and no data the call still writes acknowledgements and control frames, and
            // completes a packet begun by earlier tries.
            std::int64_t stream_id = -1;
            ngtcp2_vec vec{};
            std::size_t count = 0;
            std::uint32_t flags = NGTCP2_WRITE_STREAM_FLAG_MORE;
            Stream* chosen = nullptr;
            // The map is ordered by id, so the lowest stream with something to send goes first
            // until it is drained or parked.
            for (auto& [id, s] : c.streams) {
                if (parked.count(id) > 0) {
                    continue;
                }
                std::uint64_t unsent = s.out.end - s.sent;
                bool fin_now = s.fin_wanted && !s.fin_sent;
                if (unsent > 0 || fin_now) {
                    stream_id = id;
                    chosen = &s;
                    vec = s.out.from(s.sent);
                    count = vec.len > 0 ? 1 : 0;
                    // The finish may go only with the last queued bytes. With 150 bytes queued and
                    // 100 sent, a 50-byte piece reaches the end and carries it; a 30-byte piece
                    // would not.
                    if (s.fin_wanted && s.sent + vec.len == s.out.end) {
                        flags |= NGTCP2_WRITE_STREAM_FLAG_FIN;
                    }
                    break;
                }
            }
            ngtcp2_ssize accepted = -1;
            written = ngtcp2_conn_writev_stream(c.conn, &ps.path, &info, out.data(), out.size(),
                                                &accepted, flags, stream_id,
                                                count > 0 ? &vec : nullptr, count, now_ns());
            if (chosen != nullptr && accepted >= 0) {
                chosen->sent += static_cast<std::uint64_t>(accepted);
                // ngtcp2 may take only part of the piece, and then the finish has not gone out and
                // is tried again. For a bare finish both lengths are 0.
                if ((flags & NGTCP2_WRITE_STREAM_FLAG_FIN) != 0 &&
                    static_cast<std::size_t>(accepted) == vec.len) {
                    chosen->fin_sent = true;
                }
            }
            if (written == NGTCP2_ERR_WRITE_MORE) {
                continue;
            }
            // A write side closed by something other than the server itself means the client sent
            // STOP_SENDING. Its code is not known here, so 0 is reported.
            if (written == NGTCP2_ERR_STREAM_SHUT_WR && chosen != nullptr &&
                !chosen->shut_locally) {
                report_abort(c, stream_id, StreamAbort::stopped, 0);
            }
            // These errors concern one stream only. Parking it lets the others go on, and since
            // the set lives for one call, the next flush tries it again.
            if (written == NGTCP2_ERR_STREAM_DATA_BLOCKED || written == NGTCP2_ERR_STREAM_SHUT_WR ||
                written == NGTCP2_ERR_STREAM_NOT_FOUND) {
                parked.insert(stream_id);
                continue;
            }
        }
        // Any other error ends the connection; packets already built leave first.
        if (written < 0) {
            send_run();
            drop(c);
            return;
        }
        // Nothing is left to write, or congestion control or pacing forbids it for now.
        if (written == 0) {
            break;
        }
        const auto size = static_cast<std::size_t>(written);
        // Sizes of 1,200, 1,200 and 700 form one run, and the 700 closes it. A further 1,200
        // starts the next run, because only the last segment may be shorter.
        const bool joins = send_offload && run_packets > 0 && !run_closed && size <= segment &&
                           filled + size <= run_limit;
        if (run_packets > 0 && !joins) {
            // The new packet starts the next run: the earlier ones leave first.
            std::vector<std::uint8_t> last(out.begin(), out.begin() + written);
            send_run();
            std::copy(last.begin(), last.end(), batch.begin());
        }
        if (run_packets == 0) {
            segment = size;
        }
        run_closed = size < segment;
        filled += size;
        ++run_packets;
        // Without offload each packet leaves as soon as it is built.
        if (!send_offload) {
            send_run();
        }
    }
    send_run();
    // Streams whose echo backlog drained get their held-back credit.
    for (auto& [id, s] : c.streams) {
        std::uint64_t backlog = s.out.end - s.sent;
        if (s.credit_owed == 0) {
            continue;
        }
        std::uint64_t grant = 0;
        if (s.script.action == StreamAction::trickle) {
            // One small step per flush. run() flushes live connections each turn, so the rest
            // follows turn by turn.
            grant = std::min<std::uint64_t>(s.credit_owed, trickle_step);
        } else if (backlog <= echo_backlog_limit) {
            grant = s.credit_owed;
        }
        if (grant > 0) {
            s.credit_owed -= grant;
            // Granted after this pass has written its packets, so the client hears of the new
            // limits with a later one.
            ngtcp2_conn_extend_max_stream_offset(c.conn, id, grant);
            ngtcp2_conn_extend_max_offset(c.conn, grant);
        }
    }
    // As the client library: no pacing by ngtcp2's initial RTT estimate before a sample, which
    // would hold the handshake's last flight for tens of milliseconds.
    ngtcp2_conn_stat stat;
    ngtcp2_conn_get_conn_stat(c.conn, &stat);
    // UINT64_MAX stands for no sample yet.
    if (config.pacing && stat.first_rtt_sample_ts != UINT64_MAX) {
        ngtcp2_conn_update_pkt_tx_time(c.conn, now_ns());
    }
}

// The server thread's loop. It sleeps until a packet, a wake-up byte or the nearest timer, reads
// and answers packets, then carries out posted work and flushes every live connection. Handlers
// run from here, so a slow one delays all connections.
void QuicTestServer::Impl::run() {
    {
        // Handlers reach the server through pointers its owners set after construction; the
        // gate orders those writes before anything the thread does.
        std::unique_lock lock(mutex);
        gate.wait(lock, [this] { return released || stopping; });
    }
    std::array<std::uint8_t, 65'536> buffer;
    // Starts far in the past, so the first turn does not spin.
    SteadyClock::time_point awake_until;
    for (;;) {
        {
            std::lock_guard lock(mutex);
            if (stopping) {
                return;
            }
        }
        ngtcp2_tstamp earliest = UINT64_MAX;
        for (auto& c : conns) {
            if (!c->dead && !c->silent) {
                earliest = std::min(earliest, ngtcp2_conn_get_expiry(c->conn));
            }
        }
        ngtcp2_tstamp now = now_ns();
        int timeout = 50;
        if (earliest != UINT64_MAX) {
            // Rounded up to whole milliseconds, so the sleep does not end just before the timer:
            // 2.3 ms ahead gives 3. No sleep is longer than 50 ms.
            timeout = earliest <= now ? 0
                                      : static_cast<int>(std::min<ngtcp2_tstamp>(
                                            (earliest - now) / 1'000'000 + 1, 50));
        }
        pollfd fds[2] = {{fd, POLLIN, 0}, {wake[0], POLLIN, 0}};
        // First looks without sleeping while the window after the last packet is open, then
        // sleeps. With a timer already due it polls just once.
        if (timeout == 0 || poll_until(fds, 2, awake_until) == 0) {
            ::poll(fds, 2, timeout);
        }
        if ((fds[1].revents & POLLIN) != 0) {
            char drain[16];
            // Emptied completely, or the next poll would return at once. This comes before the
            // queues are taken, so work posted after the swap leaves its own byte and wakes the
            // next turn.
            while (::read(wake[0], drain, sizeof drain) > 0) {
            }
        }
        std::size_t unanswered = 0;
        bool read_any = false;
        // The limit gives commands and timers their turn even when packets never stop arriving.
        for (int i = 0; i < 512; ++i) {
            sockaddr_storage from{};
            iovec vector{buffer.data(), buffer.size()};
            alignas(cmsghdr) std::uint8_t control[CMSG_SPACE(sizeof(int))] = {};
            msghdr header{};
            header.msg_name = &from;
            header.msg_namelen = sizeof from;
            header.msg_iov = &vector;
            header.msg_iovlen = 1;
            header.msg_control = control;
            header.msg_controllen = receive_offload ? sizeof control : 0;
            auto got = ::recvmsg(fd, &header, 0);
            if (got < 0) {
                break;
            }
            // A coalesced receive holds datagrams of one size, the last possibly shorter.
            auto size = static_cast<std::size_t>(got);
            std::size_t each = size;
            for (cmsghdr* entry = CMSG_FIRSTHDR(&header); entry != nullptr;
                 entry = CMSG_NXTHDR(&header, entry)) {
                if (entry->cmsg_level == SOL_UDP && entry->cmsg_type == UDP_GRO) {
                    int value = 0;
                    std::memcpy(&value, CMSG_DATA(entry), sizeof value);
                    // The kernel states the size of the joined datagrams: 3,000 bytes with a value
                    // of 1,200 are handed on as 1,200, 1,200 and 600.
                    each = value > 0 ? static_cast<std::size_t>(value) : size;
                }
            }
            std::size_t at = 0;
            do {
                const std::size_t piece = std::min(each, size - at);
                on_packet(buffer.data() + at, piece, from, header.msg_namelen);
                at += piece;
                ++unanswered;
            } while (at < size && each > 0);
            // Counts datagrams, not receives, so one large coalesced receive can reach the limit
            // alone.
            if (unanswered >= packets_per_answer) {
                flush_due_connections();
                unanswered = 0;
            }
            read_any = true;
        }
        flush_due_connections();
        if (read_any) {
            awake_until = SteadyClock::now() + next_packet_window;
        }
        std::deque<std::pair<std::size_t, std::size_t>> pending_bursts;
        std::deque<StreamCommand> pending_commands;
        std::deque<std::pair<std::size_t, std::vector<std::uint8_t>>> pending_datagrams;
        {
            // The queues are emptied under the lock and worked through without it, so other
            // threads can go on posting and handlers can post again.
            std::lock_guard lock(mutex);
            pending_bursts.swap(bursts);
            pending_commands.swap(commands);
            pending_datagrams.swap(datagrams);
        }
        for (auto& [connection, bytes] : pending_datagrams) {
            // A datagram for a connection that has not arrived yet, or has ended, is discarded.
            if (Conn* c = numbered(connection); c != nullptr && !c->dead) {
                c->datagrams_out.push_back(std::move(bytes));
            }
        }
        std::deque<ConnectionDrop> pending_drops;
        {
            std::lock_guard lock(mutex);
            pending_drops.swap(drops);
        }
        // Drops come before stream commands, so commands taken in the same turn for a dropped
        // connection have no effect.
        for (auto drop : pending_drops) {
            apply_drop(drop);
        }
        if (!pending_drops.empty()) {
            // The record itself is left alone: update() supplies the lock and the notification
            // that drop_connections() waits for.
            update([&](QuicTestRecord&) { drops_done += pending_drops.size(); });
        }
        for (const auto& command : pending_commands) {
            apply(command);
        }
        for (auto [count, size] : pending_bursts) {
            for (auto& c : conns) {
                if (c->dead) {
                    continue;
                }
                for (std::size_t n = 0; n < count; ++n) {
                    // At least 4 bytes, to hold the index. Datagram 258 begins with the bytes 0,
                    // 0, 1, 2.
                    std::vector<std::uint8_t> datagram(std::max<std::size_t>(size, 4), 0x5A);
                    for (int b = 0; b < 4; ++b) {
                        datagram[static_cast<std::size_t>(b)] =
                            static_cast<std::uint8_t>(n >> (8 * (3 - b)));
                    }
                    c->datagrams_out.push_back(std::move(datagram));
                }
            }
        }
        // Read again, because handlers and commands may have taken a while since the turn began.
        now = now_ns();
        for (auto& c : conns) {
            if (c->dead || c->silent) {
                continue;
            }
            if (ngtcp2_conn_get_expiry(c->conn) <= now) {
                // A failure here, such as the idle timeout, ends the connection without a closing
                // packet.
                if (ngtcp2_conn_handle_expiry(c->conn, now) != 0) {
                    drop(*c);
                    continue;
                }
            }
            // Runs even without a due timer: this is where data from commands, queued datagrams
            // and further trickle credit go out.
            flush(*c);
        }
    }
}

void QuicTestServer::Impl::apply(const StreamCommand& command) {
    Conn* numbered_conn = numbered(command.stream.connection);
    if (numbered_conn == nullptr) {
        return;
    }
    auto& c = *numbered_conn;
    auto found = c.streams.find(command.stream.stream);
    // The stream may have closed between posting and now; the command is then dropped without
    // notice to the sender.
    if (c.dead || found == c.streams.end()) {
        return;
    }
    auto& s = found->second;
    if (command.reset) {
        // Marks the shutdown as the server's own. Bytes still queued are refused at the next
        // flush, and the mark keeps that from being reported as a client's stop.
        s.shut_locally = true;
        ngtcp2_conn_shutdown_stream_write(c.conn, command.stream.stream, *command.reset);
        return;
    }
    if (command.stop) {
        s.stopped_locally = true;
        ngtcp2_conn_shutdown_stream_read(c.conn, command.stream.stream, *command.stop);
        return;
    }
    // Only queued here; the flush at the end of the same turn sends it.
    s.out.append(command.bytes.data(), command.bytes.size());
    s.fin_wanted = s.fin_wanted || command.fin;
}

void QuicTestServer::Impl::apply_drop(ConnectionDrop drop) {
    for (auto& c : conns) {
        if (c->dead) {
            continue;
        }
        if (drop == ConnectionDrop::stateless_reset) {
            // Nothing is sent now. The reset goes out when the client's next packet arrives, in
            // on_packet().
            c->reset_next = true;
            // The parameter `drop` hides the method of the same name, hence `this->`.
            this->drop(*c);
            continue;
        }
        ngtcp2_connection_close_error error;
        ngtcp2_connection_close_error_set_application_error(
            &error, config.close_code,
            reinterpret_cast<const std::uint8_t*>(config.close_reason.data()),
            config.close_reason.size());
        std::array<std::uint8_t, 1500> out;
        ngtcp2_path_storage ps;
        ngtcp2_path_storage_zero(&ps);
        ngtcp2_pkt_info info{};
        auto written = ngtcp2_conn_write_connection_close(c->conn, &ps.path, &info, out.data(),
                                                          out.size(), &error, now_ns());
        if (written > 0) {
            send_raw(*c, out.data(), static_cast<std::size_t>(written));
        }
        this->drop(*c);
    }
}

void QuicTestServer::set_connection_action(ConnectionAction action) {
    std::lock_guard lock(impl_->mutex);
    impl_->action = action;
}

void QuicTestServer::drop_connections(ConnectionDrop drop) {
    std::unique_lock lock(impl_->mutex);
    impl_->drops.push_back(drop);
    const std::size_t target = impl_->drops_done + impl_->drops.size();
    lock.unlock();
    impl_->wake_up();
    lock.lock();
    // Waits for the server thread, so a handler must not call it, as it would wait for itself. On
    // a server still paused it blocks until resume().
    impl_->changed.wait(lock, [&] { return impl_->drops_done >= target || impl_->stopping; });
}

const std::string& QuicTestServer::certificate_pem() const {
    return impl_->credentials.certificate_pem();
}

const std::string& QuicTestServer::key_pem() const {
    return impl_->credentials.key_pem();
}

QuicTestServer::QuicTestServer(QuicTestServerConfig config) {
    // Read before `config` is moved away.
    const bool paused = config.start_paused;
    // The thread starts inside this call, before `impl_` is assigned. The gate keeps handlers from
    // running until release(), when send() can already reach `impl_`.
    impl_ = std::make_unique<Impl>(std::move(config), this);
    if (!paused) {
        impl_->release();
    }
}

void QuicTestServer::resume() {
    impl_->release();
}

void QuicTestServer::stop() {
    impl_->stop();
}

// Returns once the bytes are queued. Whether the stream still exists is found out later, on the
// server thread.
void QuicTestServer::send(TestStreamId stream, std::vector<std::uint8_t> bytes, bool fin) {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->commands.push_back({stream, std::move(bytes), fin, std::nullopt, std::nullopt});
    }
    impl_->wake_up();
}

void QuicTestServer::reset(TestStreamId stream, std::uint64_t code) {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->commands.push_back({stream, {}, false, code, std::nullopt});
    }
    impl_->wake_up();
}

void QuicTestServer::stop_sending(TestStreamId stream, std::uint64_t code) {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->commands.push_back({stream, {}, false, std::nullopt, code});
    }
    impl_->wake_up();
}

QuicTestServer::~QuicTestServer() = default;

std::uint16_t QuicTestServer::port() const {
    return impl_->port;
}

const std::vector<std::uint8_t>& QuicTestServer::certificate_der() const {
    return impl_->credentials.der();
}

QuicTestRecord QuicTestServer::record() const {
    std::lock_guard lock(impl_->mutex);
    // Copies the whole record, recorded payloads included, while holding the lock, so the server
    // thread waits meanwhile if it has something to record.
    return impl_->record;
}

void QuicTestServer::send_datagram_burst(std::size_t count, std::size_t size) {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->bursts.emplace_back(count, size);
    }
    char byte = 0;
    [[maybe_unused]] auto written = ::write(impl_->wake[1], &byte, 1);
}

void QuicTestServer::send_datagram(std::size_t connection, std::vector<std::uint8_t> bytes) {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->datagrams.emplace_back(connection, std::move(bytes));
    }
    impl_->wake_up();
}

bool QuicTestServer::wait_for(const std::function<bool(const QuicTestRecord&)>& done,
                              std::chrono::milliseconds timeout) const {
    std::unique_lock lock(impl_->mutex);
    // `done` runs with the mutex held and must look only at the record it is given: record() or
    // send() would lock again. On a timeout the result is its last verdict.
    return impl_->changed.wait_for(lock, timeout, [&] { return done(impl_->record); });
}

} // namespace nerim::test
