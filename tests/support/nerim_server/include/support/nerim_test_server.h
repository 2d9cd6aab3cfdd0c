#pragma once
// The Nerim test server: the nerim.v1 protocol on the QUIC test server (loopback, port 0, a
// self-signed certificate made at start). It checks the handshake (the proof signature is
// verified against the user's authorized key), the stream hellos, dispatches requests to
// registered handlers over a small session model (workspaces, terminals on real
// pseudo-terminals running /bin/sh, attachments with leases) and a file service in a private
// temporary folder, injects faults and records every frame it receives.
// Threads: the QUIC server thread runs every handler; terminal output is read on one thread
// per terminal. The public functions may be called from any thread.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nerim/v1/envelope.pb.h>
#include <nerim/v1/request.pb.h>
#include <nerim/v1/response.pb.h>

#include <protocol/protocol_negotiation.h>
#include <support/quic_test_server.h>

namespace nerim::test {

// A malformed or wrong answer the server sends in place of a correct one.
enum class FrameFault {
    none,
    lengthOverLimit, // a header announcing 4,194,305 bytes
    truncatedHeader, // two header bytes, then the end of the stream
    garbagePayload,  // a frame whose payload is not a WireMessage
    deepNesting,     // a payload nested 101 messages deep
    wrongBody,       // an AuthResult where a Response (or ServerHello) belongs
    missingBody,     // a WireMessage without a body
    missingResult,   // a Response without a result
    mismatchedID,    // a Response for another request id
    upperCaseID,     // the request id echoed in upper case
    silence,         // no answer at all; the stream stays open
    resetStream,     // the stream is reset
    endOfStream,     // the send side is finished without a frame
};

// Where a fault applies: the handshake's ServerHello, its AuthResult, or the replies to one
// command (every command when unset).
enum class FaultPoint { serverHello, authResult, request };

struct FaultPlan {
    FrameFault fault = FrameFault::none;
    FaultPoint point = FaultPoint::request;
    std::optional<v1::Request::CommandCase> command;
};

struct NerimTestServerConfig {
    // What the server supports; the selection is the protocol's own negotiation.
    NerimProtocolSupport support;
    // Replaces the selection of the n-th connection's hello (0-based) when it returns a value,
    // e.g. to force the datagram dependency mismatch.
    std::function<std::optional<NerimNegotiatedProtocol::CapabilityVersions>(std::size_t)>
        selectionOverride;
    std::string serverInstance = "7f1d6a52-3c4b-4e8a-9d10-5b2f8c6e1a93";
    std::uint64_t streamEpoch = 0x5eed;
    // Authorized-key lines allowed to log in, for any user name.
    std::vector<std::string> authorizedKeys;
    FaultPlan fault;
    // Edits every AuthResult before it is sent (after the signature check).
    std::function<void(v1::AuthResult&)> editAuthResult;
    // Answers in place of the dispatcher when it returns a value; the request id is filled in
    // unless the reply sets one.
    std::function<std::optional<v1::Response>(const v1::Request&)> replyOverride;
    // Batches a watch sends before its error (when set); without it a watch reports the
    // changes of its folders as they happen.
    std::optional<std::vector<v1::FileChangesResponse>> scriptedWatchBatches;
    std::optional<v1::ErrorResponse> watchErrorAfterBatches;
    // Passed to the QUIC server (certificate, idle timeout, connection actions); its stream
    // scripts are the server's own.
    QuicTestServerConfig quic;
};

// One frame the server received.
struct ReceivedFrame {
    std::size_t connection = 0; // 0-based, in arrival order
    std::int64_t stream = -1;
    v1::WireMessage message;
};

// What a request handler is given: the request and the ways to answer on its stream.
class RequestContext {
public:
    virtual ~RequestContext() = default;
    virtual const v1::Request& request() const = 0;
    virtual std::size_t connection() const = 0;
    // Sends one response (its request id is filled in); `finish` ends the stream after it.
    virtual void reply(v1::Response response, bool finish = true) = 0;
    void replyError(const std::string& code, const std::string& message) {
        v1::Response response;
        response.mutable_error()->set_code(code);
        response.mutable_error()->set_message(message);
        reply(std::move(response));
    }
    // Sends any frame on the stream, e.g. terminal events on an attach stream.
    virtual void sendFrame(const v1::WireMessage& message, bool finish = false) = 0;
    // The stream stays open after the reply: later frames of the client on it go to
    // `onFrame`, and the stream's end or reset to `onEnd`.
    virtual void keepStream(std::function<void(const v1::WireMessage&)> onFrame,
                            std::function<void()> onEnd) = 0;
    // Sends frames on this stream later, from any thread (after the handler has returned).
    virtual std::function<void(const v1::WireMessage&, bool finish)> sender() = 0;
    // The temporary folder of the file service.
    virtual const std::filesystem::path& fileRoot() const = 0;
};

using RequestHandler = std::function<void(RequestContext&)>;

class NerimTestServer {
public:
    explicit NerimTestServer(NerimTestServerConfig config);
    ~NerimTestServer();
    NerimTestServer(const NerimTestServer&) = delete;
    NerimTestServer& operator=(const NerimTestServer&) = delete;

    // The support of a current Nerim server: every default capability of the client at its
    // highest version, and "terminal.datagram_state" 2 to 3 with all its prerequisites.
    static NerimProtocolSupport fullSupport();

    std::uint16_t port() const;
    const std::vector<std::uint8_t>& certificateDER() const;
    // The folder that holds the served files ("/" of the file requests).
    const std::filesystem::path& fileRoot() const;

    // Replaces the handler of one command; handlers run on the server thread and must not
    // block for long.
    void registerHandler(v1::Request::CommandCase command, RequestHandler handler);

    void setFault(FaultPlan plan);
    std::vector<ReceivedFrame> receivedFrames() const;
    // Waits until `done` holds for the received frames, or the timeout passes.
    bool waitForFrames(const std::function<bool(const std::vector<ReceivedFrame>&)>& done,
                       std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) const;
    QuicTestRecord quicRecord() const;
    // Compressed payloads of received upload chunks, as they arrived.
    std::vector<std::string> compressedChunks() const;

    // The session model, for tests that look behind the protocol.
    std::vector<std::string> terminalIDs() const;
    std::string defaultWorkspaceID() const;

private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace nerim::test
