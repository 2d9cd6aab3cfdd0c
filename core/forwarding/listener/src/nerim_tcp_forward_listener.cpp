// The listening side: start, bind, accept, the flow table and stop.
#include <cerrno>

#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include <core/client/nerim_transport_error.h>
#include <core/forwarding/nerim_tcp_forward_listener.h>
#include <core/platform/cancellation.h>
#include <core/platform/deadline.h>
#include <core/platform/one_shot_continuation.h>

namespace nerim {

using asio::ip::tcp;

namespace {

// Carries both arguments of the accept handler as one value, since the continuation in acceptLoop
// resumes with a single object. The socket is a usable connection only when `error` is clear.
struct Accepted {
    std::error_code error;
    tcp::socket socket;
};

// Decides what acceptLoop does next: `connection` accepts again at once, `resources` waits for
// resourcePause first, and `listener` reports the error and ends the loop.
enum class AcceptFailure { connection, resources, listener };

// accept(2) passes on errors of one pending connection; those and an aborted handshake concern
// that connection only. Running out of descriptors or memory passes with time.
AcceptFailure classify(const std::error_code& error) {
    // The cases below are errno numbers, which mean something only in the system category. An
    // equal number from another category would be a different error, so those count as a listener
    // failure.
    if (error.category() != asio::error::get_system_category()) {
        return AcceptFailure::listener;
    }
    switch (error.value()) {
    case ECONNABORTED:
    case EPERM:
    case EPROTO:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETDOWN:
    case ENETUNREACH:
    case EAGAIN:
    case EINTR:
        return AcceptFailure::connection;
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
        return AcceptFailure::resources;
    default:
        return AcceptFailure::listener;
    }
}

} // namespace

// Shared ownership is a precondition of the other methods: start, stop and toOwner call
// shared_from_this or weak_from_this, which need an owning shared_ptr.
std::shared_ptr<NerimTCPForwardListener>
NerimTCPForwardListener::make(NerimTCPForwardRule rule, OpenForward open,
                              NerimTCPForwardEnvironment environment) {
    return std::make_shared<NerimTCPForwardListener>(Private{}, std::move(rule), std::move(open),
                                                     std::move(environment));
}

NerimTCPForwardListener::NerimTCPForwardListener(Private, NerimTCPForwardRule rule,
                                                 OpenForward open,
                                                 NerimTCPForwardEnvironment environment)
    : Actor(environment.coreExecutor), rule_(std::move(rule)), open_(std::move(open)),
      ownerExecutor_(std::move(environment.ownerExecutor)), clock_(environment.clock),
      acceptor_(executor()) {}

NerimTCPForwardListener::~NerimTCPForwardListener() {
    // Each flow closes its own socket and stream when its task sees the cancellation.
    acceptTask_.cancel();
    // The tasks were spawned with a weak pointer, so they don't keep the listener alive and can
    // still be running here.
    for (auto& entry : flows_) {
        entry.second.task.cancel();
    }
}

// Runs `call` on the owner's executor unless the listener has stopped. stop sets stopped_ under
// the same mutex, so once it has done so no further post can begin.
template <class F>
void NerimTCPForwardListener::toOwner(F call) {
    // The post itself touches the owner's context after queueing (it wakes the owner's thread):
    // it ends before stop returns, after which the owner may destroy that context.
    std::lock_guard lock(ownerMutex_);
    if (stopped_.load()) {
        return;
    }
    // A call queued before stop may run after it, so stopped_ is tested again on arrival. The weak
    // pointer lets the listener be destroyed while calls still wait in the queue.
    asio::post(ownerExecutor_, [weak = weak_from_this(), call = std::move(call)]() mutable {
        auto self = weak.lock();
        if (self && !self->stopped_.load()) {
            call(*self);
        }
    });
}

// Works once per listener. An invalid rule throws before startRequested_ is set, but after a
// failed bind the listener is stopped for good and a new one is needed.
asio::awaitable<void> NerimTCPForwardListener::start() {
    rule_.validate();
    if (startRequested_ || stopped_.load()) {
        throw CancellationError();
    }
    startRequested_ = true;
    auto self = shared_from_this();
    auto listen = [self] { return self->listenIsolated(); };
    std::exception_ptr failure;
    try {
        co_await runOn(executor(), std::move(listen));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // stop calls onChange_ directly, so it is skipped when the owner already stopped the
        // listener during the wait.
        if (!stopped_.load()) {
            stop();
        }
        std::rethrow_exception(failure);
    }
    // Listening can succeed and stop still run before this coroutine resumes; the caller then gets
    // a cancellation instead of a success for a closed port.
    if (stopped_.load()) {
        throw CancellationError();
    }
}

// Picks the port. With targetPort 8080 and no localPort it tries 8080 and, if that is in use, port
// 0, for which the system chooses a free one. With localPort 9000 only 9000 is tried, and a busy
// port fails the start.
asio::awaitable<void> NerimTCPForwardListener::listenIsolated() {
    const std::uint16_t preferred = rule_.localPort.value_or(rule_.targetPort);
    std::error_code error = co_await bindWithinReadyLimit(preferred);
    if (error == asio::error::address_in_use && !rule_.localPort) {
        co_await checkCancellation();
        error = co_await bindWithinReadyLimit(0);
    }
    if (error == asio::error::operation_aborted) {
        throw CancellationError();
    }
    if (error) {
        // The system's text alone, as the user reads it.
        throw std::system_error(error);
    }
    // Spawned only once the acceptor listens, because acceptLoop ends at once on a closed
    // acceptor.
    acceptTask_ = Task<void>::spawn(executor(), weak_from_this(),
                                    [](Weak weak) { return acceptLoop(std::move(weak)); });
}

asio::awaitable<std::error_code> NerimTCPForwardListener::bindWithinReadyLimit(std::uint16_t port) {
    // Binding and listening are synchronous here, so the limit never passes; it stays for a
    // platform whose listener becomes ready later.
    auto self = shared_from_this();
    auto bind = [self, port]() -> asio::awaitable<std::error_code> {
        co_return self->bindIsolated(port);
    };
    auto onDeadline = [self]() -> asio::awaitable<void> {
        self->closeAcceptor();
        throw NerimTransportError::timedOut("Forwarding listener was not ready within 5 seconds");
        // Never reached, but it makes the lambda a coroutine, so the exception is raised when the
        // deadline handler is awaited and not when it is called.
        co_return;
    };
    // The deadline is computed per call, so the second attempt on port 0 gets the full readyLimit
    // again.
    co_return co_await withDeadline(*clock_, clock_->now() + readyLimit, std::move(bind),
                                    std::move(onDeadline));
}

std::error_code NerimTCPForwardListener::bindIsolated(std::uint16_t port) {
    // stop sets stopped_ before it closes the acceptor under this mutex. Either the test below
    // sees the stop, or the close comes after this bind and undoes it; no listening socket
    // survives a stop.
    std::lock_guard lock(acceptorMutex_);
    if (stopped_.load()) {
        return asio::error::operation_aborted;
    }
    std::error_code error;
    std::error_code ignored;
    // Asio refuses to open an acceptor that is already open, so any earlier socket goes first.
    acceptor_.close(ignored);
    // Loopback only, never a wildcard address. SO_REUSEADDR lets a fixed port bind again while
    // connections of an earlier listener wait in TIME_WAIT; Linux still refuses a second
    // listener on the port.
    const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
    acceptor_.open(endpoint.protocol(), error);
    if (!error) {
        acceptor_.set_option(tcp::acceptor::reuse_address(true), error);
    }
    if (!error) {
        acceptor_.bind(endpoint, error);
    }
    if (!error) {
        acceptor_.listen(asio::socket_base::max_listen_connections, error);
    }
    tcp::endpoint bound;
    if (!error) {
        // Asks the socket for its real port: after binding port 0 the endpoint passed in still
        // says 0.
        bound = acceptor_.local_endpoint(error);
    }
    if (error) {
        // A failure at any step leaves the acceptor closed. The separate `ignored` keeps the close
        // from overwriting the error being returned.
        acceptor_.close(ignored);
        return error;
    }
    port_.store(bound.port());
    return {};
}

// Called from the owner's side by stop as well as on the strand, hence the mutex. Closing makes a
// pending accept complete with operation_aborted, which ends acceptLoop; closing twice does no
// harm.
void NerimTCPForwardListener::closeAcceptor() noexcept {
    std::lock_guard lock(acceptorMutex_);
    std::error_code ignored;
    acceptor_.close(ignored);
}

// Holds a strong pointer to the listener only in short steps and never across a wait, so an idle
// loop does not keep the listener alive.
asio::awaitable<void> NerimTCPForwardListener::acceptLoop(Weak weak) {
    for (;;) {
        auto accepted = OneShotContinuation<Accepted>::make();
        {
            auto self = lockOwner(weak);
            std::lock_guard lock(self->acceptorMutex_);
            // Test and async_accept share one lock, so stop cannot close the acceptor between
            // them.
            if (!self->acceptor_.is_open()) {
                co_return;
            }
            // A handler is used instead of awaiting the accept here, which would keep
            // acceptorMutex_ locked while the coroutine is suspended and block stop.
            self->acceptor_.async_accept([accepted](std::error_code error, tcp::socket socket) {
                accepted->resume(Accepted{error, std::move(socket)});
            });
        }
        Accepted result = co_await accepted->wait();
        if (!result.error) {
            lockOwner(weak)->acceptIsolated(std::move(result.socket));
            continue;
        }
        // The acceptor was closed, which is the normal end and is not reported.
        if (result.error == asio::error::operation_aborted) {
            co_return;
        }
        const AcceptFailure failure = classify(result.error);
        if (failure == AcceptFailure::connection) {
            continue;
        }
        if (failure == AcceptFailure::resources) {
            // The pending connection can stay in the queue when descriptors run out, so accepting
            // again without a pause would fail in a tight loop.
            asio::steady_timer pause(co_await asio::this_coro::executor, resourcePause);
            co_await cancellable(pause.async_wait(asio::use_awaitable));
            continue;
        }
        lockOwner(weak)->reportListenerError(
            std::make_exception_ptr(std::system_error(result.error)));
        co_return;
    }
}

void NerimTCPForwardListener::acceptIsolated(tcp::socket socket) {
    std::error_code ignored;
    // The limit refuses quietly: the connection is closed and nobody is told.
    if (stopped_.load() || flows_.size() >= maximumFlows) {
        socket.close(ignored);
        return;
    }
    // runFlow gets this id so that it can remove its own table entry when it ends.
    const UUID id = UUID::random();
    // Shared between the flow, which reads and writes it, and the table, through which
    // stopIsolated closes it.
    auto shared = std::make_shared<tcp::socket>(std::move(socket));
    auto task = Task<void>::spawn(executor(), weak_from_this(), [shared, id](Weak weak) {
        return runFlow(std::move(weak), shared, id);
    });
    flows_.emplace(id, Flow{shared, task});
    activeConnections_.store(static_cast<int>(flows_.size()));
    // onChange_ is read and called on the owner's executor, not on this strand.
    toOwner([](NerimTCPForwardListener& self) {
        if (self.onChange_) {
            self.onChange_();
        }
    });
}

// An unknown id is no error: stopIsolated may have emptied the table before the flow got here.
void NerimTCPForwardListener::removeFlowIsolated(const UUID& id) {
    auto found = flows_.find(id);
    if (found != flows_.end()) {
        std::error_code ignored;
        found->second.socket->close(ignored);
        flows_.erase(found);
    }
    // stop has already set the count to 0 and told the owner.
    if (stopped_.load()) {
        return;
    }
    activeConnections_.store(static_cast<int>(flows_.size()));
    toOwner([](NerimTCPForwardListener& self) {
        if (self.onChange_) {
            self.onChange_();
        }
    });
}

void NerimTCPForwardListener::reportFlowError(std::exception_ptr error) {
    toOwner([error](NerimTCPForwardListener& self) {
        if (self.onFlowError_) {
            self.onFlowError_(error);
        }
    });
}

// Unlike a flow error, this ends the whole listener. The owner's handler runs after stop, so it
// finds the listener already stopped.
void NerimTCPForwardListener::reportListenerError(std::exception_ptr error) {
    toOwner([error](NerimTCPForwardListener& self) {
        // stop locks ownerMutex_. That cannot deadlock with toOwner, because asio::post never runs
        // the call inside the posting function.
        self.stop();
        if (self.onListenerError_) {
            self.onListenerError_(error);
        }
    });
}

// Calls onChange_ directly, so it belongs on the owner's executor, where toOwner also runs it. New
// connections end before it returns; the flows are ended later on the strand.
void NerimTCPForwardListener::stop() {
    {
        std::lock_guard lock(ownerMutex_);
        stopped_.store(true);
    }
    closeAcceptor();
    activeConnections_.store(0);
    // The strong pointer keeps the listener alive until the strand has cleaned up, even if the
    // owner drops it right after stop.
    asio::post(executor(), [self = shared_from_this()] { self->stopIsolated(); });
    if (onChange_) {
        onChange_();
    }
}

void NerimTCPForwardListener::stopIsolated() {
    closeAcceptor();
    acceptTask_.cancel();
    std::error_code ignored;
    for (auto& entry : flows_) {
        entry.second.task.cancel();
        entry.second.socket->close(ignored);
    }
    flows_.clear();
    // Set again because acceptIsolated may have passed its stopped_ test just before stop and
    // stored a count after stop wrote 0.
    activeConnections_.store(0);
}

} // namespace nerim
