#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "engine/quic_link.h"
#include "event_loop.h"
#include "operations.h"
#include "runtime.h"
#include "udp_socket.h"

namespace nerim::quic {

struct StreamState;

// The outcome of a handshake as the dialler sees it.
struct HandshakeFailure {
    bool fatal;
    std::string text;
};

// One QUIC connection (or connect attempt): its UDP socket, its ngtcp2 link and
// the loop-side state of its streams and datagrams.
// Thread: created and run on the I/O loop; the post_* members and
// max_datagram_size() may be called from any thread.
class Connection : public std::enable_shared_from_this<Connection> {
public:
    using HandshakeHandler =
        std::function<void(const std::optional<HandshakeFailure>&, std::vector<std::uint8_t>)>;
    using EndHandler = std::function<void()>;

    // Binds a socket and starts the handshake; a string is the failure text and
    // `fatal` tells whether it ends the whole connect.
    static std::variant<std::shared_ptr<Connection>, HandshakeFailure>
    dial(EventLoop& loop, std::shared_ptr<const engine::ClientTls> tls,
         const std::string& server_name, const engine::SocketAddress& remote,
         const TestOptions& options, HandshakeHandler on_handshake);
    Connection(EventLoop& loop, UdpSocket socket, std::unique_ptr<engine::QuicLink> link,
               double time_scale, HandshakeHandler on_handshake);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Any thread.
    void post_close(std::uint64_t code, std::string reason);
    void post_shut_down_stream(std::shared_ptr<StreamEntry> stream);
    void post(std::shared_ptr<OpenOperation> op);
    void post(std::shared_ptr<ReadOperation> op);
    void post(std::shared_ptr<WriteOperation> op);
    void post(std::shared_ptr<FinishOperation> op);
    void post(std::shared_ptr<DatagramReceiveOperation> op);
    void post(std::shared_ptr<DatagramSendOperation> op);
    std::size_t max_datagram_size() const { return max_datagram_size_.load(); }

    // Loop thread.
    // Runs once when the peer's port answers the handshake with port unreachable (nothing
    // listens there); the attempt goes on.
    void on_port_refused(std::function<void()> handler) { on_port_refused_ = std::move(handler); }
    void close(std::uint64_t code, const std::string& reason);
    // Once registered: fails the operations in flight when the entry is cancelled,
    // and runs on_end once when the connection ends by itself.
    void watch(std::shared_ptr<ConnectionEntry> entry, EndHandler on_end);

private:
    struct Resources;

    void start();
    void on_readable();
    void on_timer();
    void handle_events(std::vector<engine::LinkEvent>& events);
    void end(const engine::LinkEnd& how);
    void flush();
    // Flushes once the loop's current handler and its deliveries are done.
    void flush_soon();
    void arm_timer();
    bool send_datagrams(std::span<std::uint8_t> packet, std::size_t& filled);
    StreamState* pick_stream();
    void on_handshake_completed();

    void start_open(const std::shared_ptr<OpenOperation>& op);
    void try_opens();
    void register_stream(const std::shared_ptr<OpenOperation>& op, std::int64_t stream_id);
    void start_read(const std::shared_ptr<ReadOperation>& op);
    void start_write(const std::shared_ptr<WriteOperation>& op);
    // When a write's bytes, once taken into the send buffer, are reported.
    enum class WriteReport { on_acceptance, after_flush };
    void start_finish(const std::shared_ptr<FinishOperation>& op);
    void start_receive(const std::shared_ptr<DatagramReceiveOperation>& op);
    void send_datagram(const std::shared_ptr<DatagramSendOperation>& op);
    void shut_down_stream(const std::shared_ptr<StreamEntry>& stream);
    void finish_release(std::int64_t stream_id);
    void cancel_all();

    void serve_read(StreamState& state);
    void serve_write(StreamState& state, WriteReport report = WriteReport::on_acceptance);
    void on_peer_stop(std::int64_t stream_id, StreamState& state);
    void serve_receive();
    void on_acked(StreamState& state, std::uint64_t end, bool fin);
    std::uint64_t unacked_total() const;

    void run_on_loop(std::function<void(Connection&)> work);

    EventLoop& loop_;
    double time_scale_;
    std::unique_ptr<Resources> resources_;
    HandshakeHandler on_handshake_;
    EndHandler on_end_;
    std::function<void()> on_port_refused_;
    std::shared_ptr<ConnectionEntry> entry_; // set by watch(); only its cancel flag is read
    CancelSignal::Subscription cancel_subscription_;
    std::optional<engine::LinkEnd> ended_;
    bool established_ = false;
    std::map<std::int64_t, std::unique_ptr<StreamState>> streams_;
    std::deque<std::shared_ptr<OpenOperation>> waiting_opens_;
    std::deque<std::vector<std::uint8_t>> received_datagrams_;
    std::size_t received_datagram_bytes_ = 0;
    std::shared_ptr<DatagramReceiveOperation> datagram_receive_;
    std::deque<std::vector<std::uint8_t>> queued_datagrams_;
    std::size_t queued_datagram_bytes_ = 0;
    std::uint64_t serve_sequence_ = 0;
    bool flush_posted_ = false;
    std::vector<std::uint8_t> batch_; // packets of one flush
    std::atomic<std::size_t> max_datagram_size_{0};
};

} // namespace nerim::quic
