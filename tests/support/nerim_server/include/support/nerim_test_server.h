#pragma once
// The Nerim test server: the nerim.v1 protocol on the QUIC test server (loopback, port 0, a
// self-signed certificate made at start). It checks the handshake (the proof signature is
// verified against the user's authorized key), the stream hellos, dispatches requests to
// registered handlers over a small session model (workspaces, terminals on real
// pseudo-terminals running /bin/sh, attachments with leases) and a file service in a private
// temporary folder, injects faults and records every frame it receives.
// On an attach stream it serves the terminal's output, the input lease (grant, renewal with a
// lifetime, release, expiry, revocation), history pages and semantic states: each terminal's
// output also feeds our own emulator on the server side, whose screen is exported as
// nerim.terminal.v2 states, diffs and history pages, chunked and zstd-compressed. It forwards
// TCP connections to loopback targets (see ForwardingPlan).
// Threads: the QUIC server thread runs every handler; each forward has two threads; terminal output
// is read on one thread per terminal; a lease watchdog runs on a thread of its own. The public
// functions may be called from any thread.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <nerim/terminal/v2/history.pb.h>
#include <nerim/terminal/v2/state.pb.h>
#include <nerim/v1/envelope.pb.h>
#include <nerim/v1/request.pb.h>
#include <nerim/v1/response.pb.h>
#include <nerim/v1/terminal_stream.pb.h>
#include <nerim/v1/terminal_viewport.pb.h>

#include <protocol/protocol_negotiation.h>
#include <support/lease_clock.h>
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

// How a state, diff or history page is cut into chunks, and what goes wrong on the way.
enum class TransferFault {
    none,
    badDigest,          // the digest of other bytes
    digestOfCompressed, // with zstd: the digest covers the compressed bytes
    wrongChunkOrder,    // the second chunk is sent first (a transfer is cut in two at least)
    incomplete,         // the last chunk is never sent
};

struct TransferOptions {
    // States and history pages only; diffs are never compressed.
    v1::PayloadEncoding encoding = v1::PAYLOAD_ENCODING_ZSTD;
    // Bytes of payload per chunk; the chunk count follows (at most 16 for states and diffs, 8
    // for pages, or the client refuses the transfer).
    std::size_t chunkSize = 65'536;
    TransferFault fault = TransferFault::none;
};

// What is wrong with the content of an exported state, diff or page.
enum class ContentFault {
    none,
    wrongEpoch,            // another epoch than the terminal's
    missingBaseGeneration, // diffs: from a generation the client never received
    oversizedDimensions,   // states: 100,000 rows and columns
};

// One export of the server-side terminal pushed to an attachment.
struct StatePush {
    // Scrollback rows above the viewport that the state carries besides the viewport.
    std::uint32_t includedHistoryRows = 0;
    ContentFault fault = ContentFault::none;
    TransferOptions transfer;
};

// What the attach-stream side does by itself. Read at each use, so a test may change it
// with `setStreamingPlan` while clients are attached.
struct StreamingPlan {
    // The snapshot of the attach reply; unset: the terminal's rows and columns, no contents.
    std::optional<v1::TerminalSnapshot> attachSnapshot;
    // A state exported and sent right after the attach reply (before any output).
    std::optional<StatePush> stateOnAttach;
    // A state exported and sent to every attachment of a terminal after each piece of its
    // output reached the server-side screen, as a server of the semantic state does; unset:
    // none.
    std::optional<StatePush> stateOnOutput;
    // History requests are answered with pages of the server-side terminal's scrollback;
    // with `answerHistory` false no page ever comes.
    bool answerHistory = true;
    ContentFault historyFault = ContentFault::none;
    TransferOptions historyTransfer;
    // The lifetime of a writable attachment's lease; 0 gives a lease without lifetime.
    std::uint32_t leaseTTLMilliseconds = 30'000;
    // A lease not renewed within its lifetime is revoked with LeaseChanged "expired".
    bool enforceLeaseExpiry = true;
    // The time leases go by, moved by the test; unset: real time. Taken when the server
    // starts; a later plan does not change it.
    std::shared_ptr<LeaseClock> leaseClock;
    // A RELEASE is confirmed with LeaseChanged(read_only, "released"); false: never.
    bool confirmRelease = true;
    // One writer per terminal: a writable attach while another attachment holds the lease is
    // refused with "lease_conflict", unless it asks for a takeover or offers the holder's
    // resume token; the holder's lease is then revoked (reason "takeover" or "resumed").
    bool exclusiveLease = false;
    // Lines of history the server-side emulator keeps.
    std::int64_t scrollbackLines = 10'000;
    // Terminal output goes out as output events on every attach stream; false: on none (as a
    // server that serves only the semantic state), the server-side screen still takes it.
    bool outputOnAttachStreams = true;
};

// One attachment the server serves (or served, `live` false once it ended).
struct AttachmentRecord {
    std::string terminalID;
    std::string attachmentID;
    std::size_t connection = 0; // 0-based, in arrival order, as ReceivedFrame::connection
    std::int64_t stream = -1;
    bool live = true;
    bool writable = false;
    std::string leaseID;
    std::string resumeToken; // of a writable attach reply
};

// TCP forwarding. An open_tcp_forward request on a FORWARD stream (its stream hello checked
// like every other: kind 4, handle = the mapping id, the connection's epoch) makes the server
// connect to the target, which must be a loopback address or "localhost"; it answers ack, or
// an error: "target_unavailable" (refused, or not a loopback target), "target_timeout" (no
// connection within `connectTimeout`), "quota" (`maximumForwards` forwards already live). After
// the ack it copies both ways, a thread per direction: frames of at most 32768 bytes from the
// target, the client's data to the target; an end mark from either side half-closes the other
// (shutdown(SHUT_WR) towards the target; the end mark with the stream's finish towards the
// client). When the client lets the stream go (reset, stop or the connection's end) the target
// connection is closed after what already arrived was written. Bytes sent to the client stay
// bounded by `sendWindow` unacknowledged bytes, so a fast target does not fill memory.
// The faults of the open reply itself are those of FaultPlan with the command
// kOpenTcpForward: silence (the ack withheld), mismatchedID (another request id),
// missingResult (no result), and the rest.
enum class ForwardFault {
    none,
    emptyFrameWithoutEOF, // after the ack, a frame with no data and no end mark
    oversizedFrame,       // after the ack, a frame with 32,769 bytes of data
    resetWhileCopying,    // the stream is reset after the first data frame to the client
    endFirst,             // the end mark right after the ack; the target is never read
};

struct ForwardingPlan {
    // Live forwards allowed at once; 0: no limit.
    std::size_t maximumForwards = 0;
    std::chrono::milliseconds connectTimeout{2000};
    ForwardFault fault = ForwardFault::none;
    // Forward frames are listed in receivedFrames(); off for bulk transfers.
    bool recordFrames = true;
    std::size_t sendWindow = 4 * 1024 * 1024;
};

// One forward the server was asked for, as it went.
struct ForwardRecord {
    std::size_t connection = 0;
    std::int64_t stream = -1;
    std::string requestID;
    std::string mappingID;
    std::string host;
    std::uint32_t port = 0;
    // "ack" or the error code sent; empty while the target is being connected.
    std::string result;
    std::uint64_t bytesFromClient = 0;
    std::uint64_t bytesToClient = 0;
    std::size_t dataFramesFromClient = 0;
    std::size_t largestFrameFromClient = 0;
    bool clientEnded = false; // the client's end mark arrived
    bool targetEnded = false; // the target closed its side
    bool clientGone = false;  // the client let the stream go
    bool live = true;         // false once both sides are done and the target is closed
};

// What the file capabilities report of watching: no watch events, events of the watched
// paths only, or events of whole trees too.
enum class WatchSupport { none, events, recursiveEvents };

// Prints in test names and failure messages as its name.
inline void PrintTo(WatchSupport support, std::ostream* out) {
    switch (support) {
    case WatchSupport::none:
        *out << "none";
        return;
    case WatchSupport::events:
        *out << "events";
        return;
    case WatchSupport::recursiveEvents:
        *out << "recursiveEvents";
        return;
    }
}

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
    // With scripted batches and no error: the stream ends normally after them (at once
    // without batches) instead of staying open.
    bool endWatchAfterScriptedBatches = false;
    // What the capabilities say; a real watch that asks for recursion also watches every
    // folder below its paths, those made while it runs included.
    WatchSupport watchSupport = WatchSupport::events;
    // Passed to the QUIC server (certificate, idle timeout, connection actions); its stream
    // scripts are the server's own.
    QuicTestServerConfig quic;
    StreamingPlan streaming;
    // Called on the server thread for every terminal command of an attachment, after the
    // server's own handling (e.g. to answer acknowledgements or repair requests).
    std::function<void(const AttachmentRecord&, const v1::TerminalCommand&)> onTerminalCommand;
    ForwardingPlan forwarding;
    // Upload chunks are listed in receivedFrames() with their data, and compressed ones in
    // compressedChunks(); off for bulk transfers and long runs, whose chunk frames are then
    // listed without it and kept nowhere but in the uploaded file.
    bool recordChunkData = true;
    // A folder's listing snapshot, taken by its first page, serves later first pages too
    // (for benchmarks that measure the client; off: every first page reads the folder again).
    bool reuseListingSnapshots = false;
};

// A restart of the server on the same port: every live connection is closed, the QUIC side
// starts anew (connection numbers go on from the old ones; quicRecord() then describes the new
// side only), the session model and the received frames stay, but for the terminals named here.
struct RestartPlan {
    // false: a new key and certificate, as a reinstalled server (or an interceptor) would show.
    bool keepCertificate = true;
    std::vector<std::string> forgetTerminals;
    // For the connections that arrive after the restart (close: the server still refuses).
    ConnectionAction connectionAction = ConnectionAction::serve;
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
    // As sender, for several frames in order with one hand-over to the server's thread;
    // `finish` ends the stream after the last.
    virtual std::function<void(const std::vector<v1::WireMessage>&, bool finish)> batchSender() {
        auto send = sender();
        return [send](const std::vector<v1::WireMessage>& messages, bool finish) {
            for (std::size_t i = 0; i < messages.size(); ++i) {
                send(messages[i], finish && i + 1 == messages.size());
            }
        };
    }
    // Ends the server's side of this stream later, from any thread, without a frame.
    virtual std::function<void()> finisher() = 0;
    virtual std::int64_t stream() const = 0;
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
    // The certificate and key it serves with (PEM), for a later server with the same identity.
    const std::string& certificatePEM() const;
    const std::string& keyPEM() const;
    // The folder that holds the served files ("/" of the file requests).
    const std::filesystem::path& fileRoot() const;

    // Replaces the handler of one command; handlers run on the server thread and must not
    // block for long.
    void registerHandler(v1::Request::CommandCase command, RequestHandler handler);
    // The handler of a command now (empty when none), e.g. for a replacement that wraps it.
    RequestHandler handler(v1::Request::CommandCase command) const;

    void setFault(FaultPlan plan);
    std::vector<ReceivedFrame> receivedFrames() const;
    // Waits until `done` holds for the received frames, or the timeout passes.
    bool waitForFrames(const std::function<bool(const std::vector<ReceivedFrame>&)>& done,
                       std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) const;
    QuicTestRecord quicRecord() const;
    // Compressed payloads of received upload chunks, as they arrived.
    std::vector<std::string> compressedChunks() const;
    // Waits until `count` file watches have their inotify watches in place, so that a change
    // made from now on is reported, or the timeout passes.
    bool waitForWatches(std::size_t count,
                        std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) const;

    // The session model, for tests that look behind the protocol.
    std::vector<std::string> terminalIDs() const;
    std::string defaultWorkspaceID() const;

    // --- Losing connections ---
    // Ends every live connection at once: closed, or forgotten so that the next packet of each
    // gets a stateless reset. Returns once the server has done it.
    void dropConnections(ConnectionDrop drop);
    // What connections arriving from now on meet (silence: no answer after the handshake; close:
    // refused right after it).
    void setConnectionAction(ConnectionAction action);
    void restart(const RestartPlan& plan);

    // --- The attach-stream side ---
    void setStreamingPlan(StreamingPlan plan);
    std::vector<AttachmentRecord> attachments() const;
    std::optional<AttachmentRecord> attachment(const std::string& attachmentID) const;
    // The first live attachment of the terminal (or of any terminal when empty) that holds,
    // waiting up to the timeout.
    std::optional<AttachmentRecord>
    waitForAttachment(const std::string& terminalID = {},
                      std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) const;
    // Terminal commands received on an attachment's stream, in arrival order; each is listed
    // once the server has handled it (its answer, if any, is sent).
    std::vector<v1::TerminalCommand> terminalCommands(const std::string& attachmentID) const;
    bool waitForTerminalCommands(
        const std::string& attachmentID,
        const std::function<bool(const std::vector<v1::TerminalCommand>&)>& done,
        std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) const;

    // The server-side terminal: our emulator fed with the pty's output. Rows of the live
    // screen (the alternate one while it is active), trailing blanks dropped.
    std::vector<std::string> screenText(const std::string& terminalID) const;
    // A shell under a sanitizer on a loaded machine can take seconds to draw its prompt; the
    // waits end as soon as their condition holds.
    bool waitForScreen(const std::string& terminalID,
                       const std::function<bool(const std::vector<std::string>&)>& done,
                       std::chrono::milliseconds timeout = std::chrono::milliseconds(20000)) const;
    // Bytes into the pty, as if typed by someone at the server.
    void writeToTerminal(const std::string& terminalID, std::string_view bytes);
    // A fresh export of the terminal (a new generation), without sending it.
    terminal::v2::State exportState(const std::string& terminalID,
                                    std::uint32_t includedHistoryRows = 0);

    // Pushes to one attachment's stream. The terminal and attachment ids of events are filled
    // in when empty. Each returns what it sent (before transfer faults).
    terminal::v2::State pushState(const std::string& attachmentID, const StatePush& push = {});
    void pushScriptedState(const std::string& attachmentID, const terminal::v2::State& state,
                           const TransferOptions& transfer = {});
    // A fresh export sent as a diff against the last state (or diff target) sent to this
    // attachment; throws std::logic_error when none was sent.
    v1::TerminalStateDiff pushDiff(const std::string& attachmentID, const StatePush& push = {});
    void pushScriptedDiff(const std::string& attachmentID, const v1::TerminalStateDiff& diff,
                          const TransferOptions& transfer = {});
    void pushHistoryPage(const std::string& attachmentID, const terminal::v2::HistoryPage& page,
                         const TransferOptions& transfer = {});
    // A new lease (id and lifetime), sent as LeaseChanged(read_only false, "granted").
    std::string grantLease(const std::string& attachmentID,
                           std::optional<std::uint32_t> ttlMilliseconds = std::nullopt);
    // LeaseChanged(read_only true, reason) naming the attachment's lease; input is refused
    // from then on.
    void revokeLease(const std::string& attachmentID, const std::string& reason);
    void pushClipboardWrite(const std::string& attachmentID, const v1::ClipboardWrite& write);
    void pushEvent(const std::string& attachmentID, v1::TerminalEvent event);
    // Ends the server's side of the attach stream (after the frames already queued).
    void finishAttachStream(const std::string& attachmentID);
    // Stops reading the attach stream: asks the client to stop sending on it (QUIC
    // STOP_SENDING with `code`), so its next command write fails; events still go out.
    void stopReadingAttachStream(const std::string& attachmentID, std::uint64_t code);

    // One QUIC datagram to one connection (for viewport datagrams).
    void sendDatagram(std::size_t connection, std::string bytes);

    // --- TCP forwarding ---
    // Applies to forwards opened from then on.
    void setForwardingPlan(ForwardingPlan plan);
    std::vector<ForwardRecord> forwards() const;
    bool waitForForwards(const std::function<bool(const std::vector<ForwardRecord>&)>& done,
                         std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) const;

private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

// The text of exported rows, as the server-side screen text gives it: each cell's grapheme
// (blank cells as spaces), trailing blanks dropped.
std::string rowText(const terminal::v2::Row& row);
// The live viewport of a state's active screen, one string per row.
std::vector<std::string> viewportText(const terminal::v2::State& state);

} // namespace nerim::test
