/*
 * Runs one QUIC connection over its own UDP socket on one event loop. The post functions carry
 * operations from other threads onto that loop, where they wait in stream state or queues until
 * bytes, acknowledgements or an end let them be answered. Arriving packets become link events in
 * on_readable, handle_events turns these into results, and flush builds outgoing packets and
 * rearms the expiry timer. The serve functions may be called repeatedly and do nothing without a
 * waiting operation. end() takes effect once: it drops the link and then answers what still waits.
 */
#include "connection.h"

#include <algorithm>
#include <array>
#include <cassert>

#include "runtime.h"
#include "stream_state.h"
#include "time_scale.h"

namespace nerim::quic {

namespace {

constexpr std::size_t stream_send_buffer = 1'048'576;
constexpr std::uint64_t connection_send_window = 8'388'608;
// Applied separately to received and to queued outgoing datagrams. Both queues drop their oldest
// entries when over it.
constexpr std::size_t datagram_buffer = 262'144;
// Also sizes the batch buffer: with 1,200-byte packets, 64 of them need 76,800 bytes.
constexpr std::size_t packets_per_flush = 64;
constexpr auto idle_timeout = std::chrono::seconds(30);
constexpr auto keep_alive = std::chrono::seconds(5);
// How long a released stream may take to have its written bytes acknowledged
// before its send side is reset anyway.
constexpr auto release_wait = std::chrono::seconds(5);
// How long a write held up by a peer's stop waits for the stop's code, which
// ngtcp2 gives only when the whole stream closes.
constexpr auto stop_code_wait = std::chrono::milliseconds(200);
// How long a worker that sent stream bytes the peer may answer keeps looking for the answer
// before it sleeps: on loopback or a LAN the answer often comes sooner than a sleeping worker
// wakes up on a machine whose idle processors are halted.
constexpr auto answer_window = std::chrono::microseconds(50);

// Results of a connection are reported by the worker that runs it; every
// operation task runs there, so this is always its loop thread.
void deliver(CallbackGuard guard, std::int32_t code, std::uint64_t value,
             std::vector<std::uint8_t> data = {}) {
    // The loop is found from the running thread and not from the connection, so calling this off a
    // loop thread breaks the precondition.
    auto* loop = current_loop();
    assert(loop != nullptr);
    loop->deliver(Delivery{std::move(guard), code, value, std::move(data)});
}

void deliver_text(CallbackGuard guard, std::int32_t code, std::string_view text) {
    deliver(std::move(guard), code, 0, std::vector<std::uint8_t>(text.begin(), text.end()));
}

// Gives back what an operation holds, in the order the caller relies on: the
// busy flag, then the permit; only then is the result reported.
template <class Operation>
CallbackGuard take_back(Operation& op, BusyFlag* busy) {
    // Moving the guard out first leaves the operation with an empty one, so destroying the
    // operation later reports nothing a second time.
    CallbackGuard guard = std::move(op.guard);
    if (busy != nullptr) {
        busy->clear();
    }
    op.permit.release();
    return guard;
}

enum class OpenEnd { cancelled, failed };

// Ends an open that got no stream: its pending entry goes, its slot and permit
// come back, and it reports. A failure reports -4 while the open was still
// pending, -2 when it had been cancelled or closed meanwhile.
void end_open(OpenOperation& op, OpenEnd how, std::string_view text) {
    bool still_registered;
    {
        auto& reg = registry();
        std::lock_guard lock(reg.mutex);
        // The erase tells who came first. nerim_quic_cancel_open removes the same entry under the
        // same lock, so a missing entry means the open was cancelled or closed before this
        // failure.
        still_registered = reg.pending_opens.erase(op.pending_id) > 0;
    }
    op.slot.release();
    bool failed = how == OpenEnd::failed && still_registered;
    deliver_text(take_back(op, nullptr), failed ? NERIM_QUIC_FAILED : NERIM_QUIC_UNKNOWN, text);
}

// Two levels of cancel are checked: the whole connection's, and that of this stream alone.
bool cancelled(const StreamEntry& stream) {
    return stream.connection->cancel.is_set() || stream.cancel.is_set();
}

} // namespace

// What must be touched and destroyed on the I/O loop only.
struct Connection::Resources {
    EventLoop* loop = nullptr;
    UdpSocket socket;
    std::unique_ptr<engine::QuicLink> link;
    // Declared last and therefore destroyed first, before the link and the socket.
    ScopedTimer timer;
};

// Problems found while setting up are returned directly and never reach on_handshake. The
// handshake's own outcome goes to the handler, which can run before dial returns if the first
// flush already fails.
std::variant<std::shared_ptr<Connection>, HandshakeFailure>
Connection::dial(EventLoop& loop, std::shared_ptr<const engine::ClientTls> tls,
                 const std::string& server_name, const engine::SocketAddress& remote,
                 const TestOptions& options, HandshakeHandler on_handshake) {
    // The local socket takes the address family of the remote, so an IPv6 target gets an IPv6
    // socket. A failure to bind is reported as not fatal, unlike a link that cannot be created
    // below.
    auto bound = UdpSocket::bind_any(remote.get()->sa_family, options->segmentation_offload);
    if (auto* error = std::get_if<std::string>(&bound)) {
        return HandshakeFailure{false, *error};
    }
    auto socket = std::get<UdpSocket>(std::move(bound));
    socket.report_errors();
    engine::TransportSettings settings{scaled(idle_timeout, options->time_scale),
                                       scaled(keep_alive, options->time_scale),
                                       options->peer_unidirectional_streams, options->pacing};
    auto created = engine::QuicLink::create_client(std::move(tls), server_name, socket.local(),
                                                   remote, settings);
    if (auto* error = std::get_if<std::string>(&created)) {
        return HandshakeFailure{true, *error};
    }
    auto connection = std::make_shared<Connection>(
        loop, std::move(socket), std::get<std::unique_ptr<engine::QuicLink>>(std::move(created)),
        options->time_scale, std::move(on_handshake));
    // Separate from the constructor because start takes weak and shared references to the object,
    // and these work only once a shared_ptr owns it.
    connection->start();
    return connection;
}

Connection::Connection(EventLoop& loop, UdpSocket socket, std::unique_ptr<engine::QuicLink> link,
                       double time_scale, HandshakeHandler on_handshake)
    : loop_(loop), time_scale_(time_scale), resources_(std::make_unique<Resources>()),
      on_handshake_(std::move(on_handshake)) {
    resources_->loop = &loop;
    resources_->socket = std::move(socket);
    resources_->link = std::move(link);
}

Connection::~Connection() {
    if (resources_ && !loop_.on_loop_thread()) {
        // The last handle went on a caller's thread: let the loop tear it down.
        // Nothing is left behind here: the loop holds the only references, so
        // sockets, timers and the ngtcp2 connection all go on its thread.
        loop_.post([resources = std::shared_ptr<Resources>(std::move(resources_)),
                    streams = std::make_shared<decltype(streams_)>(std::move(streams_))] {
            // Without a link the socket is no longer watched, since end() unwatches it before
            // dropping the link.
            if (resources->link) {
                resources->loop->unwatch(resources->socket.fd());
            }
        });
        return;
    }
    if (resources_ && resources_->link) {
        loop_.unwatch(resources_->socket.fd());
    }
}

// The queued work holds a strong reference, so the connection lives until that work has run.
// Timers and watches hold weak ones, so they do not keep it alive by themselves.
void Connection::run_on_loop(std::function<void(Connection&)> work) {
    loop_.post([self = shared_from_this(), work = std::move(work)] { work(*self); });
}

void Connection::post_close(std::uint64_t code, std::string reason) {
    run_on_loop([code, reason = std::move(reason)](Connection& c) { c.close(code, reason); });
}

void Connection::post_shut_down_stream(std::shared_ptr<StreamEntry> stream) {
    run_on_loop([stream = std::move(stream)](Connection& c) { c.shut_down_stream(stream); });
}

// An operation that never gets to run still reports, because destroying it destroys its
// CallbackGuard.
void Connection::post(std::shared_ptr<OpenOperation> op) {
    run_on_loop([op = std::move(op)](Connection& c) { c.start_open(op); });
}
void Connection::post(std::shared_ptr<ReadOperation> op) {
    run_on_loop([op = std::move(op)](Connection& c) { c.start_read(op); });
}
void Connection::post(std::shared_ptr<WriteOperation> op) {
    run_on_loop([op = std::move(op)](Connection& c) { c.start_write(op); });
}
void Connection::post(std::shared_ptr<FinishOperation> op) {
    run_on_loop([op = std::move(op)](Connection& c) { c.start_finish(op); });
}
void Connection::post(std::shared_ptr<DatagramReceiveOperation> op) {
    run_on_loop([op = std::move(op)](Connection& c) { c.start_receive(op); });
}
void Connection::post(std::shared_ptr<DatagramSendOperation> op) {
    run_on_loop([op = std::move(op)](Connection& c) { c.send_datagram(op); });
}

void Connection::start() {
    std::weak_ptr<Connection> weak = weak_from_this();
    loop_.watch_readable(resources_->socket.fd(), [weak] {
        if (auto self = weak.lock()) {
            self->on_readable();
        }
    });
    // The first flush has no stream to serve yet: it sends the client's opening handshake packet
    // and arms the expiry timer.
    flush();
}

void Connection::watch(std::shared_ptr<ConnectionEntry> entry, EndHandler on_end) {
    entry_ = std::move(entry);
    on_end_ = std::move(on_end);
    std::weak_ptr<Connection> weak = weak_from_this();
    // The waiter runs on the signalling thread, so it touches nothing of the connection and only
    // posts to the loop. The loop is captured by itself because the connection may be gone by
    // then.
    cancel_subscription_ = entry_->cancel.subscribe([weak, &loop = loop_] {
        loop.post([weak] {
            if (auto self = weak.lock()) {
                self->cancel_all();
            }
        });
    });
    // The connection may have ended before anyone watched it, and end() then found no handler to
    // call. The end is reported here instead.
    if (ended_ && on_end_) {
        auto handler = std::exchange(on_end_, nullptr);
        handler();
    }
}

void Connection::on_readable() {
    // Handlers called below may drop the last outside reference, and this one keeps the object
    // valid until the function returns.
    auto keep_alive_while_running = shared_from_this();
    if (!resources_ || !resources_->link) {
        return;
    }
    std::array<std::uint8_t, 65'536> buffer;
    std::vector<engine::LinkEvent> events;
    // The number of receives per wake-up is bounded, so one busy peer does not hold up everything
    // else on this loop.
    for (int i = 0; i < 256; ++i) {
        engine::SocketAddress from;
        auto received = resources_->socket.receive(buffer, from);
        if (received.size < 0) {
            // A wake-up without bytes is the error queue's (the kernel keeps signalling it
            // until it is emptied). Once established, a closed port at the peer ends the
            // connection at once instead of after the idle timeout; during the handshake it
            // is only remembered, since a server may still come up before the deadline.
            if ((received.error_pending || i == 0) &&
                resources_->socket.take_port_unreachable(resources_->link->remote())) {
                if (established_) {
                    end(engine::LinkEnd{engine::EndKind::reset, "peer unreachable"});
                    return;
                }
                if (auto handler = std::exchange(on_port_refused_, nullptr)) {
                    handler();
                }
            }
            break;
        }
        const auto size = static_cast<std::size_t>(received.size);
        // At least 1, so the loop below always advances. With 3,000 bytes received in segments of
        // 1,200, the pieces are 1,200, 1,200 and 600.
        const std::size_t segment = std::max<std::size_t>(received.segment, 1);
        // A coalesced receive holds several datagrams of one size; each is one packet.
        std::size_t at = 0;
        do {
            const std::size_t piece = std::min(segment, size - at);
            auto failure =
                resources_->link->read_packet(std::span(buffer.data() + at, piece), from, events);
            at += piece;
            // Events come before the failure check, so data that arrived ahead of an error still
            // reaches its reader.
            handle_events(events);
            events.clear();
            if (failure) {
                end(*failure);
                return;
            }
            // An event's handler may have closed the connection, which drops the link; the
            // remaining pieces then have nowhere to go.
            if (!resources_ || !resources_->link) {
                return;
            }
        } while (at < size);
    }
    // After the results this batch delivered: a reader hears of its bytes before the
    // acknowledgements and the next packets are built.
    flush_soon();
}

void Connection::on_timer() {
    auto keep_alive_while_running = shared_from_this();
    if (!resources_ || !resources_->link) {
        return;
    }
    std::vector<engine::LinkEvent> events;
    // Handles whatever deadline came due in the QUIC layer. It can yield events and a failure
    // together, and the events go first as in on_readable.
    auto failure = resources_->link->handle_expiry(events);
    handle_events(events);
    if (failure) {
        end(*failure);
        return;
    }
    // Sends what the expiry made due and, through arm_timer, sets the next deadline. The timer
    // that just fired does not repeat.
    flush();
}

void Connection::arm_timer() {
    if (!resources_ || !resources_->link) {
        return;
    }
    auto at = resources_->link->expiry();
    resources_->timer.cancel();
    // The maximum time point stands for no deadline, so no timer is set.
    if (at == Clock::time_point::max()) {
        return;
    }
    std::weak_ptr<Connection> weak = weak_from_this();
    resources_->timer = ScopedTimer(loop_, at, [weak] {
        if (auto self = weak.lock()) {
            self->on_timer();
        }
    });
}

void Connection::handle_events(std::vector<engine::LinkEvent>& events) {
    using Type = engine::LinkEvent::Type;
    for (auto& event : events) {
        // Looked up anew for each event, because handling an earlier one may have erased the
        // stream.
        auto found = streams_.find(event.stream);
        StreamState* state = found == streams_.end() ? nullptr : found->second.get();
        switch (event.type) {
        case Type::handshake_completed:
            on_handshake_completed();
            break;
        case Type::stream_data:
            if (state == nullptr || state->released) {
                if (resources_ && resources_->link) {
                    // Nobody will read these bytes, so their flow-control credit is returned at
                    // once. Otherwise each discarded byte would shrink for good the connection
                    // window that all streams share.
                    resources_->link->extend_credit(event.stream, event.bytes.size());
                }
                break;
            }
            state->received.push(std::move(event.bytes));
            if (event.fin) {
                state->received.mark_finished();
            }
            serve_read(*state);
            break;
        case Type::stream_reset:
            if (state != nullptr) {
                // serve_read tests the reset before the buffer, so a reset overtakes bytes that
                // arrived earlier and were not yet read.
                state->reset_code = event.value;
                serve_read(*state);
            }
            break;
        case Type::acked:
            if (state != nullptr) {
                on_acked(*state, event.value, event.fin);
            }
            break;
        case Type::stream_closed:
            if (state != nullptr && state->released) {
                // A released state was kept only until this event, which says the QUIC layer no
                // longer refers to its bytes.
                streams_.erase(found);
                break;
            }
            if (state != nullptr) {
                // A close with a code that is not the peer's own reset is its stop.
                if (event.has_code && (state->peer_stopped || !state->reset_code)) {
                    state->stop_code = event.value;
                }
                state->closed_in_quic = true;
                state->stop_wait_over = true; // no code can come later
                // From here nerim_quic_set_priority answers NERIM_QUIC_UNKNOWN for this stream.
                state->flags->send_open.store(false);
                state->sending.discard();
                serve_read(*state);
                serve_write(*state);
                if (state->releasing) {
                    finish_release(event.stream);
                }
            }
            break;
        case Type::stream_credit:
            if (state != nullptr) {
                state->blocked = false;
            }
            break;
        case Type::streams_credit:
            // The peer allows more streams, so opens that try_opens left waiting are tried again.
            try_opens();
            break;
        case Type::datagram:
            received_datagram_bytes_ += event.bytes.size();
            received_datagrams_.push_back(std::move(event.bytes));
            // Drops the oldest datagrams and always keeps the newest. With 262,000 bytes held,
            // another 1,200 make 263,200, which is over 262,144, so the front one goes.
            while (received_datagram_bytes_ > datagram_buffer && received_datagrams_.size() > 1) {
                received_datagram_bytes_ -= received_datagrams_.front().size();
                received_datagrams_.pop_front();
            }
            serve_receive();
            break;
        }
    }
}

void Connection::on_handshake_completed() {
    // Taking the handler out makes it report once at most. After close() it is already empty and a
    // late completion is ignored.
    auto handler = std::exchange(on_handshake_, nullptr);
    if (!handler) {
        return;
    }
    auto& link = *resources_->link;
    if (auto mismatch = link.alpn_mismatch()) {
        // A refused handshake is only reported here. The link stays up until whoever dialled
        // closes the connection, and since the handler is spent, that close reports no second
        // failure.
        handler(HandshakeFailure{true, *mismatch}, {});
        return;
    }
    std::vector<std::uint8_t> leaf;
    switch (link.peer_identity(leaf)) {
    case engine::PeerIdentity::none:
        handler(HandshakeFailure{true, "missing peer certificate"}, {});
        return;
    case engine::PeerIdentity::not_a_certificate:
        handler(HandshakeFailure{true, "unexpected peer identity"}, {});
        return;
    case engine::PeerIdentity::empty_chain:
        handler(HandshakeFailure{true, "empty peer certificate chain"}, {});
        return;
    case engine::PeerIdentity::certificate:
        break;
    }
    // From now on queued datagrams may be sent, and a port-unreachable error ends the connection
    // instead of only being noted.
    established_ = true;
    on_port_refused_ = nullptr;
    max_datagram_size_.store(link.max_datagram_payload());
    handler(std::nullopt, std::move(leaf));
}

void Connection::end(const engine::LinkEnd& how) {
    if (ended_) {
        return;
    }
    // Set before anything is served, since the serve functions below read it to choose their
    // answer, and a nested call to end() must return at once.
    ended_ = how;
    max_datagram_size_.store(0);
    // A transport error is the one kind announced to the peer from here. A local close has already
    // sent its own packet in close().
    if (resources_ && resources_->link && how.kind == engine::EndKind::transport_error) {
        std::array<std::uint8_t, 1500> packet;
        auto size = resources_->link->write_error_close(packet);
        if (size > 0) {
            resources_->socket.send_to(std::span(packet.data(), size), resources_->link->remote());
        }
    }
    if (resources_ && resources_->link) {
        loop_.unwatch(resources_->socket.fd());
        resources_->timer.cancel();
        // Dropped before the waiting operations are answered, so the serve functions see that no
        // link is left and skip returning credit.
        resources_->link.reset();
    }
    // Operations in flight learn of the end with the end's own text.
    for (auto& op : std::exchange(waiting_opens_, {})) {
        end_open(*op, OpenEnd::failed, how.text);
    }
    // Bytes received before the end are still handed to a waiting read; serve_read reports the
    // loss only once the buffer is empty.
    for (auto& [id, state] : streams_) {
        serve_read(*state);
        serve_write(*state);
    }
    serve_receive();
    if (auto handler = std::exchange(on_handshake_, nullptr)) {
        // A reset or a timeout is passed on as not fatal, and other kinds of end as fatal.
        bool fatal = how.kind != engine::EndKind::reset && how.kind != engine::EndKind::timed_out;
        handler(HandshakeFailure{fatal, how.text}, {});
    }
    if (auto handler = std::exchange(on_end_, nullptr)) {
        handler();
    }
}

void Connection::close(std::uint64_t code, const std::string& reason) {
    // The close packet has to be written before end(), which destroys the link. It is sent once
    // and nothing waits for an answer.
    if (resources_ && resources_->link && !ended_) {
        std::array<std::uint8_t, 1500> packet;
        auto size = resources_->link->write_close(packet, code, reason);
        if (size > 0) {
            resources_->socket.send_to(std::span(packet.data(), size), resources_->link->remote());
        }
    }
    // Whoever closes knows: neither the dialler nor the end watch hears of it.
    on_end_ = nullptr;
    on_handshake_ = nullptr;
    end(engine::LinkEnd{engine::EndKind::closed_locally, "closed"});
}

// Runs after the connection's cancel was signalled. The serve functions notice the signal
// themselves and answer their operations; the QUIC connection is not closed here.
void Connection::cancel_all() {
    // The list is moved out first, so the loop does not depend on a member that could change while
    // opens are being ended.
    for (auto& op : std::exchange(waiting_opens_, {})) {
        end_open(*op, OpenEnd::cancelled, "stream open cancelled");
    }
    for (auto& [id, state] : streams_) {
        serve_read(*state);
        serve_write(*state);
    }
    serve_receive();
}

// ---- opening streams

void Connection::start_open(const std::shared_ptr<OpenOperation>& op) {
    if (op->entry->cancel.is_set() || op->pending->cancel.is_set()) {
        end_open(*op, OpenEnd::cancelled, "stream open cancelled");
        return;
    }
    if (ended_ || !resources_->link) {
        end_open(*op, OpenEnd::failed, ended_ ? ended_->text : "closed");
        return;
    }
    std::weak_ptr<Connection> weak = weak_from_this();
    // Weak on purpose: the operation owns the pending entry, whose signal stores this waiter, and
    // a strong reference would close a cycle that is never freed.
    std::weak_ptr<OpenOperation> weak_op = op;
    // A cancel of this open wakes the loop, which drops it from the waiting list.
    op->cancel_watch = op->pending->cancel.subscribe([weak, weak_op, &loop = loop_] {
        loop.post([weak, weak_op] {
            auto self = weak.lock();
            auto open = weak_op.lock();
            if (!self || !open) {
                return;
            }
            auto& queue = self->waiting_opens_;
            auto found = std::find(queue.begin(), queue.end(), open);
            // Not in the list means the open has already got its stream or ended, and has been
            // answered there.
            if (found == queue.end()) {
                return;
            }
            queue.erase(found);
            end_open(*open, OpenEnd::cancelled, "stream open cancelled");
        });
    });
    // Queued even if a stream could be opened at once, so opens are served in the order they
    // arrived. A cancel that came after the check above is not lost, since subscribing to a set
    // signal wakes the waiter immediately.
    waiting_opens_.push_back(op);
    try_opens();
}

void Connection::try_opens() {
    while (!waiting_opens_.empty() && resources_ && resources_->link) {
        auto [status, stream_id] = resources_->link->open_bidi_stream();
        // The peer's stream limit is reached. The opens stay queued in order until a
        // streams_credit event calls this again.
        if (status == engine::OpenStatus::blocked) {
            return;
        }
        auto op = waiting_opens_.front();
        waiting_opens_.pop_front();
        if (status == engine::OpenStatus::failed) {
            end_open(*op, OpenEnd::failed, "closed");
            continue;
        }
        register_stream(op, stream_id);
    }
}

void Connection::register_stream(const std::shared_ptr<OpenOperation>& op, std::int64_t stream_id) {
    auto stream = std::make_shared<StreamEntry>(op->entry, shared_from_this(), stream_id,
                                                std::move(op->slot));
    auto state = std::make_unique<StreamState>();
    // The registry's entry and the loop's state share one flags object. This is how a priority set
    // on another thread reaches pick_stream, and how send_open reaches that thread.
    state->flags = stream->flags;
    streams_[stream_id] = std::move(state);
    std::uint64_t id = next_id();
    bool registered = false;
    {
        auto& reg = registry();
        std::lock_guard lock(reg.mutex);
        reg.pending_opens.erase(op->pending_id);
        auto found = reg.connections.find(op->entry->id);
        // The pending entry is removed and the stream published under one lock, and only if the
        // connection is still registered and open. A stream opened during a close never becomes
        // visible and is closed below instead.
        if (found != reg.connections.end() && !op->entry->closed.load()) {
            reg.streams.emplace(id, stream);
            registered = true;
        }
    }
    auto guard = take_back(*op, nullptr);
    if (registered) {
        deliver(std::move(guard), NERIM_QUIC_OK, id);
    } else {
        close_stream(stream);
        deliver_text(std::move(guard), NERIM_QUIC_UNKNOWN, "connection closed");
    }
}

// ---- reading

void Connection::start_read(const std::shared_ptr<ReadOperation>& op) {
    auto found = streams_.find(op->stream->quic_stream_id);
    if (cancelled(*op->stream) || found == streams_.end()) {
        deliver_text(take_back(*op, &op->stream->read_busy), NERIM_QUIC_UNKNOWN,
                     "stream cancelled");
        return;
    }
    // The read_busy flag admits one read at a time, so this does not replace a read that is still
    // waiting.
    found->second->read = op;
    serve_read(*found->second);
}

void Connection::serve_read(StreamState& state) {
    auto op = state.read;
    if (!op) {
        return;
    }
    // Clears the parked read before delivering, so a later serve_read finds nothing to answer. The
    // local copy of the pointer keeps the operation alive until the result is handed over.
    auto finish = [&](std::int32_t code, std::uint64_t value, std::vector<std::uint8_t> data) {
        state.read.reset();
        deliver(take_back(*op, &op->stream->read_busy), code, value, std::move(data));
    };
    auto text = [](std::string_view t) { return std::vector<std::uint8_t>(t.begin(), t.end()); };
    // The order of the checks from here decides the answer: cancel, reset, buffered bytes, end of
    // stream, and last a lost connection. If none applies, the read stays parked for a later
    // event.
    if (cancelled(*op->stream)) {
        finish(NERIM_QUIC_UNKNOWN, 0, text("stream cancelled"));
        return;
    }
    if (state.reset_code) {
        finish(NERIM_QUIC_FAILED, 0,
               text("stream reset by peer: error " + std::to_string(*state.reset_code)));
        return;
    }
    if (state.received.size() > 0) {
        std::vector<std::uint8_t> bytes = state.received.take(op->max_size);
        if (resources_ && resources_->link) {
            // Credit goes back only when a reader takes the bytes, so a slow reader holds the peer
            // back and the buffer cannot grow past the window. The flush then carries the larger
            // window to the peer.
            resources_->link->extend_credit(op->stream->quic_stream_id, bytes.size());
            flush_soon();
        }
        std::uint64_t count = bytes.size();
        finish(NERIM_QUIC_OK, count, std::move(bytes));
        return;
    }
    if (state.received.finished()) {
        finish(NERIM_QUIC_END_OF_STREAM, 0, {});
        return;
    }
    if (ended_ || state.closed_in_quic) {
        finish(NERIM_QUIC_FAILED, 0, text(ended_ ? "connection lost" : "closed stream"));
    }
}

// ---- writing and finishing

std::uint64_t Connection::unacked_total() const {
    std::uint64_t total = 0;
    for (const auto& [id, state] : streams_) {
        // States kept for released streams are counted too, for as long as they hold
        // unacknowledged bytes.
        total += state->sending.unacknowledged();
    }
    return total;
}

void Connection::start_write(const std::shared_ptr<WriteOperation>& op) {
    auto found = streams_.find(op->stream->quic_stream_id);
    if (cancelled(*op->stream) || found == streams_.end()) {
        deliver_text(take_back(*op, &op->stream->write_busy), NERIM_QUIC_UNKNOWN,
                     "stream cancelled");
        return;
    }
    const std::int64_t stream_id = found->first;
    found->second->write = op;
    // The bytes are buffered now and reported after the flush has had its chance to send them. The
    // flush may already report the write itself; the call at the end covers the case where it did
    // not.
    serve_write(*found->second, WriteReport::after_flush);
    flush();
    // Looked up again because events handled inside flush can erase the stream.
    found = streams_.find(stream_id);
    if (found != streams_.end()) {
        serve_write(*found->second);
    }
}

void Connection::serve_write(StreamState& state, WriteReport report) {
    auto op = state.write;
    if (!op) {
        return;
    }
    // Clears the buffered length with the write. A length left behind would make the next write
    // report success without its bytes ever being queued.
    auto fail = [&](std::int32_t code, std::string_view text) {
        state.write.reset();
        state.write_buffered.reset();
        deliver_text(take_back(*op, &op->stream->write_busy), code, text);
    };
    if (cancelled(*op->stream)) {
        fail(NERIM_QUIC_UNKNOWN, "stream cancelled");
        return;
    }
    if (ended_) {
        fail(NERIM_QUIC_FAILED, "connection lost");
        return;
    }
    if (state.stop_code) {
        fail(NERIM_QUIC_FAILED,
             "sending stopped by peer: error " + std::to_string(*state.stop_code));
        return;
    }
    if (state.peer_stopped) {
        // Set by the stop timer or by the stream's close, whichever comes first. Until then the
        // writer waits, so that it can be told the peer's code.
        if (state.stop_wait_over) {
            fail(NERIM_QUIC_FAILED, "sending stopped by peer");
        }
        return; // the stream's close may still bring the code
    }
    if (state.fin_requested || state.reset_locally || state.closed_in_quic) {
        fail(NERIM_QUIC_FAILED, "closed stream");
        return;
    }
    // The bytes were appended by an earlier pass that put off its report. This pass only reports
    // and must not append them again.
    if (state.write_buffered) {
        std::uint64_t length = *state.write_buffered;
        state.write.reset();
        state.write_buffered.reset();
        deliver(take_back(*op, &op->stream->write_busy), NERIM_QUIC_OK, length);
        return;
    }
    // Read before the bytes are moved away below, since it is also the value reported.
    std::uint64_t length = op->bytes.size();
    if (length > 0) {
        // A stream may keep a megabyte not yet handed to the QUIC layer; what
        // waits for acknowledgement counts against the connection's window only,
        // so a lost packet does not stall a stream's backlog (and its priority).
        if (state.sending.unsent() >= stream_send_buffer ||
            unacked_total() >= connection_send_window) {
            return; // waits for acknowledgements to make room
        }
        state.sending.append(std::move(op->bytes));
    }
    if (report == WriteReport::after_flush) {
        // Marks the bytes as queued, so the next serve_write answers with this length.
        state.write_buffered = length;
        return;
    }
    state.write.reset();
    deliver(take_back(*op, &op->stream->write_busy), NERIM_QUIC_OK, length);
}

void Connection::start_finish(const std::shared_ptr<FinishOperation>& op) {
    auto found = streams_.find(op->stream->quic_stream_id);
    auto guard_of = [&] { return take_back(*op, &op->stream->write_busy); };
    if (cancelled(*op->stream) || found == streams_.end()) {
        deliver_text(guard_of(), NERIM_QUIC_UNKNOWN, "stream cancelled");
        return;
    }
    auto& state = *found->second;
    // Finishing a stream that the peer has stopped counts as success even after the stream closed,
    // since no more bytes were wanted. Without a stop, a closed stream refuses the finish.
    bool stopped = state.peer_stopped || state.stop_code.has_value();
    if (ended_ || state.fin_requested || state.reset_locally ||
        (state.closed_in_quic && !stopped)) {
        deliver_text(guard_of(), NERIM_QUIC_FAILED, "closed stream");
        return;
    }
    state.fin_requested = true;
    // Reported before the end reaches the peer. A release that follows at once is covered by the
    // waiting time in shut_down_stream.
    deliver(guard_of(), NERIM_QUIC_OK, 0);
    flush();
}

void Connection::on_acked(StreamState& state, std::uint64_t end, bool fin) {
    state.sending.acknowledge(end);
    // An end sent together with data counts as acknowledged once none of that data is outstanding.
    // An end sent alone has no bytes to go by and needs the event's own fin mark.
    if (state.fin_sent && (fin || (state.fin_with_data && state.sending.unacknowledged() == 0))) {
        state.fin_acked = true;
    }
    // Other streams are served as well, because the room an acknowledgement frees is in the window
    // that they all share.
    for (auto& [id, other] : streams_) {
        if (other->write) {
            serve_write(*other);
        }
    }
    if (state.releasing && !state.delivery_pending()) {
        for (auto& [id, candidate] : streams_) {
            if (candidate.get() == &state) {
                // This may erase the very state the function was given, so the loop stops here and
                // nothing touches it afterwards.
                finish_release(id);
                break;
            }
        }
    }
}

void Connection::on_peer_stop(std::int64_t stream_id, StreamState& state) {
    state.peer_stopped = true;
    std::weak_ptr<Connection> weak = weak_from_this();
    state.stop_timer =
        ScopedTimer(loop_, Clock::now() + scaled(stop_code_wait, time_scale_), [weak, stream_id] {
            auto self = weak.lock();
            if (!self) {
                return;
            }
            // Found again by id when the timer fires, since the stream may have been erased in the
            // meantime.
            auto found = self->streams_.find(stream_id);
            if (found != self->streams_.end()) {
                found->second->stop_wait_over = true;
                self->serve_write(*found->second);
            }
        });
    serve_write(state);
}

// ---- releasing

void Connection::shut_down_stream(const std::shared_ptr<StreamEntry>& stream) {
    auto found = streams_.find(stream->quic_stream_id);
    if (found == streams_.end()) {
        return;
    }
    auto& state = *found->second;
    serve_read(state);
    serve_write(state);
    stream->send_lock.store(true);
    // Waiting makes sense only while the peer can still acknowledge. After an end, a reset, a
    // close or a stop, the stream is released at once.
    if (!ended_ && !state.reset_locally && !state.closed_in_quic && !state.peer_stopped &&
        state.delivery_pending()) {
        // Give the bytes already written, and the finish, a bounded time to be
        // acknowledged, so a release right after the last write or the finish loses nothing.
        state.releasing = true;
        std::weak_ptr<Connection> weak = weak_from_this();
        auto id = stream->quic_stream_id;
        state.release_timer =
            ScopedTimer(loop_, Clock::now() + scaled(release_wait, time_scale_), [weak, id] {
                if (auto self = weak.lock()) {
                    self->finish_release(id);
                }
            });
        // Gets the remaining bytes moving. on_acked ends the wait early when all is acknowledged,
        // and the timer ends it otherwise.
        flush();
        return;
    }
    finish_release(stream->quic_stream_id);
}

void Connection::finish_release(std::int64_t stream_id) {
    // Release can be reached from an acknowledgement, a close event or the timer, so a stream that
    // is already gone is simply left alone.
    auto found = streams_.find(stream_id);
    if (found == streams_.end()) {
        return;
    }
    if (resources_ && resources_->link && !ended_) {
        resources_->link->shutdown_stream_write(stream_id, 0);
        resources_->link->shutdown_stream_read(stream_id, 0);
    }
    auto& state = *found->second;
    state.flags->send_open.store(false);
    state.releasing = false;
    state.release_timer.cancel();
    // No close event is coming in these cases, so the state is erased now instead of being kept
    // for one.
    if (state.closed_in_quic || ended_ || !resources_ || !resources_->link) {
        streams_.erase(found);
        return;
    }
    // ngtcp2 may refer to the written bytes until it has closed the stream, so
    // the state stays, inert, until its close event.
    state.released = true;
    state.received.clear();
    if (resources_ && resources_->link && !ended_) {
        flush_soon();
    }
}

// ---- datagrams

void Connection::start_receive(const std::shared_ptr<DatagramReceiveOperation>& op) {
    // A single slot is enough because the caller's datagram_busy flag was set before this was
    // posted.
    datagram_receive_ = op;
    serve_receive();
}

void Connection::serve_receive() {
    auto op = datagram_receive_;
    if (!op) {
        return;
    }
    auto done = [&](std::int32_t code, std::uint64_t value, std::vector<std::uint8_t> data) {
        datagram_receive_.reset();
        deliver(take_back(*op, &op->entry->datagram_busy), code, value, std::move(data));
    };
    if (op->entry->cancel.is_set()) {
        std::string_view text = "connection cancelled";
        done(NERIM_QUIC_UNKNOWN, 0, {text.begin(), text.end()});
        return;
    }
    // Tested before the end of the connection, so datagrams that arrived in time can still be read
    // afterwards, one per call.
    if (!received_datagrams_.empty()) {
        auto datagram = std::move(received_datagrams_.front());
        received_datagrams_.pop_front();
        received_datagram_bytes_ -= datagram.size();
        std::uint64_t length = datagram.size();
        done(NERIM_QUIC_OK, length, std::move(datagram));
        return;
    }
    if (ended_) {
        done(NERIM_QUIC_FAILED, 0, {ended_->text.begin(), ended_->text.end()});
    }
}

void Connection::send_datagram(const std::shared_ptr<DatagramSendOperation>& op) {
    // The permit goes back before any check, because each path below answers at once and leaves
    // nothing parked.
    auto guard = take_back(*op, nullptr);
    if (op->entry->cancel.is_set()) {
        deliver_text(std::move(guard), NERIM_QUIC_UNKNOWN, "connection cancelled");
        return;
    }
    if (ended_ || !resources_->link) {
        deliver_text(std::move(guard), NERIM_QUIC_FAILED, "connection lost");
        return;
    }
    if (!resources_->link->peer_supports_datagrams()) {
        deliver_text(std::move(guard), NERIM_QUIC_FAILED, "datagrams not supported by peer");
        return;
    }
    // Asked anew for each send and cached for nerim_quic_max_datagram_size, since the payload
    // limit can change while the connection runs.
    std::size_t limit = resources_->link->max_datagram_payload();
    max_datagram_size_.store(limit);
    if (op->bytes.size() > limit) {
        deliver_text(std::move(guard), NERIM_QUIC_FAILED, "datagram too large");
        return;
    }
    std::uint64_t length = op->bytes.size();
    queued_datagram_bytes_ += op->bytes.size();
    queued_datagrams_.push_back(std::move(op->bytes));
    // The oldest queued datagrams make way for new ones. Their senders have already been told
    // NERIM_QUIC_OK, so that answer means queued, not sent.
    while (queued_datagram_bytes_ > datagram_buffer && queued_datagrams_.size() > 1) {
        queued_datagram_bytes_ -= queued_datagrams_.front().size();
        queued_datagrams_.pop_front();
    }
    deliver(std::move(guard), NERIM_QUIC_OK, length);
    flush();
}

// ---- sending packets

StreamState* Connection::pick_stream() {
    StreamState* best = nullptr;
    for (auto& [id, state] : streams_) {
        if (!state->has_sendable()) {
            continue;
        }
        if (best == nullptr) {
            best = state.get();
            continue;
        }
        int priority = state->flags->priority.load();
        int best_priority = best->flags->priority.load();
        // A higher priority always wins, and a lower one sends only when nothing above it can.
        // Equals take turns by the smallest serve number: of two streams at priority 10 served at
        // 4 and 7, the first goes next, even if one at -10 was never served.
        if (priority > best_priority ||
            (priority == best_priority && state->served < best->served)) {
            best = state.get();
        }
    }
    return best;
}

void Connection::flush_soon() {
    // Several requests before the loop gets round to it share one flush.
    if (flush_posted_) {
        return;
    }
    flush_posted_ = true;
    loop_.post([weak = weak_from_this()] {
        if (auto self = weak.lock()) {
            // Cleared before flushing, because flush may ask for another round itself and would
            // otherwise be turned away.
            self->flush_posted_ = false;
            self->flush();
        }
    });
}

void Connection::flush() {
    auto keep_alive_while_running = shared_from_this();
    if (!resources_ || !resources_->link || ended_) {
        return;
    }
    auto& link = *resources_->link;
    // Packets are built into one batch buffer and leave in one system call.
    const std::size_t packet_size = link.max_packet_size();
    batch_.resize(packet_size * packets_per_flush);
    std::vector<std::span<const std::uint8_t>> ready;
    std::span<std::uint8_t> packet(batch_.data(), packet_size);
    std::vector<engine::LinkEvent> events;
    std::size_t sent_packets = 0;
    // At least one packet, so a very small quantum cannot stop the connection from sending.
    std::size_t quantum = std::max<std::size_t>(link.send_quantum(), packet_size);
    std::size_t sent_bytes = 0;
    bool answer_awaited = false; // stream bytes went to a peer that may still answer on them
    for (auto& [id, state] : streams_) {
        state->blocked = false; // retried once per flush; ngtcp2 tells again if still blocked
    }
    // Stops at the packet count, the quantum or a number of steps. The last covers steps that
    // yield no packet, such as streams that turn out to be blocked.
    for (int step = 0; step < 4096 && sent_packets < packets_per_flush && sent_bytes < quantum;
         ++step) {
        engine::WriteOutcome outcome;
        if (!queued_datagrams_.empty() && established_) {
            auto& datagram = queued_datagrams_.front();
            outcome = link.write_datagram(packet, datagram, true, events);
            // Removed once the link took it or can never send it. In other cases it stays in front
            // for a later step or flush.
            if (outcome.accepted >= 0 || outcome.status == engine::WriteStatus::stream_shut) {
                queued_datagram_bytes_ -= datagram.size();
                queued_datagrams_.pop_front();
            }
        } else {
            StreamState* state = pick_stream();
            // With no stream to serve, -1 still lets the link write what it has of its own, such
            // as handshake data and acknowledgements.
            std::int64_t stream_id = -1;
            std::span<const std::uint8_t> data;
            bool fin = false;
            if (state != nullptr) {
                for (auto& [id, candidate] : streams_) {
                    if (candidate.get() == state) {
                        stream_id = id;
                    }
                }
                data = state->sending.next_unsent();
                // The end may go only with the last unsent bytes. With 5,000 unsent and a piece of
                // 3,000 offered, fin stays false until the remaining 2,000 are offered.
                fin = state->fin_requested && data.size() == state->sending.unsent();
                state->served = ++serve_sequence_;
            }
            outcome = link.write_stream(packet, stream_id, data, fin, stream_id >= 0, events);
            if (state != nullptr) {
                const bool fin_was_sent = state->fin_sent;
                if (outcome.accepted >= 0) {
                    state->sending.mark_sent(static_cast<std::uint64_t>(outcome.accepted));
                    // If the packet took only part of the data, the end was not sent with it and
                    // is offered again with the rest.
                    if (fin && static_cast<std::size_t>(outcome.accepted) == data.size()) {
                        state->fin_sent = true;
                        state->fin_with_data = !data.empty();
                    }
                }
                if ((outcome.accepted > 0 || state->fin_sent != fin_was_sent) &&
                    !state->received.finished() && !state->reset_code) {
                    answer_awaited = true;
                }
                // Nothing was taken although the packet has room, so trying this stream again
                // would spin. It is set aside until credit arrives or the next flush.
                bool no_progress = outcome.status == engine::WriteStatus::write_more &&
                                   outcome.accepted <= 0 && !(fin && data.empty());
                if (outcome.status == engine::WriteStatus::stream_blocked || no_progress) {
                    state->blocked = true;
                } else if (outcome.status == engine::WriteStatus::stream_shut) {
                    // Only a peer's stop shuts a send half that is still ours.
                    on_peer_stop(stream_id, *state);
                }
            }
        }
        if (outcome.status == engine::WriteStatus::fatal) {
            // Packets finished before the failure are still valid and leave first.
            if (!ready.empty()) {
                resources_->socket.send_all(ready, link.remote());
            }
            handle_events(events);
            end(*outcome.end);
            // end() has destroyed the link, so the reference held here must not be used again.
            return;
        }
        if (outcome.status != engine::WriteStatus::packet) {
            continue; // the packet has room left, or this stream cannot send now
        }
        if (outcome.packet_size == 0) {
            break; // nothing more may be sent now; the next expiry resumes
        }
        ready.emplace_back(packet.data(), outcome.packet_size);
        ++sent_packets;
        sent_bytes += outcome.packet_size;
        // After the last packet there is no further slot in the batch, so the span is not moved
        // past its end.
        if (sent_packets < packets_per_flush) {
            packet = std::span(batch_.data() + sent_packets * packet_size, packet_size);
        }
    }
    if (!ready.empty()) {
        resources_->socket.send_all(ready, link.remote());
        if (answer_awaited) {
            loop_.stay_awake(std::chrono::duration_cast<std::chrono::microseconds>(
                scaled(answer_window, time_scale_)));
        }
    }
    link.update_tx_time();
    // Events gathered while building packets are handled only now. Their handlers can erase
    // streams or drop the link, both of which the loop above was still using.
    handle_events(events);
    if (!resources_ || !resources_->link) {
        return; // an event's handler closed the connection
    }
    // Data handed to the QUIC layer made room for writes that were waiting.
    for (auto& [id, state] : streams_) {
        if (state->write) {
            serve_write(*state);
        }
    }
    if (established_) {
        max_datagram_size_.store(link.max_datagram_payload());
    }
    if (sent_packets == packets_per_flush) {
        // A full batch suggests that more is waiting. Posting another flush continues it while
        // letting other work on the loop run in between.
        flush_soon();
    }
    // Writing packets changes the link's next deadline, so the timer is set again at the end of
    // each completed flush.
    arm_timer();
}

} // namespace nerim::quic
