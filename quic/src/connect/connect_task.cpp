/*
 * Carries one connect from a host name to a single delivered result. The task runs on one I/O
 * loop: it resolves the host unless it is a literal, orders the addresses, then races at most two
 * handshakes, starting further ones as earlier ones fail, stall or run late. The first completed
 * handshake wins and the others are closed. Success, failure, cancellation and the overall
 * deadline all meet at done_, which lets only the first outcome through. Lookup and cancel
 * callbacks post back to the loop, so the task's state needs no lock.
 */
#include "connect_task.h"

#include <algorithm>

#include "../lib/connection.h"
#include "../lib/runtime.h"
#include "../lib/time_scale.h"
#include "candidates.h"
#include "lookup.h"

namespace nerim::quic {

namespace {

// These pass through scaled() before use, so the test options' time scale affects them all alike.
constexpr auto connect_deadline = std::chrono::seconds(10);
constexpr auto attempt_limit = std::chrono::seconds(2);
constexpr auto attempt_stagger = std::chrono::milliseconds(250);
constexpr auto claim_window = std::chrono::seconds(60);
constexpr unsigned most_attempts = 2;

// Resolves, dials with staggered attempts and registers the winner.
// Thread: I/O loop, apart from the lookup job on the blocking pool.
class ConnectTask : public std::enable_shared_from_this<ConnectTask> {
public:
    explicit ConnectTask(ConnectRequest request)
        : request_(std::move(request)), loop_(quic_runtime().pick_worker()),
          options_(quic_runtime().test_options()) {}

    EventLoop& loop() { return loop_; }

    void start();

private:
    struct Attempt {
        std::shared_ptr<Connection> connection;
        Clock::time_point deadline;
    };

    void on_lookup(std::variant<std::vector<engine::SocketAddress>, LookupFailure> result);
    void begin_dial(std::vector<engine::SocketAddress> addresses);
    void dial();
    void start_attempt();
    void on_attempt(const std::shared_ptr<Connection>& connection,
                    const std::optional<HandshakeFailure>& failure, std::vector<std::uint8_t> leaf);
    void on_dial_timer();
    void arm_dial_timer();
    void drop_attempts();
    void succeed(std::shared_ptr<Connection> connection, std::vector<std::uint8_t> leaf);
    void fail(std::int32_t code, std::string_view text);
    // The end of an attempt that found no server: a port that answered unreachable says why.
    void fail_at_end(std::int32_t code, std::string_view text);

    Clock::duration scaled(Clock::duration duration) const {
        return quic::scaled(duration, options_->time_scale);
    }

    ConnectRequest request_;
    EventLoop& loop_;
    TestOptions options_;
    // Set once by succeed() or fail(); later callbacks check it because their events may already
    // be on the way.
    bool done_ = false;
    ScopedTimer deadline_;
    ScopedTimer dial_timer_;
    CancelSignal::Subscription cancel_;
    std::shared_ptr<const engine::ClientTls> tls_;
    std::vector<engine::SocketAddress> candidates_;
    std::size_t next_candidate_ = 0;
    std::vector<Attempt> attempts_;
    // Earliest time a second attempt may join a running one; it does not hold back a start when
    // none is running.
    Clock::time_point next_start_{};
    // Reported if the candidates run out; this initial text survives only when there was no
    // address to try.
    std::string last_error_ = "host resolved to no addresses";
};

void ConnectTask::start() {
    std::weak_ptr<ConnectTask> weak = weak_from_this();
    auto self = shared_from_this();
    // This closure holds the task strongly and keeps it alive while the connect waits. The lookup,
    // cancel and dial callbacks hold it weakly, so a late one finds nothing to act on.
    deadline_ = ScopedTimer(loop_, Clock::now() + scaled(connect_deadline), [self] {
        self->fail_at_end(NERIM_QUIC_DEADLINE, "DNS/QUIC handshake timed out");
    });
    cancel_ = request_.entry->cancel.subscribe([weak, &loop = loop_] {
        loop.post([weak] {
            if (auto task = weak.lock()) {
                task->fail(NERIM_QUIC_UNKNOWN, "connection cancelled");
            }
        });
    });
    if (request_.entry->cancel.is_set()) {
        return; // the waiter above reports
    }
    if (auto literal = parse_address_literal(request_.host, request_.port)) {
        begin_dial({*literal});
        return;
    }
    // Claims a lookup slot without a lock. A failed exchange reloads current, so the limit is
    // tested again and two connects racing for the last slot cannot both get it.
    auto& count = lookups_in_flight();
    unsigned current = count.load();
    do {
        if (current >= most_lookups) {
            fail(NERIM_QUIC_LIMIT, "DNS lookup limit reached");
            return;
        }
    } while (!count.compare_exchange_weak(current, current + 1));
    // The lookup job owns its slot: it gives it back when it ends, even when the
    // connect has long ended.
    quic_runtime().blocking.submit(
        [weak, &loop = loop_, host = request_.host, port = request_.port, options = options_] {
            auto result = lookup_addresses(host, port, options->lookup);
            lookups_in_flight().fetch_sub(1);
            loop.post([weak, result = std::move(result)]() mutable {
                if (auto task = weak.lock()) {
                    task->on_lookup(std::move(result));
                }
            });
        });
}

void ConnectTask::on_lookup(
    std::variant<std::vector<engine::SocketAddress>, LookupFailure> result) {
    // The deadline or a cancel may have ended the connect while the lookup was running.
    if (done_) {
        return;
    }
    if (auto* failure = std::get_if<LookupFailure>(&result)) {
        fail(NERIM_QUIC_FAILED, failure->text);
        return;
    }
    begin_dial(std::get<std::vector<engine::SocketAddress>>(std::move(result)));
}

void ConnectTask::begin_dial(std::vector<engine::SocketAddress> addresses) {
    candidates_ = order_candidates(addresses);
    // Built once and shared by all attempts of this connect.
    auto built = engine::build_client_tls(request_.alpn);
    if (auto* failure = std::get_if<engine::ClientTlsFailure>(&built)) {
        fail(NERIM_QUIC_FAILED, failure->text);
        return;
    }
    tls_ = std::get<std::shared_ptr<const engine::ClientTls>>(std::move(built));
    dial();
}

// Starts whatever may start now, then arms the timer for the next change. Each pass either uses up
// a candidate or leaves the loop, so addresses that fail at once are skipped without waiting.
void ConnectTask::dial() {
    while (!done_) {
        bool candidate_left = next_candidate_ < candidates_.size();
        if (!candidate_left && attempts_.empty()) {
            fail_at_end(NERIM_QUIC_FAILED, last_error_);
            return;
        }
        // With attempt A failing after 50 ms and nothing else running, B starts at once; while A
        // still runs, B waits until 250 ms.
        bool may_start =
            attempts_.empty() || (attempts_.size() < most_attempts && Clock::now() >= next_start_);
        if (candidate_left && may_start) {
            start_attempt();
            continue;
        }
        break;
    }
    arm_dial_timer();
}

void ConnectTask::start_attempt() {
    const auto& candidate = candidates_[next_candidate_++];
    std::weak_ptr<ConnectTask> weak = weak_from_this();
    // The callback must name its connection, which does not exist until dial() returns, so the
    // slot is filled afterwards. It is weak so that the callback does not keep its own connection
    // alive.
    auto shared_slot = std::make_shared<std::weak_ptr<Connection>>();
    auto dialled =
        Connection::dial(loop_, tls_, request_.server_name, candidate, options_,
                         [weak, shared_slot](const std::optional<HandshakeFailure>& failure,
                                             std::vector<std::uint8_t> leaf) {
                             auto task = weak.lock();
                             auto connection = shared_slot->lock();
                             if (task && connection) {
                                 task->on_attempt(connection, failure, std::move(leaf));
                             }
                         });
    if (auto* failure = std::get_if<HandshakeFailure>(&dialled)) {
        // A fatal failure ends the whole connect; any other is only remembered, and the loop in
        // dial() moves on to the next candidate.
        if (failure->fatal) {
            fail(NERIM_QUIC_FAILED, failure->text);
        } else {
            last_error_ = failure->text;
        }
        return;
    }
    auto connection = std::get<std::shared_ptr<Connection>>(std::move(dialled));
    *shared_slot = connection;
    // Captures the entry, not the task. The flag is never cleared here, so one refusing address
    // marks the whole connect.
    connection->on_port_refused([entry = request_.entry] { entry->port_refused.store(true); });
    auto now = Clock::now();
    attempts_.push_back({std::move(connection), now + scaled(attempt_limit)});
    next_start_ = now + scaled(attempt_stagger);
}

void ConnectTask::on_attempt(const std::shared_ptr<Connection>& connection,
                             const std::optional<HandshakeFailure>& failure,
                             std::vector<std::uint8_t> leaf) {
    if (done_) {
        return;
    }
    auto found = std::find_if(attempts_.begin(), attempts_.end(),
                              [&](const Attempt& a) { return a.connection == connection; });
    // Attempts already dropped are no longer listed, so their late results are ignored.
    if (found == attempts_.end()) {
        return;
    }
    // Removed before either outcome: a failure frees the place for the next candidate, and a
    // winner must not be closed by drop_attempts(). The caller's own reference keeps the
    // connection valid.
    attempts_.erase(found);
    if (failure) {
        connection->close(0, "connection attempt ended");
        if (failure->fatal) {
            fail(NERIM_QUIC_FAILED, failure->text);
            return;
        }
        last_error_ = failure->text;
        dial();
        return;
    }
    succeed(connection, std::move(leaf));
}

// Wakes for the next start or the earliest attempt deadline. One attempt begun at 0 gives min(250
// ms, 2 s), so 250 ms; with two running only their deadlines count. Without a candidate left there
// is nothing to make room for, and no timer is set.
void ConnectTask::arm_dial_timer() {
    dial_timer_.cancel();
    if (done_ || next_candidate_ >= candidates_.size() || attempts_.empty()) {
        return;
    }
    Clock::time_point wake = Clock::time_point::max();
    if (attempts_.size() == 1) {
        wake = next_start_;
    }
    for (const auto& attempt : attempts_) {
        wake = std::min(wake, attempt.deadline);
    }
    auto self = weak_from_this();
    dial_timer_ = ScopedTimer(loop_, wake, [self] {
        if (auto task = self.lock()) {
            task->on_dial_timer();
        }
    });
}

void ConnectTask::on_dial_timer() {
    if (done_) {
        return;
    }
    auto now = Clock::now();
    // An attempt is given up after its 2 s only in favour of another address. The last ones
    // started may use all the time left of the 10 s deadline.
    if (next_candidate_ < candidates_.size()) {
        bool abandoned = false;
        for (auto it = attempts_.begin(); it != attempts_.end();) {
            if (it->deadline <= now) {
                it->connection->close(0, "connection attempt ended");
                it = attempts_.erase(it);
                abandoned = true;
            } else {
                ++it;
            }
        }
        if (abandoned) {
            last_error_ = "address attempt timed out while other candidates remained";
        }
    }
    dial();
}

void ConnectTask::drop_attempts() {
    // The list is emptied before the closes, so anything they trigger finds no attempts left.
    for (auto& attempt : std::exchange(attempts_, {})) {
        attempt.connection->close(0, "connection attempt ended");
    }
    dial_timer_.cancel();
}

void ConnectTask::succeed(std::shared_ptr<Connection> connection, std::vector<std::uint8_t> leaf) {
    // Set before the losing attempts are closed, so their callbacks cannot start new dials.
    done_ = true;
    drop_attempts();
    deadline_.cancel();
    cancel_.reset();
    auto& entry = request_.entry;
    bool stored = false;
    {
        auto& reg = registry();
        std::lock_guard lock(reg.mutex);
        // A close may have come in during the handshake. Checking and storing under the registry
        // lock means the connection is attached only while its id is still registered. The
        // registry lock is taken before the connection lock; other code holding both must keep
        // that order.
        if (reg.connections.count(request_.id) > 0 && !entry->closed.load()) {
            std::lock_guard connection_lock(entry->connection_mutex);
            entry->connection = connection;
            stored = true;
        }
    }
    if (!stored) {
        connection->close(0, "connection cancelled");
        std::string_view text = "connection cancelled";
        loop_.deliver(Delivery{std::move(request_.guard), NERIM_QUIC_UNKNOWN, 0,
                               std::vector<std::uint8_t>(text.begin(), text.end())});
        return;
    }
    loop_.deliver(Delivery{std::move(request_.guard), NERIM_QUIC_OK, request_.id, std::move(leaf)});
    auto id = request_.id;
    // The connection ends by itself: remove it with its streams.
    connection->watch(entry, [id] { close_connection(id); });
    // Unclaimed for too long: close it.
    loop_.start_timer(Clock::now() + scaled(claim_window), [entry] {
        if (!entry->accepted.load() && !entry->closed.load()) {
            close_connection(entry->id);
        }
    });
}

// Used by the deadline and by running out of candidates. Cancellation and fatal errors call fail()
// directly and keep their own code.
void ConnectTask::fail_at_end(std::int32_t code, std::string_view text) {
    if (request_.entry->port_refused.load()) {
        fail(NERIM_QUIC_REFUSED, "port unreachable: nothing listens on the host's UDP port");
        return;
    }
    fail(code, text);
}

void ConnectTask::fail(std::int32_t code, std::string_view text) {
    // The guard is moved out below, so a second call must not get that far.
    if (done_) {
        return;
    }
    done_ = true;
    drop_attempts();
    deadline_.cancel();
    cancel_.reset();
    close_connection(request_.id);
    std::vector<std::uint8_t> bytes(text.begin(), text.end());
    loop_.deliver(Delivery{std::move(request_.guard), code, 0, std::move(bytes)});
}

} // namespace

void run_connect(ConnectRequest request) {
    auto task = std::make_shared<ConnectTask>(std::move(request));
    task->loop().post([task] { task->start(); });
}

} // namespace nerim::quic
