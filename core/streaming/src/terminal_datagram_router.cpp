/*
 * Routes encoded viewport datagrams from one stream to per-route mailboxes that hold a single
 * pending update, so a slow consumer gets a recent state instead of a backlog. The pump decodes a
 * datagram, finds its route and parks either a whole diff or a transfer being put together from
 * fragments; a consumer pulls through its lease and waits until something complete is parked. A
 * datagram has to match the epoch set through updateBaseline and aim above the watermark, which
 * rises with baselines and deliveries. One timer drops transfers that stay incomplete too long.
 * When the pump stops, finish() ends the remaining routes.
 */
#include <algorithm>
#include <utility>
#include <variant>

#include <core/client/nerim_transport_error.h>
#include <core/platform/cancellation.h>
#include <core/platform/one_shot_continuation.h>
#include <core/streaming/terminal_datagram_router.h>
#include <core/streaming/terminal_viewport_fragments.h>
#include <protocol/message_codec.h>
#include <protocol/nerim_protocol_error.h>

namespace nerim {

namespace fragments = NerimTerminalViewportFragments;

// One registered route: its single slot and its consumer. Touched only on the router's strand.
struct NerimTerminalDatagramRouter::Mailbox {
    struct Whole {
        v1::TerminalViewportDatagram datagram;
        std::size_t byteCount = 0;
    };
    using Slot = std::variant<std::monostate, Whole, std::shared_ptr<fragments::Assembly>>;

    // Equals the id of the lease that created this mailbox. A lease left over from an earlier
    // registration of the same route fails the comparison and cannot touch this one.
    UUID id;
    // Shared with the lease, so a consumer can still learn how the route ended after the mailbox
    // has left routes_.
    std::shared_ptr<Lifetime> lifetime;
    std::uint32_t version = 0;
    std::shared_ptr<NerimStreamingDiagnosticCounters> diagnostics;
    std::string epoch; // empty until the first baseline
    // Highest generation of the current epoch that was baselined or handed out. Only targets
    // strictly above it count: at 7, a target of 7 is dropped and 8 is accepted.
    std::uint64_t watermark = 0;
    Slot slot;
    // Set while a consumer is suspended in nextIsolated. wake() takes it out before resuming, so a
    // wait is not resumed twice.
    std::shared_ptr<OneShotContinuation<void>> waiter;
    // True for the length of a pull; a second pull at the same time would overwrite the first
    // one's waiter.
    bool nextActive = false;

    bool isEmpty() const { return std::holds_alternative<std::monostate>(slot); }

    const fragments::Assembly* assembly() const {
        const auto* held = std::get_if<std::shared_ptr<fragments::Assembly>>(&slot);
        return held != nullptr ? held->get() : nullptr;
    }

    // Null for a complete transfer as well as for an empty slot or a whole diff, so a complete
    // transfer neither expires nor keeps the consumer waiting.
    const fragments::Assembly* incompleteAssembly() const {
        const auto* parked = assembly();
        return parked != nullptr && !parked->isComplete() ? parked : nullptr;
    }

    // The slot must not be empty, here and in slotTarget(): with nothing parked, std::get throws
    // std::bad_variant_access.
    const std::string& slotEpoch() const {
        if (const auto* parked = assembly()) {
            return parked->metadata().epoch;
        }
        return std::get<Whole>(slot).datagram.diff().epoch();
    }

    std::uint64_t slotTarget() const {
        if (const auto* parked = assembly()) {
            return parked->metadata().target;
        }
        return std::get<Whole>(slot).datagram.diff().target_generation();
    }

    void empty() { slot = std::monostate{}; }

    // Resumes the waiting consumer, if any; the resumption is posted, never run inline.
    void wake() {
        if (auto waiting = std::exchange(waiter, nullptr)) {
            waiting->resume();
        }
    }
};

// The first end wins; later calls return false and leave the stored reason alone. An End whose
// error is null still counts as ended, because end_ is an optional around it.
bool NerimTerminalDatagramRouter::Lifetime::finish(End end) {
    std::lock_guard guard(lock_);
    if (end_) {
        return false;
    }
    end_ = std::move(end);
    return true;
}

std::optional<NerimTerminalDatagramRouter::End> NerimTerminalDatagramRouter::Lifetime::end() const {
    std::lock_guard guard(lock_);
    return end_;
}

NerimTerminalDatagramRouter::Lease::Lease(Route route, UUID id, std::shared_ptr<Lifetime> lifetime,
                                          std::weak_ptr<NerimTerminalDatagramRouter> router)
    : route_(std::move(route)), id_(id), lifetime_(std::move(lifetime)),
      router_(std::move(router)) {}

// The last reference can be dropped on a thread outside the strand, so the removal is posted
// instead of done here. Passing the id keeps a late removal from hitting a newer registration of
// the same route.
NerimTerminalDatagramRouter::Lease::~Lease() {
    if (auto router = router_.lock()) {
        router->unregisterLater(route_, id_, nullptr);
    }
}

namespace {

// Coroutines take their arguments by value: the stream object may be gone by the time it runs.
asio::awaitable<std::optional<v1::TerminalViewportDatagram>>
pullThroughLease(std::shared_ptr<NerimTerminalDatagramRouter::Lease> lease) {
    // The lease refers to the router weakly, so a stream that outlives the router reports its end
    // instead of keeping the router alive.
    auto router = lease->router().lock();
    if (!router) {
        co_return std::nullopt;
    }
    // Moving the lease into the pull keeps the registration alive while the consumer waits, even
    // if the stream object is destroyed meanwhile.
    co_return co_await router->next(std::move(lease));
}

// Clears the mailbox's consumer flag on every way out of a pull.
class ActiveConsumer {
public:
    explicit ActiveConsumer(bool& flag) : flag_(flag) { flag_ = true; }
    ~ActiveConsumer() { flag_ = false; }
    ActiveConsumer(const ActiveConsumer&) = delete;
    ActiveConsumer& operator=(const ActiveConsumer&) = delete;

private:
    // Refers into the mailbox, which must outlive this guard. nextIsolated declares its mailbox
    // pointer first, and locals are destroyed in reverse order.
    bool& flag_;
};

} // namespace

asio::awaitable<std::optional<v1::TerminalViewportDatagram>>
NerimTerminalDatagramRouter::DatagramStream::next() const {
    return pullThroughLease(lease_);
}

std::shared_ptr<NerimTerminalDatagramRouter>
NerimTerminalDatagramRouter::make(const asio::any_io_executor& executor,
                                  AsyncStream<std::string> datagrams,
                                  const ContinuousClock& clock) {
    auto router = std::make_shared<NerimTerminalDatagramRouter>(Private{}, executor, clock);
    // Kept out of the constructor because startPump calls shared_from_this(), which works only
    // once a shared_ptr owns the object.
    router->startPump(std::move(datagrams));
    return router;
}

NerimTerminalDatagramRouter::NerimTerminalDatagramRouter(Private,
                                                         const asio::any_io_executor& executor,
                                                         const ContinuousClock& clock)
    : Actor(executor), clock_(clock), expiryID_(UUID::random()) {}

NerimTerminalDatagramRouter::~NerimTerminalDatagramRouter() {
    expiryTask_.cancel();
}

void NerimTerminalDatagramRouter::startPump(AsyncStream<std::string> datagrams) {
    // The pump holds a strong reference, so dropping the outside references does not stop it: the
    // router lives on until the stream ends, reading fails or cancel() is called.
    auto self = shared_from_this();
    auto body = [self, stream = std::make_shared<AsyncStream<std::string>>(
                           std::move(datagrams))]() mutable -> asio::awaitable<void> {
        return pump(std::move(self), std::move(*stream));
    };
    pump_ = Task<void>::spawn(executor(), std::move(body));
}

void NerimTerminalDatagramRouter::cancel() {
    // Only asks the pump to stop. The routes are ended by finish(), which the pump calls on its
    // way out.
    pump_.cancel();
}

asio::awaitable<void>
NerimTerminalDatagramRouter::pump(std::shared_ptr<NerimTerminalDatagramRouter> self,
                                  AsyncStream<std::string> datagrams) {
    std::exception_ptr failure;
    try {
        for (;;) {
            const bool cancelledBefore = co_await isTaskCancelled();
            if (cancelledBefore) {
                break;
            }
            auto bytes = co_await datagrams.next();
            if (!bytes) {
                break;
            }
            // Cancellation may arrive while the pump is suspended in next(), so it is checked
            // again before the bytes are used.
            const bool cancelledAfter = co_await isTaskCancelled();
            if (cancelledAfter) {
                break;
            }
            self->dispatch(*bytes, self->clock_.now());
        }
    } catch (...) {
        failure = mapCancellation(std::current_exception());
        // A cancelled pump is treated like a stream that ran out: both leave failure null and end
        // the routes with NerimTransportError::cancelled(). Other errors reach the consumers as
        // mapped.
        if (isCancellation(failure)) {
            failure = nullptr;
        }
    }
    self->finish(failure ? failure : std::make_exception_ptr(NerimTransportError::cancelled()));
}

void NerimTerminalDatagramRouter::dispatch(const std::string& bytes, ContinuousInstant now) {
    assertIsolated();
    // Oversized, undecodable and unrouted datagrams are dropped by a plain return. An exception
    // here would leave the pump's loop and end the other routes too.
    if (bytes.size() > maximumDatagramSize) {
        return;
    }
    auto datagram = NerimMessageCodec::decode<v1::TerminalViewportDatagram>(bytes);
    if (!datagram) {
        return;
    }
    auto found = routes_.find(Route{datagram->terminal_id(), datagram->attachment_id()});
    if (found == routes_.end()) {
        return;
    }
    Mailbox& mailbox = *found->second;
    if (mailbox.diagnostics) {
        // Counted before the epoch and watermark checks, so datagrams that are rejected further
        // down are included.
        mailbox.diagnostics->increment(NerimStreamingDiagnostics::Counter::datagramsReceived);
    }
    // The timer may be due but not yet run. Clearing the expired transfer here stops a late
    // fragment from completing it.
    if (const auto* parked = mailbox.incompleteAssembly(); parked && parked->deadline() <= now) {
        mailbox.empty();
        scheduleExpiry();
    }
    if (mailbox.version == wholeDatagramVersion) {
        dispatchWhole(mailbox, std::move(*datagram), bytes.size());
    } else {
        dispatchFragment(mailbox, *datagram, now);
    }
}

void NerimTerminalDatagramRouter::dispatchWhole(Mailbox& mailbox,
                                                v1::TerminalViewportDatagram datagram,
                                                std::size_t byteCount) {
    // A route registered for whole datagrams takes a diff only; one that also carries a fragment
    // is dropped.
    if (!datagram.has_diff() || datagram.has_fragment()) {
        return;
    }
    // No baseline yet: nothing can be newer than a state the consumer does not hold.
    if (mailbox.epoch.empty() || datagram.diff().epoch() != mailbox.epoch) {
        return;
    }
    const std::uint64_t target = datagram.diff().target_generation();
    if (target <= mailbox.watermark) {
        return;
    }
    // The parked diff shares the current epoch, since a baseline change clears a slot of another
    // epoch, so the targets can be compared directly. With 5 parked and a watermark of 3, another
    // 5 or a 4 is dropped and a 6 takes its place.
    if (!mailbox.isEmpty() && mailbox.slotTarget() >= target) {
        return;
    }
    mailbox.slot = Mailbox::Whole{std::move(datagram), byteCount};
    mailbox.wake();
}

void NerimTerminalDatagramRouter::dispatchFragment(Mailbox& mailbox,
                                                   const v1::TerminalViewportDatagram& datagram,
                                                   ContinuousInstant now) {
    auto fragment = fragments::parseFragment(datagram);
    if (!fragment) {
        return;
    }
    const fragments::Metadata& metadata = fragment->metadata;
    if (metadata.epoch != mailbox.epoch || metadata.target <= mailbox.watermark) {
        return;
    }
    auto* parked = std::get_if<std::shared_ptr<fragments::Assembly>>(&mailbox.slot);
    // Equal metadata means the fragment belongs to the parked transfer. If that one is already
    // complete, the fragment is ignored.
    if (parked != nullptr && (*parked)->metadata() == metadata) {
        if (!(*parked)->isComplete() && !(*parked)->insert(*fragment)) {
            mailbox.empty(); // a differing duplicate abandons the whole transfer
        }
    } else {
        if (parked != nullptr) {
            const fragments::Metadata& current = (*parked)->metadata();
            // A higher target wins. At equal targets a complete transfer stays, and an incomplete
            // one yields only to a higher base: with target 9 and base 4 parked, base 6 replaces
            // it and base 3 is dropped.
            if (current.target > metadata.target) {
                return;
            }
            if (current.target == metadata.target &&
                ((*parked)->isComplete() || current.base >= metadata.base)) {
                return;
            }
        }
        auto assembly = std::make_shared<fragments::Assembly>(metadata, now);
        assembly->insert(*fragment);
        // Replaces what was parked, even a complete transfer with a lower target that the consumer
        // has not taken yet.
        mailbox.slot = std::move(assembly);
    }
    if (const auto* complete = mailbox.assembly(); complete && complete->isComplete()) {
        mailbox.wake();
    }
    // Needed after a completed or abandoned transfer too, because its deadline must no longer
    // drive the timer.
    scheduleExpiry();
}

asio::awaitable<NerimTerminalDatagramRouter::Registration>
NerimTerminalDatagramRouter::registerRoute(
    std::string terminalID, std::string attachmentID, std::uint32_t version,
    std::shared_ptr<NerimStreamingDiagnosticCounters> diagnostics) {
    auto self = shared_from_this();
    auto operation = [self, route = Route{std::move(terminalID), std::move(attachmentID)}, version,
                      diagnostics =
                          std::move(diagnostics)]() mutable -> asio::awaitable<Registration> {
        co_return self->registerIsolated(std::move(route), version, std::move(diagnostics));
    };
    return isolated(std::move(operation));
}

NerimTerminalDatagramRouter::Registration NerimTerminalDatagramRouter::registerIsolated(
    Route route, std::uint32_t version,
    std::shared_ptr<NerimStreamingDiagnosticCounters> diagnostics) {
    assertIsolated();
    // Registering a route again ends the previous registration without an error, so its consumer
    // sees a normal end of stream.
    if (auto found = routes_.find(route); found != routes_.end()) {
        unregisterIsolated(route, found->second->id, nullptr);
    }
    auto lease = std::make_shared<Lease>(route, UUID::random(), std::make_shared<Lifetime>(),
                                         weak_from_this());
    auto mailbox = std::make_shared<Mailbox>();
    mailbox->id = lease->id();
    mailbox->lifetime = lease->lifetime();
    mailbox->version = version;
    mailbox->diagnostics = std::move(diagnostics);
    // In both failing cases the mailbox is not stored and the lease comes back already finished.
    // The error therefore appears on the first pull, not from registerRoute.
    if (hasEnded_) {
        lease->lifetime()->finish(End{ended_});
    } else if (version != wholeDatagramVersion && version != fragmentedDatagramVersion) {
        lease->lifetime()->finish(End{std::make_exception_ptr(
            NerimProtocolError::unexpectedMessage("unsupported datagram version"))});
    } else {
        routes_.emplace(std::move(route), std::move(mailbox));
    }
    return Registration{DatagramStream(lease), lease};
}

asio::awaitable<void> NerimTerminalDatagramRouter::unregister(Route route, UUID id,
                                                              std::exception_ptr error) {
    auto self = shared_from_this();
    auto operation = [self, route = std::move(route), id,
                      error = std::move(error)]() -> asio::awaitable<void> {
        self->unregisterIsolated(route, id, error);
        co_return;
    };
    return isolated(std::move(operation));
}

asio::awaitable<void> NerimTerminalDatagramRouter::unregister(Registration registration) {
    return unregister(registration.lease->route(), registration.lease->id(), nullptr);
}

void NerimTerminalDatagramRouter::unregisterIsolated(const Route& route, const UUID& id,
                                                     std::exception_ptr error) {
    assertIsolated();
    auto found = routes_.find(route);
    // An unknown route or a stale id is a no-op, so removing the same registration twice does no
    // harm.
    if (found == routes_.end() || found->second->id != id) {
        return;
    }
    // Moved out before the erase, because the mailbox is still needed to record the end and wake
    // its consumer.
    auto mailbox = std::move(found->second);
    routes_.erase(found);
    mailbox->empty();
    // Recorded before wake(), so the resumed loop in nextIsolated finds the end instead of waiting
    // again.
    mailbox->lifetime->finish(End{std::move(error)});
    mailbox->wake();
    scheduleExpiry();
}

void NerimTerminalDatagramRouter::unregisterLater(Route route, UUID id, std::exception_ptr error) {
    auto body = [route = std::move(route), id, error = std::move(error)](
                    std::weak_ptr<NerimTerminalDatagramRouter> owner) -> asio::awaitable<void> {
        lockOwner(owner)->unregisterIsolated(route, id, error);
        co_return;
    };
    // The weak owner means that a pending removal does not extend the router's life.
    Task<void>::spawn(executor(), weak_from_this(), std::move(body));
}

asio::awaitable<void> NerimTerminalDatagramRouter::updateBaseline(Registration registration,
                                                                  std::string epoch,
                                                                  std::uint64_t generation) {
    auto self = shared_from_this();
    auto operation = [self, registration = std::move(registration), epoch = std::move(epoch),
                      generation]() -> asio::awaitable<void> {
        self->updateBaselineIsolated(registration, epoch, generation);
        co_return;
    };
    return isolated(std::move(operation));
}

void NerimTerminalDatagramRouter::updateBaselineIsolated(const Registration& registration,
                                                         const std::string& epoch,
                                                         std::uint64_t generation) {
    assertIsolated();
    auto found = routes_.find(registration.lease->route());
    if (found == routes_.end() || found->second->id != registration.lease->id()) {
        return;
    }
    Mailbox& mailbox = *found->second;
    // Within an epoch the watermark never falls, so a late baseline cannot reopen delivered
    // generations: at 12, a baseline of 10 leaves 12. A new epoch sets its own value, even a lower
    // one.
    if (epoch == mailbox.epoch) {
        mailbox.watermark = std::max(mailbox.watermark, generation);
    } else {
        mailbox.epoch = epoch;
        mailbox.watermark = generation;
    }
    if (mailbox.isEmpty()) {
        return;
    }
    if (mailbox.slotEpoch() == mailbox.epoch && mailbox.slotTarget() > mailbox.watermark) {
        return;
    }
    // The parked update is now covered by the baseline or belongs to another epoch. A consumer
    // woken here finds the slot empty and waits again.
    mailbox.empty();
    mailbox.wake();
    scheduleExpiry();
}

asio::awaitable<std::optional<v1::TerminalViewportDatagram>>
NerimTerminalDatagramRouter::next(std::shared_ptr<Lease> lease) {
    auto self = shared_from_this();
    auto operation = [self, lease = std::move(lease)]() mutable
        -> asio::awaitable<std::optional<v1::TerminalViewportDatagram>> {
        return self->nextIsolated(std::move(lease));
    };
    return isolated(std::move(operation));
}

asio::awaitable<std::optional<v1::TerminalViewportDatagram>>
NerimTerminalDatagramRouter::nextIsolated(std::shared_ptr<Lease> lease) {
    assertIsolated();
    co_await checkCancellation();
    // Asked before the map lookup, because an ended route has left routes_ and its error would be
    // hidden by the plain nullopt below.
    if (auto end = lease->lifetime()->end()) {
        if (end->error) {
            std::rethrow_exception(end->error);
        }
        co_return std::nullopt;
    }
    auto found = routes_.find(lease->route());
    if (found == routes_.end() || found->second->id != lease->id()) {
        co_return std::nullopt;
    }
    // This copy keeps the mailbox valid while the coroutine is suspended, when an unregister may
    // erase it from routes_.
    auto mailbox = found->second;
    if (mailbox->nextActive) {
        throw NerimProtocolError::unexpectedMessage("concurrent datagram mailbox consumers");
    }
    ActiveConsumer active(mailbox->nextActive);
    bool cancelled = false;
    try {
        for (;;) {
            co_await checkCancellation();
            // Looked at on each pass, since the route may have ended while the consumer was
            // suspended. A wake only means that something changed.
            if (auto end = mailbox->lifetime->end()) {
                if (end->error) {
                    std::rethrow_exception(end->error);
                }
                co_return std::nullopt;
            }
            if (mailbox->isEmpty() || mailbox->incompleteAssembly() != nullptr) {
                auto waiter = OneShotContinuation<void>::make();
                // There is no suspension between checking the slot and storing the waiter, so no
                // dispatch on the strand can slip in unnoticed.
                mailbox->waiter = waiter;
                co_await waiter->wait();
                continue;
            }
            std::optional<v1::TerminalViewportDatagram> datagram;
            if (mailbox->assembly() != nullptr) {
                // The slot is emptied before assembling, so a transfer that fails to assemble is
                // gone and the next pass waits for a new one.
                auto complete = std::get<std::shared_ptr<fragments::Assembly>>(
                    std::exchange(mailbox->slot, std::monostate{}));
                scheduleExpiry();
                try {
                    datagram = complete->assemble();
                } catch (...) {
                    continue; // a transfer that does not reassemble is dropped
                }
            } else {
                auto whole =
                    std::get<Mailbox::Whole>(std::exchange(mailbox->slot, std::monostate{}));
                scheduleExpiry();
                datagram = std::move(whole.datagram);
            }
            // Tests the assembled diff itself, not just the metadata its fragments carried. A
            // mismatch is discarded and the loop goes on.
            if (datagram->diff().epoch() == mailbox->epoch &&
                datagram->diff().target_generation() > mailbox->watermark) {
                // Raised at delivery, so a repeat of the same target is refused from here on.
                mailbox->watermark = datagram->diff().target_generation();
                co_await checkCancellation();
                co_return datagram;
            }
        }
    } catch (const CancellationError&) {
        cancelled = true;
    }
    if (cancelled) {
        // The consumer's task was cancelled: its registration ends with the cancellation.
        unregisterIsolated(lease->route(), lease->id(),
                           std::make_exception_ptr(CancellationError()));
        throw CancellationError();
    }
    co_return std::nullopt;
}

// One timer serves the whole router and sleeps until the earliest deadline of an incomplete
// transfer. With deadlines at 40 and 25 it wakes at 25, and expire() then rearms it for 40.
void NerimTerminalDatagramRouter::scheduleExpiry() {
    assertIsolated();
    std::optional<ContinuousInstant> deadline;
    for (const auto& [route, mailbox] : routes_) {
        if (const auto* parked = mailbox->incompleteAssembly()) {
            deadline = deadline ? std::min(*deadline, parked->deadline()) : parked->deadline();
        }
    }
    // An unchanged deadline keeps the running timer, so calling this after each fragment does not
    // restart it.
    if (deadline == expiryDeadline_) {
        return;
    }
    expiryTask_.cancel();
    expiryTask_ = Task<void>();
    expiryDeadline_ = deadline;
    // Cancelling cannot recall a timer that has already woken; with a new id, expire() ignores its
    // call.
    expiryID_ = UUID::random();
    if (!deadline) {
        return;
    }
    const ContinuousClock* clock = &clock_;
    auto body = [clock, due = *deadline, id = expiryID_](
                    std::weak_ptr<NerimTerminalDatagramRouter> owner) -> asio::awaitable<void> {
        try {
            co_await clock->sleepUntil(due);
        } catch (const CancellationError&) {
            co_return;
        }
        if (auto self = owner.lock()) {
            self->expire(id);
        }
    };
    expiryTask_ = Task<void>::spawn(executor(), weak_from_this(), std::move(body));
}

void NerimTerminalDatagramRouter::expire(const UUID& id) {
    assertIsolated();
    if (id != expiryID_) {
        return;
    }
    // Cleared because this timer has fired. Otherwise scheduleExpiry() could take an equal
    // deadline as already armed.
    expiryDeadline_.reset();
    expiryTask_ = Task<void>();
    const ContinuousInstant now = clock_.now();
    for (auto& [route, mailbox] : routes_) {
        if (const auto* parked = mailbox->incompleteAssembly();
            parked && parked->deadline() <= now) {
            // No wake is needed: a waiting consumer treats an incomplete transfer and an empty
            // slot alike.
            mailbox->empty();
        }
    }
    scheduleExpiry();
}

void NerimTerminalDatagramRouter::finish(std::exception_ptr error) {
    assertIsolated();
    // From now on registerIsolated returns leases that are already finished with this error.
    hasEnded_ = true;
    ended_ = error;
    expiryTask_.cancel();
    expiryTask_ = Task<void>();
    expiryDeadline_.reset();
    expiryID_ = UUID::random();
    for (auto& [route, mailbox] : routes_) {
        mailbox->empty();
        mailbox->lifetime->finish(End{error});
        mailbox->wake();
    }
    // Suspended consumers hold their own mailbox pointer, so they can still read the recorded end
    // after the map is cleared.
    routes_.clear();
}

} // namespace nerim
