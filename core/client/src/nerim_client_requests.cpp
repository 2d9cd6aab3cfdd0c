// Request streams: one stream per request, the stream hello, one response or a sequence.
#include <core/client/nerim_client.h>
#include <core/client/nerim_frame_codec.h>
#include <core/client/nerim_transport_error.h>
#include <core/platform/cancellation.h>
#include <core/platform/task.h>
#include <protocol/nerim_protocol_error.h>
#include <protocol/protocol_capability.h>
#include <protocol/request_envelope.h>
#include <protocol/response_acceptance.h>
#include <protocol/stream_hello.h>

#include "stream_closer.h"

namespace nerim {

namespace cap = NerimProtocolCapability;
using client_detail::StreamCloser;

namespace {

// Rejects any body kind but a response, and a response to another request. The kind comes first
// because protobuf's response() on another kind returns a default instance, which would show up as
// an ID mismatch with an empty ID instead of the real cause.
v1::Response checkedResponse(v1::WireMessage envelope, const std::string& requestID) {
    if (envelope.body_case() != v1::WireMessage::kResponse) {
        throw NerimProtocolError::unexpectedMessage("expected Response");
    }
    if (envelope.response().request_id() != requestID) {
        throw NerimProtocolError::requestIDMismatch(requestID, envelope.response().request_id());
    }
    // The envelope was taken by value, so its payload can be moved out instead of copied.
    return std::move(*envelope.mutable_response());
}

} // namespace

// Kinds without a case of their own, including values this build does not know, get bulk priority.
NerimStreamPriority NerimClient::priorityOf(v1::StreamChannelKind kind) noexcept {
    switch (kind) {
    case v1::STREAM_CHANNEL_KIND_CONTROL:
        return NerimStreamPriority::control;
    case v1::STREAM_CHANNEL_KIND_TERMINAL:
        return NerimStreamPriority::terminal;
    default:
        return NerimStreamPriority::bulk;
    }
}

bool NerimClient::supportsIsolated(std::string_view capability, std::uint32_t version) const {
    return negotiatedProtocol_ && negotiatedProtocol_->supports(capability, version);
}

// Returns 0 both before a protocol is negotiated and as a plain value callers can compare, so no
// optional is needed.
std::uint32_t NerimClient::versionOfIsolated(std::string_view capability) const {
    return negotiatedProtocol_ ? negotiatedProtocol_->versionOf(capability) : 0;
}

// Returns nothing when stream channels were not negotiated; the request is then the first frame on
// its stream.
std::optional<v1::WireMessage> NerimClient::streamHelloIsolated(const v1::Request& request) const {
    if (!supportsIsolated(cap::transportStreamChannels, 1)) {
        return std::nullopt;
    }
    v1::WireMessage hello;
    *hello.mutable_stream_hello() = NerimStreamHello::make(request, streamEpoch_);
    // The limit is on the serialized size: 1024 bytes pass, 1025 throw. Both callers build the
    // hello before they touch the transport, so an oversized one costs no stream.
    if (hello.ByteSizeLong() > 1024) {
        throw NerimProtocolError::unexpectedMessage("stream channel hello exceeds limit");
    }
    return hello;
}

// Sends the hello, if there is one, and then the request, and returns the stream still open for
// reading. The request ID is not set here, so it must already be in the request.
asio::awaitable<std::shared_ptr<NerimFramedStream>>
NerimClient::openRequestStreamIsolated(v1::Request request, FrameEnd end) {
    NerimRequestEnvelope::checkSendable(request);
    const NerimStreamHello::Channel channel = NerimStreamHello::channelFor(request);
    std::optional<v1::WireMessage> hello = streamHelloIsolated(request);
    // The local copy keeps this coroutine on one transport across its suspensions, even if the
    // member is reassigned meanwhile.
    auto transport = transport_;
    auto stream = co_await transport->openStream(priorityOf(channel.kind));
    // Holds the stream while the sends can still throw.
    StreamCloser closer{stream};
    if (hello) {
        // The request follows on the same stream, so the hello must not finish it; the caller's
        // choice of end applies to the request frame only.
        co_await stream->send(std::move(*hello), FrameEnd::keepOpen);
    }
    v1::WireMessage envelope;
    *envelope.mutable_request() = std::move(request);
    co_await stream->send(std::move(envelope), end);
    // Both sends succeeded: the guard lets go of the stream, which now belongs to the caller.
    // Doing this before the last send would leave a failed send unguarded.
    closer.stream.reset();
    co_return stream;
}

// Reads exactly one frame and leaves the stream as it is. The ID must be the one the request was
// sent with.
asio::awaitable<v1::Response>
NerimClient::receiveResponseIsolated(std::shared_ptr<NerimFramedStream> stream,
                                     std::string requestID) {
    auto envelope = co_await stream->receive();
    co_return checkedResponse(std::move(envelope), requestID);
}

// Hands all frames to the transport in one call and returns the raw reply, which the caller still
// has to check. The request is held by reference across the suspension, so the caller must keep it
// alive until this completes; it is copied into the envelope because callers compare the reply
// with it afterwards.
asio::awaitable<v1::WireMessage> NerimClient::exchangeIsolated(const v1::Request& request) {
    NerimRequestEnvelope::checkSendable(request);
    const NerimStreamHello::Channel channel = NerimStreamHello::channelFor(request);
    std::vector<v1::WireMessage> frames;
    if (auto hello = streamHelloIsolated(request)) {
        frames.push_back(std::move(*hello));
    }
    // The whole exchange runs on the transport's threads; the strand resumes once, with the
    // reply, and the stream is closed whatever happened.
    v1::WireMessage envelope;
    *envelope.mutable_request() = request;
    frames.push_back(std::move(envelope));
    auto transport = transport_;
    co_return co_await transport->exchange(priorityOf(channel.kind), std::move(frames));
}

// Replaces any ID the caller had set, then checks the reply against the whole request, not just
// its kind and ID as checkedResponse does.
asio::awaitable<v1::Response> NerimClient::acceptedIsolated(v1::Request request) {
    request.set_request_id(NerimRequestEnvelope::makeRequestID());
    auto reply = co_await exchangeIsolated(request);
    static_cast<void>(NerimResponseAcceptance::accept(request, reply));
    co_return std::move(*reply.mutable_response());
}

// Checks only the kind and ID of the reply; what the response holds is left to the caller.
asio::awaitable<v1::Response> NerimClient::request(v1::Request command) {
    return onStrand([command = std::move(command)](std::shared_ptr<NerimClient> self) mutable {
        // The inner coroutine captures nothing and takes its state as parameters, which live in
        // its own frame. A coroutine that used the outer lambda's captures would depend on that
        // closure outliving every suspension.
        return [](std::shared_ptr<NerimClient> client,
                  v1::Request request) -> asio::awaitable<v1::Response> {
            request.set_request_id(NerimRequestEnvelope::makeRequestID());
            auto reply = co_await client->exchangeIsolated(request);
            co_return checkedResponse(std::move(reply), request.request_id());
        }(std::move(self), std::move(command));
    });
}

// Unlike request(), this does not assign an ID: the caller sets one and passes the same one to
// receiveResponse.
asio::awaitable<std::shared_ptr<NerimFramedStream>>
NerimClient::openRequestStream(v1::Request request, FrameEnd end) {
    return onStrand([request = std::move(request), end](std::shared_ptr<NerimClient> self) mutable {
        return self->openRequestStreamIsolated(std::move(request), end);
    });
}

asio::awaitable<v1::Response>
NerimClient::receiveResponse(std::shared_ptr<NerimFramedStream> stream, std::string requestID) {
    return onStrand([stream = std::move(stream),
                     requestID = std::move(requestID)](std::shared_ptr<NerimClient> self) mutable {
        return self->receiveResponseIsolated(std::move(stream), std::move(requestID));
    });
}

asio::awaitable<NerimClient::ResponseSequence> NerimClient::streamingRequest(v1::Request command) {
    return onStrand([command = std::move(command)](std::shared_ptr<NerimClient> self) mutable {
        return self->streamingRequestIsolated(std::move(command));
    });
}

namespace {

// The server's end of the stream between two frames: the normal end of a streaming request.
bool endedBetweenFrames(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const NerimTransportError& error) {
        // Nothing of the next header had arrived. With 2 bytes of it read, available() would be 2
        // and the stream counts as cut off.
        return error.kind() == NerimTransportError::Kind::truncatedStream &&
               error.available() == 0 && error.expected() == NerimFrameCodec::headerSize;
    } catch (...) {
        return false;
    }
}

// The reader of a streaming request: yields every response for the id until the stream ends,
// the reader is cancelled or the stream fails. Finishes the sequence itself.
asio::awaitable<void> readResponses(std::shared_ptr<NerimFramedStream> stream,
                                    std::string requestID,
                                    NerimClient::ResponseSequence::Producer producer) {
    // Built once and passed to every yield as the failure for a full buffer.
    const auto overrun = std::make_exception_ptr(
        NerimProtocolError::unexpectedMessage("response sequence overran its buffer"));
    for (;;) {
        // Checked before each receive, so a cancelled reader ends the sequence without an error.
        if (co_await isTaskCancelled()) {
            producer.finish();
            co_return;
        }
        std::exception_ptr failure;
        std::optional<v1::Response> response;
        v1::WireMessage envelope;
        try {
            envelope = co_await stream->receive();
        } catch (...) {
            failure = std::current_exception();
        }
        if (!failure) {
            try {
                response = checkedResponse(std::move(envelope), requestID);
            } catch (...) {
                failure = std::current_exception();
            }
        }
        if (failure) {
            // Cancellation and a clean end finish the sequence normally; a frame cut short, a
            // wrong ID or another failure reaches the consumer as an error.
            producer.finish(isCancellation(failure) || endedBetweenFrames(failure) ? nullptr
                                                                                   : failure);
            co_return;
        }
        // The sequence takes no more responses, so the stream is closed instead of read on.
        if (!producer.yield(std::move(*response), overrun)) {
            stream->close();
            co_return;
        }
    }
}

} // namespace

asio::awaitable<NerimClient::ResponseSequence>
NerimClient::streamingRequestIsolated(v1::Request command) {
    command.set_request_id(NerimRequestEnvelope::makeRequestID());
    // Copied before the command is moved away; the reader needs it to match each response.
    const std::string requestID = command.request_id();
    auto stream = co_await openRequestStreamIsolated(std::move(command), FrameEnd::finish);
    // Named variables, not a structured binding: lambdas below capture them.
    auto made = ResponseSequence::make(responseSequenceBound);
    auto sequence = std::move(made.first);
    auto producer = std::move(made.second);
    auto body = [stream, requestID, producer]() {
        return readResponses(stream, requestID, producer);
    };
    auto reader = Task<void>::spawn(executor(), std::move(body));
    // Needs the spawned reader, so it can be installed only after the spawn. It marks the reader
    // cancelled before closing the stream under it.
    auto stop = [reader, stream] {
        reader.cancel();
        stream->close();
    };
    producer.setOnTermination(std::move(stop));
    co_return std::move(sequence);
}

} // namespace nerim
