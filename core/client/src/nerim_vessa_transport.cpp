/*
 * Wraps the QUIC library's callback interface in coroutines: a connection is set up, its
 * certificate judged, and only then accepted and handed to a transport object. From then on a
 * background pump feeds received datagrams into a sequence, while streams are opened for longer
 * use or for a single request and answer. Closing, which the destructor also does, finishes the
 * sequence, reports the end to those waiting for it and closes the library handle.
 */
#include <asio/this_coro.hpp>

#include <core/client/nerim_transport_error.h>
#include <core/client/nerim_vessa_transport.h>
#include <core/platform/cancellation.h>
#include <nerim_quic.h>
#include <protocol/nerim_protocol_error.h>
#include <protocol/protocol_version.h>

#include "connection_end.h"
#include "nerim_vessa_framed_stream.h"
#include "stream_closer.h"
#include "stream_opening.h"
#include "vessa_chain.h"
#include "vessa_operation.h"

namespace nerim {

namespace {

const std::uint8_t* bytesOf(std::string_view text) {
    return reinterpret_cast<const std::uint8_t*>(text.data());
}

void vessaStreamOpenCallback(void* context, std::int32_t code, std::uint64_t value,
                             const std::uint8_t* data, std::size_t length) {
    if (context == nullptr) {
        return;
    }
    // The context is a heap-held shared pointer given up by openStream. Taking it back here frees
    // it on every path, so the library must call back once at most for each context.
    std::unique_ptr<std::shared_ptr<vessa::StreamOpening>> hold(
        static_cast<std::shared_ptr<vessa::StreamOpening>*>(context));
    auto& opening = **hold;
    if (code != NERIM_QUIC_OK) {
        std::string_view text;
        if (length > 0) {
            text = std::string_view(reinterpret_cast<const char*>(data), length);
        }
        opening.completion()->fail(vessa::errorOf(code, text));
        return;
    }
    // The waiter is resumed only if the opening keeps the stream id.
    if (opening.keep(value)) {
        opening.completion()->resume(vessa::VessaResult{value, {}, false});
    }
}

// Receives datagrams until the connection ends or the pump is cancelled; the receive that
// fails is how the library tells of the end. Holds the producing end and the id, never the
// transport.
asio::awaitable<void> pumpDatagrams(std::uint64_t handle, AsyncStreamProducer<std::string> producer,
                                    std::shared_ptr<client_detail::ConnectionEnd> end) {
    for (;;) {
        if (co_await isTaskCancelled()) {
            producer.finish();
            co_return;
        }
        std::optional<vessa::VessaResult> received;
        std::exception_ptr failure;
        auto start = [handle](void* context, NerimQuicCallback callback) {
            nerim_quic_receive_datagram(handle, context, callback);
        };
        // Stopping a pending receive closes the whole connection, not just that receive.
        auto stop = [handle] { nerim_quic_close(handle); };
        try {
            received = co_await vessa::operation(std::move(start), std::move(stop));
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            const bool cancelled = isCancellation(failure);
            // A cancellation becomes a null error, a clean end, for both the readers of datagrams
            // and those waiting for the end of the connection.
            producer.finish(cancelled ? nullptr : failure);
            end->report(cancelled ? nullptr : failure);
            co_return;
        }
        // A larger datagram is dropped without an error, and the pump goes on.
        if (received->data.size() <= NerimVessaTransport::maximumDatagramSize) {
            producer.yield(std::move(received->data));
        }
    }
}

} // namespace

std::int32_t libraryPriority(NerimStreamPriority priority) noexcept {
    switch (priority) {
    case NerimStreamPriority::control:
        return 20;
    case NerimStreamPriority::terminal:
        return 10;
    case NerimStreamPriority::bulk:
        break;
    }
    // Bulk leaves the switch by its break, so it shares this value with anything outside the enum.
    return -10;
}

NerimVessaTransport::NerimVessaTransport(Private, const asio::any_io_executor& executor,
                                         std::uint64_t handle)
    : NerimVessaTransport(executor, handle,
                          makeAsyncStream<std::string>(StreamBuffering::newest(datagramBuffer))) {}

NerimVessaTransport::NerimVessaTransport(
    const asio::any_io_executor& executor, std::uint64_t handle,
    std::pair<AsyncStream<std::string>, AsyncStreamProducer<std::string>> datagrams)
    : handle_(handle), producer_(datagrams.second),
      end_(std::make_shared<client_detail::ConnectionEnd>()) {
    datagrams_.emplace(std::move(datagrams.first));
    auto producer = producer_;
    // The captures leave out the transport: a pump that owned it would keep its destructor, and so
    // the close, from running.
    auto body = [handle, producer, end = end_]() { return pumpDatagrams(handle, producer, end); };
    pump_ = Task<void>::spawn(executor, std::move(body));
}

NerimVessaTransport::~NerimVessaTransport() {
    close();
}

AsyncStream<std::string> NerimVessaTransport::takeDatagrams() {
    std::lock_guard lock(mutex_);
    // The first caller gets the real sequence. Later callers get one that is already finished, so
    // their loops end at once instead of waiting for data that goes elsewhere.
    if (datagrams_) {
        auto stream = std::move(*datagrams_);
        datagrams_.reset();
        return stream;
    }
    auto [finished, producer] = makeAsyncStream<std::string>(StreamBuffering::newest(1));
    producer.finish();
    return std::move(finished);
}

void NerimVessaTransport::close() noexcept {
    Task<void> pump;
    {
        std::lock_guard lock(mutex_);
        // Taken out under the lock and cancelled outside it, so cancellation never runs with the
        // mutex held and a second close finds no pump.
        pump = std::exchange(pump_, Task<void>());
    }
    if (pump) {
        pump.cancel();
    }
    // The sequence ends cleanly before the library hears of the close: the pump's cancellation
    // is delivered later, and its pending receive would otherwise end it with the library's
    // "cancelled" error first.
    producer_.finish();
    end_->report(nullptr);
    nerim_quic_close(handle_);
}

asio::awaitable<std::exception_ptr> NerimVessaTransport::ended() {
    // The local copy keeps the end record alive if the transport is destroyed while this waits.
    auto end = end_;
    co_return co_await end->wait();
}

asio::awaitable<std::shared_ptr<NerimVessaTransport>>
NerimVessaTransport::connect(NerimConnectionProfile profile,
                             std::shared_ptr<NerimKnownHosts> knownHosts,
                             std::shared_ptr<NerimTrustVerdict> verdict) {
    co_await checkCancellation();
    const std::string host = profile.host;
    const std::uint16_t port = profile.port;
    constexpr std::string_view alpn = NerimProtocolVersion::alpn;

    auto completion = vessa::Completion::make();
    // A refusal calls back inside the call and returns 0; closing 0 does nothing.
    const std::uint64_t id = nerim_quic_connect(
        bytesOf(host), host.size(), port, bytesOf(host), host.size(), bytesOf(alpn), alpn.size(),
        vessa::contextFor(completion), &vessa::vessaCallback);
    vessa::VessaResult result;
    std::exception_ptr failure;
    // The refusal is asked for before the close, while the id still stands for the attempt. The
    // verdict is captured by value, so it outlives the caller's frame.
    auto closeAttempt = [id, verdict] {
        if (verdict) {
            verdict->portRefused = nerim_quic_port_refused(id);
        }
        nerim_quic_close(id);
    };
    try {
        result = co_await completion->wait(std::move(closeAttempt));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        nerim_quic_close(id);
        std::rethrow_exception(failure);
    }
    // The handshake may complete although the task was cancelled meanwhile. No transport owns the
    // id yet, so each early exit from here on must close it by hand.
    if (co_await isTaskCancelled()) {
        nerim_quic_close(id);
        throw CancellationError();
    }
    // A usable result repeats the id that connect returned and carries the certificate bytes;
    // anything else counts as a missing certificate.
    if (id == 0 || result.value != id || result.data.empty()) {
        nerim_quic_close(id);
        throw NerimProtocolError::missingServerCertificate();
    }
    const std::vector<std::uint8_t> certificate(result.data.begin(), result.data.end());
    // The connection is not yet accepted while the known hosts decide. That may suspend, hence the
    // second cancellation check below.
    const bool trusted =
        co_await knownHosts->evaluate(host, port, certificate, profile.hostTrustPolicy);
    // Filled in before the throw for an untrusted peer, so the caller can read the details after
    // connect has failed.
    if (verdict) {
        verdict->evaluated = true;
        verdict->trusted = trusted;
        if (!trusted) {
            auto request = co_await knownHosts->pendingTrustRequest(host, port);
            // A pending request counts only if its fingerprint is that of the certificate just
            // presented; one left by a different certificate is ignored and the store's last error
            // is recorded instead.
            if (request &&
                request->presentedFingerprint == NerimKnownHosts::fingerprint(certificate)) {
                verdict->trustRequest = std::move(request);
            } else {
                verdict->storeError = co_await knownHosts->lastError();
            }
        }
    }
    if (co_await isTaskCancelled()) {
        nerim_quic_close(id);
        throw CancellationError();
    }
    if (!trusted) {
        nerim_quic_close(id);
        throw NerimTransportError::untrustedPeer();
    }
    if (nerim_quic_accept(id, true) != NERIM_QUIC_OK) {
        nerim_quic_close(id);
        throw NerimTransportError::cancelled();
    }
    auto executor = co_await asio::this_coro::executor;
    // From here the transport owns the id, and its destructor closes it.
    co_return std::make_shared<NerimVessaTransport>(Private{}, executor, id);
}

asio::awaitable<std::shared_ptr<NerimFramedStream>>
NerimVessaTransport::openStream(NerimStreamPriority priority) {
    co_await checkCancellation();
    auto opening = std::make_shared<vessa::StreamOpening>();
    // The released holder gives the callback its own reference, so the opening outlives this
    // coroutine if the answer comes late.
    opening->start(handle_,
                   std::make_unique<std::shared_ptr<vessa::StreamOpening>>(opening).release(),
                   &vessaStreamOpenCallback);
    auto giveUp = [opening] { opening->cancel(); };
    co_await opening->completion()->wait(std::move(giveUp));
    co_await checkCancellation();
    // No value means the opening was given up; a value of 0 means the library made no stream.
    const auto kept = opening->take();
    if (!kept) {
        throw CancellationError();
    }
    const std::uint64_t stream = *kept;
    if (stream == 0) {
        throw NerimTransportError::cannotCreateStream();
    }
    if (nerim_quic_set_priority(stream, libraryPriority(priority)) != NERIM_QUIC_OK) {
        // No stream object owns the id yet, so it is released here before the throw.
        nerim_quic_release_stream(stream);
        throw NerimTransportError::native("cannot set stream priority");
    }
    // The stream takes a share of this transport, so the connection stays up as long as the stream
    // lives.
    co_return std::make_shared<NerimVessaFramedStream>(stream, shared_from_this());
}

asio::awaitable<v1::WireMessage>
NerimVessaTransport::exchange(NerimStreamPriority priority, std::vector<v1::WireMessage> frames) {
    // Everything is encoded before a stream is opened, so the usual path hands the library
    // complete frames in one chain.
    std::vector<std::shared_ptr<const std::string>> encoded;
    encoded.reserve(frames.size());
    bool encodable = true;
    try {
        for (const auto& frame : frames) {
            encoded.push_back(std::make_shared<const std::string>(NerimFrameCodec::encode(frame)));
        }
    } catch (...) {
        encodable = false;
    }
    if (!encodable) {
        // The steps one by one: the stream is opened and the send meets the encoding failure,
        // as it does for a request sent on its own.
        auto stream = co_await openStream(priority);
        client_detail::StreamCloser closer{stream};
        for (std::size_t i = 0; i < frames.size(); ++i) {
            // Only the last frame finishes the sending side: three frames go out as keepOpen,
            // keepOpen, finish.
            const FrameEnd end = i + 1 == frames.size() ? FrameEnd::finish : FrameEnd::keepOpen;
            co_await stream->send(std::move(frames[i]), end);
        }
        co_return co_await stream->receive();
    }
    const auto header = static_cast<std::size_t>(NerimFrameCodec::headerSize);
    // Given the header of the answer, tells how many body bytes are still to be read, and throws
    // if they exceed the frame limit.
    auto more = [](std::string_view first) {
        return NerimVessaFramedStream::bodyLength(first, NerimFrameCodec::maximumFrameSize);
    };
    auto result =
        co_await vessa::exchangeChain(handle_, libraryPriority(priority), std::move(encoded),
                                      NerimVessaFramedStream::pieceSize, header, std::move(more));
    // An answer cut short surfaces here as a truncated-stream error.
    co_return NerimVessaFramedStream::frameOf(result.data);
}

} // namespace nerim
