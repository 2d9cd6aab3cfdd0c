// Connecting: the transport, the 15-second deadline, the handshake and its one retry.
#include <mutex>

#include <asio/this_coro.hpp>

#include <core/client/nerim_client.h>
#include <core/client/nerim_transport_error.h>
#include <core/client/nerim_vessa_transport.h>
#include <core/identity/nerim_authentication.h>
#include <core/platform/cancellation.h>
#include <core/platform/deadline.h>
#include <protocol/handshake.h>
#include <protocol/nerim_protocol_error.h>
#include <protocol/protocol_capability.h>

namespace nerim {

namespace cap = NerimProtocolCapability;
using Self = std::shared_ptr<NerimClient>;

// Lets a cancelled or timed-out connect close a transport it has not handed out yet.
// Thread safety: `mutex_` guards both fields; cancel() may run on any thread at any time.
class NerimConnectingTransport {
public:
    // Called as soon as a transport exists, before its handshake. The check of cancelled_ and the
    // store happen under one lock, so a cancel() from another thread either finds the transport
    // here or makes this call close it and throw. A retry overwrites the previous attempt's entry,
    // which connectLoop has closed by then.
    void install(const std::shared_ptr<NerimTransportConnection>& transport) {
        {
            std::lock_guard lock(mutex_);
            if (!cancelled_) {
                transport_ = transport;
                return;
            }
        }
        transport->close();
        throw CancellationError();
    }

    // The flag stays set for good, so a transport installed later is closed at once. Moving
    // transport_ out leaves it null, so a second cancel() finds nothing to close.
    void cancel() {
        std::shared_ptr<NerimTransportConnection> taken;
        {
            std::lock_guard lock(mutex_);
            cancelled_ = true;
            taken = std::move(transport_);
        }
        if (taken) {
            taken->close();
        }
    }

    // Ends the guard's hold once a client is ready: with the reference dropped, a late cancel() no
    // longer closes a transport the client is using. If cancel() won the race, the transport is
    // already closed and this throws instead.
    void finish() {
        std::lock_guard lock(mutex_);
        if (cancelled_) {
            throw CancellationError();
        }
        transport_.reset();
    }

private:
    std::mutex mutex_;
    std::shared_ptr<NerimTransportConnection> transport_;
    bool cancelled_ = false;
};

// The steps of one connect, with what its attempts produced.
class NerimClientConnector {
public:
    NerimClientConnector(NerimConnectionProfile profile, NerimIdentity identity,
                         std::shared_ptr<NerimKnownHosts> knownHosts,
                         NerimClientEnvironment environment)
        : profile_(std::move(profile)), identity_(std::move(identity)),
          knownHosts_(std::move(knownHosts)), environment_(std::move(environment)) {}

    // The connecting child: transports and handshakes until one authenticates.
    // GCC 12 destroys locals of a try block that spans a co_await twice when an exception
    // leaves it, so failures are caught into an exception_ptr around a bare co_await.
    asio::awaitable<Self> connectingChild(NerimProtocolSupport offer) {
        std::exception_ptr failure;
        Self client;
        try {
            client = co_await connectLoop(std::move(offer));
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            // Also closes a transport that an exit from connectLoop left open. Where the loop
            // closed it already, this is a second close() on the same object, so close() has to
            // tolerate repeats.
            guard_.cancel();
            std::rethrow_exception(failure);
        }
        co_return client;
    }

    asio::awaitable<Self> connectLoop(NerimProtocolSupport offer) {
        int retries = 0;
        for (;;) {
            co_await checkCancellation();
            // Each round gets a new verdict, so the trust outcome that connect() reads after a
            // failure belongs to the latest attempt and not to the one before it.
            verdict_ = std::make_shared<NerimTrustVerdict>();
            // Initialised from the awaited value itself: GCC 12 destroys twice a converted
            // temporary of a full-expression that holds a co_await.
            auto connected = co_await NerimVessaTransport::connect(profile_, knownHosts_, verdict_);
            std::shared_ptr<NerimTransportConnection> transport = std::move(connected);
            guard_.install(transport);
            auto client = std::make_shared<NerimClient>(NerimClient::Private{},
                                                        environment_.executor, transport);
            bool authenticated = false;
            std::exception_ptr failure;
            // The closure owns copies of its arguments, and handshakeIsolated takes them by value,
            // so the running handshake does not depend on offer, which is reassigned below for a
            // retry.
            auto handshake = [client, username = profile_.username, identity = identity_, offer]() {
                return client->handshakeIsolated(username, identity, offer);
            };
            try {
                authenticated = co_await client->isolated(std::move(handshake));
            } catch (...) {
                failure = std::current_exception();
            }
            if (failure) {
                transport->close();
                std::rethrow_exception(failure);
            }
            // A cancel may arrive while the handshake is completing; without this check a
            // cancelled connect would go on to return a client or start a retry.
            if (co_await isTaskCancelled()) {
                transport->close();
                throw CancellationError();
            }
            if (authenticated) {
                co_return client;
            }
            transport->close();
            const bool offeredDatagrams = std::any_of(
                offer.capabilities.begin(), offer.capabilities.end(),
                [](const NerimCapabilityRange& range) { return range.name == cap::datagramState; });
            // With datagrams offered, round one sees retries at 0, swaps in the default offer and
            // sets it to 1; a second mismatch sees 1 > 0 and throws, so one connect opens two
            // transports at most. Without datagrams in the offer, the first mismatch throws.
            if (retries > 0 || !offeredDatagrams) {
                throw NerimProtocolError::unexpectedMessage(
                    "DATAGRAM dependency mismatch cannot retry this connection");
            }
            offer = NerimProtocolSupport::clientDefault();
            ++retries;
        }
    }

    NerimConnectingTransport& guard() { return guard_; }
    const std::shared_ptr<NerimTrustVerdict>& verdict() const { return verdict_; }

private:
    NerimConnectionProfile profile_;
    NerimIdentity identity_;
    std::shared_ptr<NerimKnownHosts> knownHosts_;
    NerimClientEnvironment environment_;
    NerimConnectingTransport guard_;
    std::shared_ptr<NerimTrustVerdict> verdict_;
};

NerimClient::NerimClient(Private, const asio::any_io_executor& executor,
                         std::shared_ptr<NerimTransportConnection> transport)
    : Actor(executor), transport_(std::move(transport)) {}

// Runs the connector under a deadline, then sorts out the result. On success the guard is released
// and input recovery set up; on failure the error thrown is chosen in order: cancellation, trust
// request, trust store error, then the failure itself.
asio::awaitable<Self> NerimClient::connect(NerimConnectionProfile profile, NerimIdentity identity,
                                           std::shared_ptr<NerimKnownHosts> knownHosts,
                                           NerimTransportBackend backend,
                                           NerimTerminalDatagramPolicy datagramPolicy,
                                           DatagramExperiment experiment,
                                           NerimClientEnvironment environment) {
    assert(environment.clock != nullptr);
    if (backend != NerimTransportBackend::vessaExperimental) {
        throw NerimTransportError::backendUnavailable();
    }
    NerimProtocolSupport offer =
        NerimTerminalCapabilities::clientCapabilities(datagramPolicy, backend, experiment);
    // Refers to the clock object and not to the environment parameter, which is moved into the
    // connector below; recoveryStore is copied out before that move for use after the handshake.
    const ContinuousClock& clock = *environment.clock;
    auto recoveryStore = environment.recoveryStore;
    auto connector = std::make_shared<NerimClientConnector>(profile, identity, knownHosts,
                                                            std::move(environment));
    std::exception_ptr failure;
    Self client;
    auto attempt = [connector, offer]() { return connector->connectingChild(offer); };
    auto onDeadline = [connector]() -> asio::awaitable<void> {
        connector->guard().cancel();
        co_return;
    };
    // Fixed once before the first attempt, so a retry uses up what is left of the same allowance
    // and gets no new one.
    const auto deadline = clock.now() + connectTimeout;
    try {
        client = co_await withDeadline(clock, deadline, std::move(attempt), std::move(onDeadline));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        try {
            // The deadline handler may have fired just as the attempt succeeded. In that case
            // finish() throws, and the client with its closed transport is not returned.
            connector->guard().finish();
        } catch (...) {
            failure = std::current_exception();
        }
    } else {
        connector->guard().cancel();
        try {
            // Rethrown just to test its type: a missed deadline is replaced with a transport
            // error, portRefused if the verdict recorded that and timedOut otherwise, while other
            // failures keep their original exception.
            std::rethrow_exception(failure);
        } catch (const DeadlineExceededError&) {
            const auto& verdict = connector->verdict();
            failure = std::make_exception_ptr(verdict && verdict->portRefused
                                                  ? NerimTransportError::portRefused()
                                                  : NerimTransportError::timedOut());
        } catch (...) {
        }
    }
    if (!failure) {
        if (co_await isTaskCancelled()) {
            // The client authenticated but the caller has cancelled, so its transport is closed
            // here; the guard let go of it in finish() and can no longer do so.
            co_await client->disconnect();
            failure = std::make_exception_ptr(CancellationError());
        } else {
            // Must follow the handshake, since the recovery scope is built from the authenticated
            // server instance and depends on the negotiated capabilities.
            co_await client->enableInputRecovery(profile, identity, recoveryStore);
            co_return client;
        }
    }
    // Only what this connect's own attempts produced: never another host's pending request,
    // nor an error the store kept from an earlier evaluation.
    if (co_await isTaskCancelled() || isCancellation(failure)) {
        throw CancellationError();
    }
    // An evaluated, untrusted verdict takes precedence over the transport or handshake failure
    // that came with it. If it carries neither a trust request nor a store error, the original
    // failure is thrown.
    if (const auto& verdict = connector->verdict();
        verdict && verdict->evaluated && !verdict->trusted) {
        if (verdict->trustRequest) {
            throw *verdict->trustRequest;
        }
        if (verdict->storeError) {
            throw NerimProtocolError::unexpectedMessage(*verdict->storeError);
        }
    }
    std::rethrow_exception(failure);
}

// Opens the control stream, runs the handshake on it and closes it whatever the outcome. If
// openStream itself throws, there is no stream to close, which is why it stands outside the try.
asio::awaitable<bool> NerimClient::handshakeIsolated(std::string username, NerimIdentity identity,
                                                     NerimProtocolSupport offer) {
    auto transport = transport_;
    auto stream = co_await transport->openStream(NerimStreamPriority::control);
    std::exception_ptr failure;
    bool authenticated = false;
    try {
        authenticated = co_await handshakeOn(stream, std::move(username), std::move(identity),
                                             std::move(offer));
    } catch (...) {
        failure = std::current_exception();
    }
    stream->close();
    if (failure) {
        std::rethrow_exception(failure);
    }
    co_return authenticated;
}

// A false result has one meaning, a datagram dependency mismatch, which connectLoop may answer
// with a retry; other failures surface as exceptions.
asio::awaitable<bool> NerimClient::handshakeOn(std::shared_ptr<NerimFramedStream> stream,
                                               std::string username, NerimIdentity identity,
                                               NerimProtocolSupport offer) {
    const v1::ClientHello hello = NerimProtocolNegotiator::makeClientHello(username, offer);
    v1::WireMessage helloEnvelope;
    *helloEnvelope.mutable_client_hello() = hello;
    co_await stream->send(std::move(helloEnvelope), FrameEnd::keepOpen);

    const v1::WireMessage first = co_await stream->receive();
    // A reference into first, as is challenge below, so first has to stay alive until the server
    // instance is stored at the end.
    const v1::ServerHello& serverHello = NerimHandshake::expectServerHello(first);
    const NerimNegotiatedProtocol negotiated =
        NerimProtocolNegotiator::acceptServerHello(serverHello, hello);
    // Tested before the proof is signed, so a connection about to be dropped gets no auth request.
    if (NerimTerminalCapabilities::datagramDependencyMismatch(negotiated)) {
        co_return false;
    }
    const std::string& challenge = serverHello.challenge();
    const auto proof = NerimAuthentication::proofMessage(
        std::span(reinterpret_cast<const std::uint8_t*>(challenge.data()), challenge.size()),
        username, serverHello.server_instance());
    v1::WireMessage authEnvelope;
    authEnvelope.mutable_auth_request()->set_public_key(identity.authorizedKey());
    authEnvelope.mutable_auth_request()->set_signature_pem(
        NerimAuthentication::sign(proof, identity));
    co_await stream->send(std::move(authEnvelope), FrameEnd::finish);

    const v1::WireMessage second = co_await stream->receive();
    const v1::AuthResult& result = NerimHandshake::expectAuthResult(second);
    const std::uint64_t epoch = NerimHandshake::acceptAuthResult(result, negotiated);
    // Stored only after acceptAuthResult returns, so a failed handshake leaves the client's
    // session fields as they were.
    streamEpoch_ = epoch;
    negotiatedProtocol_ = negotiated;
    authenticatedServerInstance_ = serverHello.server_instance();
    co_return true;
}

void NerimClient::disconnectIsolated() noexcept {
    disconnected_ = true;
    transport_->close();
}

asio::awaitable<void> NerimClient::disconnect() {
    return onStrand([](Self self) -> asio::awaitable<void> {
        self->disconnectIsolated();
        co_return;
    });
}

asio::awaitable<std::optional<NerimNegotiatedProtocol>> NerimClient::negotiatedProtocol() {
    return onStrand([](Self self) -> asio::awaitable<std::optional<NerimNegotiatedProtocol>> {
        co_return self->negotiatedProtocol_;
    });
}

asio::awaitable<bool> NerimClient::inputRecoveryStorageUnavailable() {
    return onStrand([](Self self) -> asio::awaitable<bool> {
        co_return self->inputRecoveryStorageUnavailable_;
    });
}

asio::awaitable<std::uint64_t> NerimClient::streamEpoch() {
    return onStrand(
        [](Self self) -> asio::awaitable<std::uint64_t> { co_return self->streamEpoch_; });
}

asio::awaitable<std::string> NerimClient::authenticatedServerInstance() {
    return onStrand([](Self self) -> asio::awaitable<std::string> {
        co_return self->authenticatedServerInstance_;
    });
}

} // namespace nerim
