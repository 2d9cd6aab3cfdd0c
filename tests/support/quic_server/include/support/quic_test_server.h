#pragma once

// A QUIC server for tests, on the ngtcp2 server API with GnuTLS: loopback only,
// port 0, its own thread. What it does with each stream, datagram and connection
// is scripted by the test; what it received is recorded.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace nerim::test {

enum class TestCertificate {
    self_signed,    // a fresh ECDSA P-256 self-signed leaf
    mismatched_key, // the leaf of one key, the handshake signed with another
    oversized,      // a leaf longer than 65,536 bytes
};

enum class AlpnMode {
    select, // select the configured protocol when the client offers it
    none,   // negotiate no ALPN at all
    refuse, // end the handshake with no_application_protocol
};

enum class StreamAction {
    echo,         // send back every byte, and the finish
    trickle,      // echo, but release flow-control credit only in small steps
    finish,       // finish the send side at once, read and record everything
    reset,        // reset the send side with `code` at the first byte
    stop,         // ask the client to stop sending with `code` at the first byte
    never_answer, // read and record, send nothing
    hold,         // record, but never grant flow-control credit beyond the window
    discard,      // read and record, finish when the client finishes
    handler,      // hand every piece of data to the script's handler
};

class QuicTestServer;

// A stream of one connection of the server: connections are numbered from 0 in
// the order they arrived, streams by their QUIC stream id.
struct TestStreamId {
    std::size_t connection = 0;
    std::int64_t stream = 0;
    friend bool operator==(const TestStreamId&, const TestStreamId&) = default;
};

// Runs on the server's thread for each piece of a stream's data, in order; fin
// is set with the last piece. It answers through QuicTestServer::send.
using TestStreamHandler = std::function<void(QuicTestServer& server, TestStreamId stream,
                                             std::span<const std::uint8_t> data, bool fin)>;

// How a client gave up a stream before finishing it.
enum class StreamAbort {
    reset,             // RESET_STREAM: the client abandoned its send side
    stopped,           // STOP_SENDING: the client no longer reads ours
    connection_closed, // the connection ended (closed by the client or timed out) first
};

// Runs on the server's thread at most once per kind and stream, after the data handed over
// before the abort; a stream the connection's end catches unfinished gets connection_closed,
// unless it was reset already. The code of a STOP_SENDING is 0 when the server learns of it only
// from a refused write.
using TestStreamAbortHandler = std::function<void(QuicTestServer& server, TestStreamId stream,
                                                  StreamAbort abort, std::uint64_t code)>;

// Runs on the server's thread when the client has acknowledged the stream's bytes up to
// `offset`, for a sender that keeps its own bytes in flight bounded.
using TestStreamAckHandler =
    std::function<void(QuicTestServer& server, TestStreamId stream, std::uint64_t offset)>;

struct StreamScript {
    StreamAction action = StreamAction::echo;
    std::uint64_t code = 0;
    TestStreamHandler handler;       // for StreamAction::handler
    TestStreamAbortHandler on_abort; // for any action
    TestStreamAckHandler on_acked;   // for any action
};

enum class ConnectionAction {
    serve,           // as scripted per stream
    close,           // close with `close_code` and `close_reason` after the handshake
    stateless_reset, // answer the packet of the first datagram with a stateless reset
    silence,         // stop answering after the handshake
    unanswered,      // no answer at all to a new connection, as a port nobody reads
};

struct QuicTestServerConfig {
    TestCertificate certificate = TestCertificate::self_signed;
    std::uint16_t port = 0; // on 127.0.0.1; 0 takes a free one
    AlpnMode alpn_mode = AlpnMode::select;
    std::string alpn = "nerim/1";
    std::uint64_t max_streams_bidi = 100;
    std::uint64_t stream_window = 1'048'576;
    std::uint64_t connection_window = 8'388'608;
    bool datagrams = true;
    bool echo_datagrams = true;
    std::chrono::milliseconds idle_timeout{30'000};
    // Chooses the script of the n-th stream (0-based) of a connection.
    std::function<StreamScript(std::size_t stream_index)> stream_script;
    // Keep every received stream byte in the record (off for bulk benchmarks,
    // which only need the counts).
    bool record_payloads = true;
    // Off: packets leave unpaced, for the peer a paced connect is measured against.
    bool pacing = true;
    ConnectionAction connection_action = ConnectionAction::serve;
    std::uint64_t close_code = 0;
    std::string close_reason;
    // Hold the server thread until resume(), for an owner whose handlers reach the server
    // through a member it sets only once the constructor has returned.
    bool start_paused = false;
    // The certificate and its key (PEM) a restarted server keeps; both empty: a fresh pair of
    // the `certificate` kind.
    std::string certificate_pem;
    std::string key_pem;
    // The number of the first connection, for a server that continues the numbering of one
    // it replaces on the same port.
    std::size_t first_connection = 0;
    // A successor on the port of a server just stopped: waits up to 5 s for the port, which
    // the kernel may release a little after the old socket's close returned.
    bool wait_for_port = false;
};

// How the server lets go of its live connections at once.
enum class ConnectionDrop {
    close,           // CONNECTION_CLOSE with the configured close code and reason, now
    stateless_reset, // forgotten; the next packet of each is answered with a stateless reset
};

// What the server saw, copied out under its lock.
struct QuicTestRecord {
    std::size_t connections = 0;
    std::size_t handshakes = 0;
    std::vector<std::string> server_names;               // SNI per handshake ("" without)
    std::vector<std::vector<std::uint8_t>> stream_bytes; // per stream, in open order
    std::vector<std::uint64_t> stream_byte_counts;       // per stream, in open order
    std::vector<bool> stream_finished;
    // Closed in QUIC: both sides ended and everything the server sent was acknowledged.
    std::vector<bool> stream_closed;
    std::vector<std::uint64_t> stream_resets; // codes of client resets
    std::vector<std::uint64_t> stream_stops;  // codes of client STOP_SENDING (0 when unknown)
    std::vector<std::vector<std::uint8_t>> datagrams;
    std::vector<std::uint64_t> close_codes; // application close codes received
    std::vector<std::string> close_reasons;
};

class QuicTestServer {
public:
    explicit QuicTestServer(QuicTestServerConfig config = {});
    ~QuicTestServer();
    QuicTestServer(const QuicTestServer&) = delete;
    QuicTestServer& operator=(const QuicTestServer&) = delete;

    // Lets a server made with start_paused run.
    void resume();
    // Ends the server thread: no handler runs after it returns. The destructor does it too;
    // an owner whose handlers use its own members calls it before tearing them down.
    void stop();

    std::uint16_t port() const;
    const std::vector<std::uint8_t>& certificate_der() const;
    // The certificate and key it serves with (PEM), to start a successor with the same ones.
    const std::string& certificate_pem() const;
    const std::string& key_pem() const;
    QuicTestRecord record() const;
    // The action for connections that arrive from now on (e.g. silence: the server is down);
    // live connections keep theirs. Any thread.
    void set_connection_action(ConnectionAction action);
    // Ends every live connection as `drop` says; waits until the server thread has done it.
    void drop_connections(ConnectionDrop drop);
    // Queues bytes (and the finish) on a stream; any thread, also from a handler.
    void send(TestStreamId stream, std::vector<std::uint8_t> bytes, bool fin = false);
    // Resets a stream's send side with an application code; any thread.
    void reset(TestStreamId stream, std::uint64_t code);
    // Asks the client to stop sending on a stream (STOP_SENDING with an application code) and
    // drops what it still sends there; the server's own side stays open. Any thread.
    void stop_sending(TestStreamId stream, std::uint64_t code);
    // Sends `count` datagrams of `size` bytes on every live connection; byte 0..3
    // of each carries its index, big-endian.
    void send_datagram_burst(std::size_t count, std::size_t size);
    // Queues one datagram for connection `connection` (0-based, arrival order); it goes out
    // once that connection's handshake is done. Any thread, also from a handler.
    void send_datagram(std::size_t connection, std::vector<std::uint8_t> bytes);
    // Waits until `done` holds for the record or the timeout passes (long: sanitizers on a busy
    // machine are slow, and a wait that succeeds ends at once).
    bool wait_for(const std::function<bool(const QuicTestRecord&)>& done,
                  std::chrono::milliseconds timeout = std::chrono::milliseconds(30000)) const;

private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace nerim::test

namespace nerim::test {

// A fresh self-signed ECDSA key pair written as PEM files into a private
// temporary folder (removed with the object), for external servers.
class TestKeyFiles {
public:
    TestKeyFiles();
    ~TestKeyFiles();
    TestKeyFiles(const TestKeyFiles&) = delete;
    TestKeyFiles& operator=(const TestKeyFiles&) = delete;

    const std::string& key_path() const { return key_path_; }
    const std::string& certificate_path() const { return certificate_path_; }
    const std::vector<std::uint8_t>& certificate_der() const { return der_; }

private:
    std::string folder_;
    std::string key_path_;
    std::string certificate_path_;
    std::vector<std::uint8_t> der_;
};

} // namespace nerim::test
