/*
 * Runs a QUIC server for tests that speaks length-prefixed protobuf frames and can misbehave on
 * request. Stream bytes arrive on the server thread, are buffered per stream, cut into frames,
 * recorded and dispatched: a client hello, then an auth request, then requests that go to handlers
 * looked up by command. Faults and overrides from the configuration step in just before the normal
 * answer. Handlers must be registered before the server starts, and other threads send through
 * closures guarded by `senderGuard`, which lets a restart or the destructor replace the QUIC
 * server beneath them. The public methods mostly hand over to the session, file and forwarding
 * services.
 */
#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <random>
#include <shared_mutex>
#include <stdexcept>

#include <core/identity/nerim_authentication.h>
#include <protocol/message_codec.h>
#include <protocol/protocol_capability.h>
#include <protocol/protocol_version.h>
#include <protocol/request_envelope.h>
#include <protocol/stream_hello.h>
#include <support/nerim_test_server.h>

#include "file_service.h"
#include "forwarding_service.h"
#include "frame_writer.h"
#include "session_service.h"
#include "sshsig_verifier.h"

namespace nerim::test {

namespace cap = NerimProtocolCapability;
using StreamRef = TestStreamId;

namespace {

// A payload nested 101 groups deep, so that a decoder with a depth limit of 100 refuses it.
std::string deeplyNested() {
    // Bytes A3 06 are the varint 0x23 + 6 * 128 = 803 = 100 * 8 + 3, that is field 100 with wire
    // type 3. The end tag is 804, wire type 4.
    std::string payload;
    for (int i = 0; i < 101; ++i) {
        payload += "\xA3\x06"; // start group, field 100
    }
    // As many end tags as start tags, so the payload is well formed and depth is the only reason
    // to refuse it. It comes to 101 * 2 * 2 = 404 bytes.
    for (int i = 0; i < 101; ++i) {
        payload += "\xA4\x06"; // end group, field 100
    }
    return payload;
}

// Frames bytes that need not be a valid message, which appendFrame cannot do because it encodes a
// message. The length in front is correct: 404 bytes get the header 00 00 01 94.
std::vector<std::uint8_t> rawFrame(std::string_view payload) {
    std::vector<std::uint8_t> frame;
    const auto n = static_cast<std::uint32_t>(payload.size());
    for (int shift = 24; shift >= 0; shift -= 8) {
        frame.push_back(static_cast<std::uint8_t>(n >> shift));
    }
    frame.insert(frame.end(), payload.begin(), payload.end());
    return frame;
}

} // namespace

// Holds the state behind the public class. `connections` and `streams` belong to the server thread
// and have no lock; `mutex` guards what tests and the server thread share, and `senderGuard`
// guards the use of `quic` from other threads.
class NerimTestServer::Impl {
public:
    // The services are built from `config`, not from `configuration`, which has been moved from by
    // then. This works because `config` is declared before them.
    explicit Impl(NerimTestServerConfig configuration)
        : config(std::move(configuration)), sessions(config.streaming, config.onTerminalCommand),
          forwarding(config.forwarding) {}

    void start() { startQuic(config.quic); }

    // Replaces the QUIC server by a successor on the same port while the services, their threads
    // and the recorded frames live on. Whatever the successor needs from the old server is read
    // first, before it is stopped and destroyed.
    void restart(const RestartPlan& plan) {
        QuicTestServerConfig next = config.quic;
        next.port = quic->port();
        // Connection numbers go on where the old server stopped: with a first number of 3 and 2
        // connections recorded, the successor starts at 5. A stream reference kept from before
        // then names no new connection, and a new client does not find the authenticated state of
        // an old one.
        next.first_connection = firstConnection + quic->record().connections;
        next.connection_action = plan.connectionAction;
        next.wait_for_port = true;
        if (plan.keepCertificate) {
            next.certificate_pem = quic->certificate_pem();
            next.key_pem = quic->key_pem();
        }
        // The clients learn of the end at once; their attach streams end on this side. A
        // client that tries again at once meets a port nobody answers until the successor is
        // up, as with a real restart, not the server that is going.
        quic->set_connection_action(ConnectionAction::unanswered);
        // Clients are dropped while the server thread still runs, so that the end of their streams
        // can still reach the handlers.
        quic->drop_connections(ConnectionDrop::close);
        {
            // Taking the lock exclusively waits for sends in progress; later ones see the flag and
            // drop their frames. The lock is released before stop(), since a handler on the server
            // thread may itself be waiting for it in a sender.
            std::unique_lock lock(senderGuard);
            quicStopped = true;
        }
        quic->stop();
        quic.reset();
        // Comes after the old server has stopped and before the next one starts, so no request
        // handler runs in between.
        sessions.forgetTerminals(plan.forgetTerminals);
        firstConnection = next.first_connection;
        startQuic(std::move(next));
        // Sends are let through again only once `quic` points to the successor. Until then a
        // terminal or forwarding thread has its frames dropped.
        std::unique_lock lock(senderGuard);
        quicStopped = false;
    }

    // Builds and starts a QUIC server whose streams all get the same script, whatever their
    // number. The callbacks capture `this` and run on the server thread.
    void startQuic(QuicTestServerConfig quicConfig) {
        quicConfig.stream_script = [this](std::size_t) {
            StreamScript script;
            script.action = StreamAction::handler;
            script.handler = [this](QuicTestServer&, TestStreamId id,
                                    std::span<const std::uint8_t> data,
                                    bool fin) { onStreamData(id, data, fin); };
            // A client that resets or stops a kept stream has let it go, as with a finish.
            script.on_abort = [this](QuicTestServer&, TestStreamId id, StreamAbort, std::uint64_t) {
                endStream(id);
            };
            script.on_acked = [this](QuicTestServer&, TestStreamId id, std::uint64_t offset) {
                forwarding.acknowledged(id, offset);
            };
            return script;
        };
        // The callbacks use `quic`, so the server stays paused until the member has been assigned.
        // Without this an early stream could meet a null or old pointer.
        quicConfig.start_paused = true;
        quic = std::make_unique<QuicTestServer>(std::move(quicConfig));
        quic->resume();
    }

    // Terminal reader threads keep sending until the sessions go, which is after the QUIC
    // server: stop their sends first, then the server.
    ~Impl() {
        {
            std::unique_lock lock(senderGuard);
            quicStopped = true;
        }
        // The handlers use `quic`: end its thread before the member changes.
        if (quic) {
            // reset() clears the pointer before it destroys the server, so a handler still running
            // would find `quic` null.
            quic->stop();
        }
        quic.reset();
    }

    // What the handshake leaves for later frames of the same connection. `challenge` stays empty
    // until a server hello has been prepared, and authResult refuses a signature while it is
    // empty.
    struct Connection {
        std::size_t index = 0;
        bool authenticated = false;
        NerimNegotiatedProtocol negotiated;
        v1::ClientHello hello;
        std::string challenge;
    };

    // State of one stream between deliveries. `buffer` holds the bytes of a frame not yet
    // complete, `first` tells whether a stream hello may still come, and `ended` keeps `onEnd`
    // from running twice.
    struct Stream {
        std::string buffer;
        bool first = true;
        std::optional<v1::StreamHello> hello;
        bool kept = false;
        bool ended = false;
        std::function<void(const v1::WireMessage&)> onFrame;
        std::function<void()> onEnd;
    };

    // The view of one request that a handler gets. It lives on the stack of request(), so a
    // handler that answers later must take sender(), batchSender() or finisher() and not keep the
    // context.
    class Context final : public RequestContext {
    public:
        Context(Impl& impl, StreamRef ref, v1::Request request)
            : impl_(impl), ref_(ref), request_(std::move(request)) {}
        const v1::Request& request() const override { return request_; }
        std::size_t connection() const override { return ref_.connection; }
        void reply(v1::Response response, bool finish) override {
            // A handler may set an ID of its own; only an empty one is filled in from the request.
            if (response.request_id().empty()) {
                response.set_request_id(request_.request_id());
            }
            v1::WireMessage message;
            *message.mutable_response() = std::move(response);
            sendFrame(message, finish);
        }
        void sendFrame(const v1::WireMessage& message, bool finish) override {
            // Uses `quic` without `senderGuard`, which suits a handler on the server thread,
            // because that thread is stopped before `quic` changes. Other threads need sender().
            impl_.quic->send(ref_, frameOf(message), finish);
        }
        void keepStream(std::function<void(const v1::WireMessage&)> onFrame,
                        std::function<void()> onEnd) override {
            // Changes server-thread state without a lock, so call it from the handler itself.
            // Later frames that are not a hello, an auth request or a request then go to
            // `onFrame`.
            auto& stream = impl_.streams[key(ref_)];
            stream.kept = true;
            stream.onFrame = std::move(onFrame);
            stream.onEnd = std::move(onEnd);
        }
        std::function<void(const v1::WireMessage&, bool)> sender() override {
            // The closure copies the Impl pointer and the stream reference, not the context,
            // because it may be called long after the context is gone. It must not be called once
            // the Impl is destroyed.
            Impl* impl = &impl_;
            StreamRef ref = ref_;
            return [impl, ref](const v1::WireMessage& message, bool finish) {
                // A shared lock lets several threads send at once, yet keeps `quic` alive for the
                // length of the call. Once `quicStopped` is set the frame is dropped without an
                // error.
                std::shared_lock lock(impl->senderGuard);
                if (!impl->quicStopped) {
                    impl->quic->send(ref, frameOf(message), finish);
                }
            };
        }
        std::function<void(const std::vector<v1::WireMessage>&, bool)> batchSender() override {
            Impl* impl = &impl_;
            StreamRef ref = ref_;
            return [impl, ref](const std::vector<v1::WireMessage>& messages, bool finish) {
                // Sizes are added up first so that the buffer is allocated once: messages of 10
                // and 20 bytes need 14 + 24 = 38. The frames then leave in a single send, in the
                // order of the list.
                std::size_t size = 0;
                for (const auto& message : messages) {
                    size += frameSizeOf(message);
                }
                std::vector<std::uint8_t> bytes;
                bytes.reserve(size);
                for (const auto& message : messages) {
                    appendFrame(message, bytes);
                }
                // Locked only after encoding, so a large batch does not hold up a restart while it
                // is being built.
                std::shared_lock lock(impl->senderGuard);
                if (!impl->quicStopped) {
                    impl->quic->send(ref, std::move(bytes), finish);
                }
            };
        }
        std::function<void()> finisher() override {
            Impl* impl = &impl_;
            StreamRef ref = ref_;
            return [impl, ref] {
                std::shared_lock lock(impl->senderGuard);
                if (!impl->quicStopped) {
                    // No bytes, only the finish flag: the stream ends without another frame.
                    impl->quic->send(ref, {}, true);
                }
            };
        }
        std::int64_t stream() const override { return ref_.stream; }
        const std::filesystem::path& fileRoot() const override { return impl_.files.root(); }

    private:
        Impl& impl_;
        StreamRef ref_;
        v1::Request request_;
    };

    // Cuts whole frames out of whatever pieces the stream delivers. A frame may span several
    // calls, and one call may carry several frames.
    void onStreamData(StreamRef ref, std::span<const std::uint8_t> data, bool fin) {
        auto& stream = streams[key(ref)];
        stream.buffer.append(reinterpret_cast<const char*>(data.data()), data.size());
        // Frames are cut from the front; the consumed bytes go in one erase at the end.
        std::size_t at = 0;
        // With 10 bytes buffered and a first length of 3, one frame of 7 bytes is handled and the
        // 3 bytes left are too few for a header, so they wait for the next call.
        while (stream.buffer.size() - at >= 4) {
            std::uint32_t length = 0;
            for (std::size_t i = 0; i < 4; ++i) {
                // Big-endian: the header 00 00 01 2C gives 0, 0, 1 and then 1 * 256 + 44 = 300.
                length = length * 256 + static_cast<std::uint8_t>(stream.buffer[at + i]);
            }
            if (stream.buffer.size() - at < 4 + static_cast<std::size_t>(length)) {
                break;
            }
            auto message = NerimMessageCodec::decode<v1::WireMessage>(
                std::string_view(stream.buffer).substr(at + 4, length));
            at += 4 + static_cast<std::size_t>(length);
            if (!message) {
                // An undecodable frame resets the stream and is not recorded. Its length is still
                // known, so the loop goes on with the frame after it.
                quic->reset(ref, 0x102);
                continue;
            }
            // Recorded before it is handled, so a test that waits for a frame may wake before the
            // answer has been sent.
            record(ref, *message);
            onFrame(ref, std::move(*message));
        }
        stream.buffer.erase(0, at);
        // The end is handled after the frames, so a request that arrives together with the finish
        // can keep its stream first and still have `onEnd` called.
        if (fin) {
            endStream(ref);
        }
    }

    // Reached by a finish, a reset or a stop, and possibly by more than one of them for the same
    // stream. Streams that no handler has kept are left alone.
    void endStream(StreamRef ref) {
        auto& ended = streams[key(ref)];
        if (ended.kept && !ended.ended) {
            // Set before the callback runs, so that a second call finds the stream already ended.
            ended.ended = true;
            if (ended.onEnd) {
                ended.onEnd();
            }
        }
    }

    void record(StreamRef ref, v1::WireMessage& message) {
        if (message.has_forward_frame() && !forwarding.recordsFrames()) {
            return;
        }
        // Without chunk data the bytes step aside while the frame is copied.
        std::string* chunkData =
            !config.recordChunkData && message.has_request() &&
                    message.request().has_write_file_chunk()
                ? message.mutable_request()->mutable_write_file_chunk()->mutable_data()
                : nullptr;
        std::string aside;
        // The first swap leaves the message with empty data for the recorded copy, and the second
        // gives the bytes back for the handler. Large chunks are thus neither copied nor kept, but
        // the test still sees that the frame came.
        if (chunkData != nullptr) {
            chunkData->swap(aside);
        }
        {
            std::lock_guard lock(mutex);
            frames.push_back({ref.connection, ref.stream, message});
        }
        if (chunkData != nullptr) {
            chunkData->swap(aside);
        }
        changed.notify_all();
    }

    // Creates the entry at the first frame of a connection. Map references stay valid when other
    // entries are added, so callers may hold on to the result.
    Connection& connectionOf(std::size_t id) {
        auto [it, inserted] = connections.try_emplace(id);
        if (inserted) {
            it->second.index = id;
        }
        return it->second;
    }

    static std::pair<std::size_t, std::int64_t> key(StreamRef ref) {
        return {ref.connection, ref.stream};
    }

    // Sends `fault` in place of a correct frame; false when there is none.
    bool sendFault(StreamRef ref, FrameFault fault, const std::string& requestID) {
        v1::WireMessage message;
        switch (fault) {
        case FrameFault::none:
            return false;
        case FrameFault::lengthOverLimit:
            // The header 00 40 00 01 announces 4 * 1024 * 1024 + 1 = 4194305 bytes, but only two
            // follow and the stream stays open. A client has to refuse on the length alone.
            quic->send(ref, {0x00, 0x40, 0x00, 0x01, 0x0A, 0x00}, false);
            return true;
        case FrameFault::truncatedHeader:
            // Two of the four header bytes, then the end of the stream.
            quic->send(ref, {0x00, 0x00}, true);
            return true;
        case FrameFault::garbagePayload:
            // Each 0xFF has its continuation bit set, so the first tag never ends and the payload
            // cannot be decoded, although the frame length of 5 is right.
            quic->send(ref, rawFrame("\xFF\xFF\xFF\xFF\xFF"), false);
            return true;
        case FrameFault::deepNesting:
            quic->send(ref, rawFrame(deeplyNested()), false);
            return true;
        case FrameFault::wrongBody:
            message.mutable_auth_result()->set_ok(true);
            break;
        case FrameFault::missingBody:
            // The message is sent as it was created, with no body chosen.
            break;
        case FrameFault::missingResult:
            // The ID is right but no result is set, so a client gets past the ID check and must
            // notice the missing result.
            message.mutable_response()->set_request_id(requestID);
            break;
        case FrameFault::mismatchedID:
            message.mutable_response()->set_request_id(NerimRequestEnvelope::makeRequestID());
            message.mutable_response()->mutable_ack();
            break;
        case FrameFault::upperCaseID: {
            // Differs from the request's ID only in the case of its letters, so it tests whether
            // the client compares IDs exactly.
            std::string upper = requestID;
            std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
            message.mutable_response()->set_request_id(upper);
            message.mutable_response()->mutable_ack();
            break;
        }
        case FrameFault::silence:
            // Nothing is sent and the stream stays open, so only a timeout on the client's side
            // ends its wait.
            return true;
        case FrameFault::resetStream:
            quic->reset(ref, 0x101);
            return true;
        case FrameFault::endOfStream:
            quic->send(ref, {}, true);
            return true;
        }
        quic->send(ref, frameOf(message), false);
        return true;
    }

    FaultPlan currentFault() {
        // Returns a copy, since setFault may change the plan from another thread. The plan is not
        // used up: it applies until it is replaced.
        std::lock_guard lock(mutex);
        return config.fault;
    }

    // Dispatches by message body. Requests go to request() even on a kept stream, and other bodies
    // are ignored unless a handler has kept the stream.
    void onFrame(StreamRef ref, v1::WireMessage message) {
        auto& connection = connectionOf(ref.connection);
        auto& stream = streams[key(ref)];
        // Cleared by whatever frame comes first, so a stream hello counts only at the very start;
        // a later one resets the stream.
        const bool first = std::exchange(stream.first, false);
        switch (message.body_case()) {
        case v1::WireMessage::kClientHello:
            serverHello(ref, connection, message.client_hello());
            return;
        case v1::WireMessage::kAuthRequest:
            authResult(ref, connection, message.auth_request());
            return;
        case v1::WireMessage::kStreamHello:
            if (first) {
                stream.hello = message.stream_hello();
                return;
            }
            quic->reset(ref, 0x103);
            return;
        case v1::WireMessage::kRequest:
            request(ref, connection, stream, std::move(*message.mutable_request()));
            return;
        default:
            if (stream.kept && stream.onFrame) {
                stream.onFrame(message);
            }
            return;
        }
    }

    void serverHello(StreamRef ref, Connection& connection, const v1::ClientHello& hello) {
        const FaultPlan fault = currentFault();
        // A fault here leaves the connection without a challenge, so an auth request that follows
        // on a fresh connection is refused.
        if (fault.point == FaultPoint::serverHello && sendFault(ref, fault.fault, {})) {
            return;
        }
        NerimNegotiatedProtocol negotiated;
        try {
            negotiated = NerimProtocolNegotiator::negotiate(hello, config.support);
        } catch (const std::exception&) {
            quic->reset(ref, 0x104);
            return;
        }
        if (config.selectionOverride) {
            // Replaces the capabilities but not the version. It is stored below as the negotiated
            // result, so later checks on this connection follow the override and not the real
            // negotiation.
            if (auto selection = config.selectionOverride(connection.index)) {
                negotiated.capabilities = std::move(*selection);
            }
        }
        connection.negotiated = negotiated;
        connection.hello = hello;
        // Another client hello on the same connection replaces the challenge, and a signature over
        // the earlier one no longer verifies.
        std::string challenge(32, '\0');
        std::random_device random;
        for (auto& byte : challenge) {
            byte = static_cast<char>(random());
        }
        connection.challenge = challenge;
        v1::WireMessage message;
        auto& server = *message.mutable_server_hello();
        server.set_protocol_version(negotiated.version);
        server.set_challenge(challenge);
        server.set_server_instance(config.serverInstance);
        for (auto& selection : negotiated.capabilitySelections()) {
            *server.add_capabilities() = selection;
        }
        quic->send(ref, frameOf(message), false);
    }

    void authResult(StreamRef ref, Connection& connection, const v1::AuthRequest& auth) {
        // Rebuilds the message the client should have signed from what this side stored: the
        // challenge, the user name of the client hello and the server instance. `proofText` only
        // views `proof`, which must outlive the check.
        const auto proof = NerimAuthentication::proofMessage(
            std::span(reinterpret_cast<const std::uint8_t*>(connection.challenge.data()),
                      connection.challenge.size()),
            connection.hello.username(), config.serverInstance);
        const std::string_view proofText(reinterpret_cast<const char*>(proof.data()), proof.size());
        const bool known = std::find(config.authorizedKeys.begin(), config.authorizedKeys.end(),
                                     auth.public_key()) != config.authorizedKeys.end();
        // The signature is checked only for a listed key and after a server hello; otherwise the
        // short circuit makes the result false.
        const bool verified = known && !connection.challenge.empty() &&
                              verifySSHSignature(auth.public_key(), auth.signature_pem(), proofText,
                                                 NerimProtocolVersion::authenticationContext);
        v1::WireMessage message;
        auto& result = *message.mutable_auth_result();
        result.set_ok(verified);
        if (verified) {
            // Settled before the result is edited or replaced by a fault, so those change what the
            // client is told and not whether this side accepts its requests.
            connection.authenticated = true;
            if (connection.negotiated.supports(cap::transportStreamChannels, 1)) {
                result.set_stream_epoch(config.streamEpoch);
            }
        } else {
            result.set_error_code("auth_failed");
            result.set_message(known ? "signature did not verify" : "unknown key");
        }
        if (config.editAuthResult) {
            config.editAuthResult(result);
        }
        const FaultPlan fault = currentFault();
        if (fault.point == FaultPoint::authResult && sendFault(ref, fault.fault, {})) {
            return;
        }
        // Finishes the stream, unlike the server hello, which leaves it open for the auth request.
        quic->send(ref, frameOf(message), true);
    }

    // Runs the checks in a fixed order: authentication, stream hello, fault, reply override,
    // handler. The first one that answers ends the work, so a fault shows up even for a command
    // without a handler.
    void request(StreamRef ref, Connection& connection, Stream& stream, v1::Request request) {
        if (!connection.authenticated) {
            quic->reset(ref, 0x105);
            return;
        }
        Context context(*this, ref, std::move(request));
        if (connection.negotiated.supports(cap::transportStreamChannels, 1)) {
            const auto expected = NerimStreamHello::channelFor(context.request());
            // With stream channels negotiated, the hello must name the epoch, version 1, the
            // channel kind and handle derived from this request, and its request ID. A missing or
            // different hello gets an error reply, not a reset.
            if (!stream.hello || stream.hello->epoch() != config.streamEpoch ||
                stream.hello->version() != 1 || stream.hello->channel_kind() != expected.kind ||
                stream.hello->handle() != expected.handle ||
                stream.hello->request_id() != context.request().request_id()) {
                context.replyError("invalid_stream_hello", "the stream hello does not match");
                return;
            }
        }
        const FaultPlan fault = currentFault();
        // A plan without a command hits any request; with one, only requests of that command.
        if (fault.point == FaultPoint::request &&
            (!fault.command || *fault.command == context.request().command_case()) &&
            sendFault(ref, fault.fault, context.request().request_id())) {
            return;
        }
        if (config.replyOverride) {
            // An empty result from the override lets the request go on to its handler.
            if (auto reply = config.replyOverride(context.request())) {
                context.reply(std::move(*reply), true);
                return;
            }
        }
        RequestHandler handler;
        {
            std::lock_guard lock(mutex);
            auto found = handlers.find(context.request().command_case());
            if (found != handlers.end()) {
                // Copied out so that the handler runs without `mutex`. It can then call
                // registerHandler or receivedFrames, which take the same lock and would otherwise
                // deadlock.
                handler = found->second;
            }
        }
        if (!handler) {
            context.replyError("unsupported", "the test server does not serve this request");
            return;
        }
        handler(context);
    }

    // `fault` is read and written under `mutex`, because setFault can change it while the server
    // runs.
    NerimTestServerConfig config;
    // Declared before the sessions so that they outlive the terminals' reader threads.
    std::shared_mutex senderGuard;
    // Guarded by `senderGuard`: written under the exclusive lock, read under a shared one.
    bool quicStopped = false;
    SessionService sessions;
    FileService files;
    // Members are destroyed in reverse order, so this service joins its threads while `sessions`
    // and `senderGuard` still exist.
    ForwardingService forwarding;
    // The public accessors use it without a lock, so they must not run at the same time as
    // restart().
    std::unique_ptr<QuicTestServer> quic;
    std::size_t firstConnection = 0; // of the current QUIC server
    // State of the server thread.
    std::map<std::size_t, Connection> connections;
    // Keyed by connection and stream, as stream numbers repeat between connections. Entries are
    // not erased when a stream ends, which keeps references to them valid.
    std::map<std::pair<std::size_t, std::int64_t>, Stream> streams;
    // Guarded by `mutex`.
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::vector<ReceivedFrame> frames;
    std::map<v1::Request::CommandCase, RequestHandler> handlers;
};

NerimTestServer::NerimTestServer(NerimTestServerConfig config)
    : impl_(std::make_unique<Impl>(std::move(config))) {
    // Handlers go in before start(), so the first request already finds them. The services call
    // registerHandler on this object, which needs `impl_` to be set.
    impl_->sessions.registerHandlers(*this);
    impl_->files.registerHandlers(*this, impl_->config);
    Impl* impl = impl_.get();
    // Forwarding threads may reset a stream at any time, so this closure takes the same guard as
    // the senders and does nothing once the QUIC server has stopped.
    impl_->forwarding.registerHandler(*this, [impl](TestStreamId stream, std::uint64_t code) {
        std::shared_lock lock(impl->senderGuard);
        if (!impl->quicStopped) {
            impl->quic->reset(stream, code);
        }
    });
    impl_->start();
}

// Defined here because destroying the unique_ptr needs the complete Impl type.
NerimTestServer::~NerimTestServer() = default;

// Starts from the client's own defaults, so a capability added there is supported here as well.
NerimProtocolSupport NerimTestServer::fullSupport() {
    NerimProtocolSupport support = NerimProtocolSupport::clientDefault();
    support.capabilities.push_back({std::string(cap::datagramState), 2, 3});
    return support;
}

// restart() hands this port to the successor, so it stays the same for the life of the object.
std::uint16_t NerimTestServer::port() const {
    return impl_->quic->port();
}

// The reference is taken from the current QUIC server, which restart() destroys, so copy the value
// if it is needed afterwards.
const std::vector<std::uint8_t>& NerimTestServer::certificateDER() const {
    return impl_->quic->certificate_der();
}

const std::string& NerimTestServer::certificatePEM() const {
    return impl_->quic->certificate_pem();
}

const std::string& NerimTestServer::keyPEM() const {
    return impl_->quic->key_pem();
}

const std::filesystem::path& NerimTestServer::fileRoot() const {
    return impl_->files.root();
}

// Replaces an earlier handler for the same command, including one a service has registered. A
// request already being handled keeps the old one.
void NerimTestServer::registerHandler(v1::Request::CommandCase command, RequestHandler handler) {
    std::lock_guard lock(impl_->mutex);
    impl_->handlers[command] = std::move(handler);
}

// Returns a copy, or an empty function when none is registered. A test can wrap a built-in handler
// by fetching it here and registering one that calls it.
RequestHandler NerimTestServer::handler(v1::Request::CommandCase command) const {
    std::lock_guard lock(impl_->mutex);
    auto found = impl_->handlers.find(command);
    return found == impl_->handlers.end() ? RequestHandler() : found->second;
}

void NerimTestServer::setFault(FaultPlan plan) {
    std::lock_guard lock(impl_->mutex);
    impl_->config.fault = plan;
}

std::vector<ReceivedFrame> NerimTestServer::receivedFrames() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->frames;
}

bool NerimTestServer::waitForFrames(
    const std::function<bool(const std::vector<ReceivedFrame>&)>& done,
    std::chrono::milliseconds timeout) const {
    // `done` runs with `mutex` held, so it must look only at the frames passed to it; calling
    // receivedFrames from it would deadlock. Frames already recorded count, and on a timeout the
    // result is what `done` says at that moment.
    std::unique_lock lock(impl_->mutex);
    return impl_->changed.wait_for(lock, timeout, [&] { return done(impl_->frames); });
}

// Covers the current QUIC server only and starts anew after restart(), whereas receivedFrames()
// goes on across it.
QuicTestRecord NerimTestServer::quicRecord() const {
    return impl_->quic->record();
}

std::vector<std::string> NerimTestServer::compressedChunks() const {
    return impl_->files.compressedChunks();
}

bool NerimTestServer::waitForWatches(std::size_t count, std::chrono::milliseconds timeout) const {
    return impl_->files.waitForWatches(count, timeout);
}

void NerimTestServer::dropConnections(ConnectionDrop drop) {
    impl_->quic->drop_connections(drop);
}

// Holds for the current QUIC server; after restart() the action from the restart plan applies.
void NerimTestServer::setConnectionAction(ConnectionAction action) {
    impl_->quic->set_connection_action(action);
}

void NerimTestServer::restart(const RestartPlan& plan) {
    impl_->restart(plan);
}

std::vector<std::string> NerimTestServer::terminalIDs() const {
    return impl_->sessions.terminalIDs();
}

std::string NerimTestServer::defaultWorkspaceID() const {
    return impl_->sessions.defaultWorkspaceID();
}

void NerimTestServer::setStreamingPlan(StreamingPlan plan) {
    impl_->sessions.streaming().setPlan(std::move(plan));
}

std::vector<AttachmentRecord> NerimTestServer::attachments() const {
    return impl_->sessions.streaming().attachments();
}

std::optional<AttachmentRecord> NerimTestServer::attachment(const std::string& attachmentID) const {
    return impl_->sessions.streaming().attachment(attachmentID);
}

std::optional<AttachmentRecord>
NerimTestServer::waitForAttachment(const std::string& terminalID,
                                   std::chrono::milliseconds timeout) const {
    return impl_->sessions.streaming().waitForAttachment(terminalID, timeout);
}

std::vector<v1::TerminalCommand>
NerimTestServer::terminalCommands(const std::string& attachmentID) const {
    return impl_->sessions.streaming().commands(attachmentID);
}

bool NerimTestServer::waitForTerminalCommands(
    const std::string& attachmentID,
    const std::function<bool(const std::vector<v1::TerminalCommand>&)>& done,
    std::chrono::milliseconds timeout) const {
    return impl_->sessions.streaming().waitForCommands(attachmentID, done, timeout);
}

std::vector<std::string> NerimTestServer::screenText(const std::string& terminalID) const {
    return impl_->sessions.screen(terminalID)->screenText();
}

bool NerimTestServer::waitForScreen(
    const std::string& terminalID, const std::function<bool(const std::vector<std::string>&)>& done,
    std::chrono::milliseconds timeout) const {
    return impl_->sessions.screen(terminalID)->waitForScreen(done, timeout);
}

void NerimTestServer::writeToTerminal(const std::string& terminalID, std::string_view bytes) {
    impl_->sessions.writeToTerminal(terminalID, bytes);
}

terminal::v2::State NerimTestServer::exportState(const std::string& terminalID,
                                                 std::uint32_t includedHistoryRows) {
    return impl_->sessions.screen(terminalID)->exportState(includedHistoryRows);
}

terminal::v2::State NerimTestServer::pushState(const std::string& attachmentID,
                                               const StatePush& push) {
    return impl_->sessions.streaming().pushState(attachmentID, push);
}

void NerimTestServer::pushScriptedState(const std::string& attachmentID,
                                        const terminal::v2::State& state,
                                        const TransferOptions& transfer) {
    impl_->sessions.streaming().pushScriptedState(attachmentID, state, transfer);
}

v1::TerminalStateDiff NerimTestServer::pushDiff(const std::string& attachmentID,
                                                const StatePush& push) {
    return impl_->sessions.streaming().pushDiff(attachmentID, push);
}

void NerimTestServer::pushScriptedDiff(const std::string& attachmentID,
                                       const v1::TerminalStateDiff& diff,
                                       const TransferOptions& transfer) {
    impl_->sessions.streaming().pushScriptedDiff(attachmentID, diff, transfer);
}

void NerimTestServer::pushHistoryPage(const std::string& attachmentID,
                                      const terminal::v2::HistoryPage& page,
                                      const TransferOptions& transfer) {
    impl_->sessions.streaming().pushHistoryPage(attachmentID, page, transfer);
}

std::string NerimTestServer::grantLease(const std::string& attachmentID,
                                        std::optional<std::uint32_t> ttlMilliseconds) {
    return impl_->sessions.streaming().grantLease(attachmentID, ttlMilliseconds);
}

void NerimTestServer::revokeLease(const std::string& attachmentID, const std::string& reason) {
    impl_->sessions.streaming().revokeLease(attachmentID, reason);
}

void NerimTestServer::pushClipboardWrite(const std::string& attachmentID,
                                         const v1::ClipboardWrite& write) {
    // Wraps the write in a terminal event, so it takes the same path as pushEvent.
    v1::TerminalEvent event;
    *event.mutable_clipboard_write() = write;
    impl_->sessions.streaming().pushEvent(attachmentID, std::move(event));
}

void NerimTestServer::pushEvent(const std::string& attachmentID, v1::TerminalEvent event) {
    impl_->sessions.streaming().pushEvent(attachmentID, std::move(event));
}

void NerimTestServer::finishAttachStream(const std::string& attachmentID) {
    impl_->sessions.streaming().finishStream(attachmentID);
}

void NerimTestServer::stopReadingAttachStream(const std::string& attachmentID, std::uint64_t code) {
    // The QUIC server knows streams by connection and stream number, so the attachment's record
    // supplies both. An unknown ID throws and nothing is sent.
    auto record = attachment(attachmentID);
    if (!record) {
        throw std::invalid_argument("no attachment " + attachmentID);
    }
    impl_->quic->stop_sending(TestStreamId{record->connection, record->stream}, code);
}

void NerimTestServer::sendDatagram(std::size_t connection, std::string bytes) {
    // Copies by length and not up to a zero byte, so binary content arrives whole.
    impl_->quic->send_datagram(connection, std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

void NerimTestServer::setForwardingPlan(ForwardingPlan plan) {
    impl_->forwarding.setPlan(plan);
}

std::vector<ForwardRecord> NerimTestServer::forwards() const {
    return impl_->forwarding.forwards();
}

bool NerimTestServer::waitForForwards(
    const std::function<bool(const std::vector<ForwardRecord>&)>& done,
    std::chrono::milliseconds timeout) const {
    return impl_->forwarding.waitFor(done, timeout);
}

} // namespace nerim::test
