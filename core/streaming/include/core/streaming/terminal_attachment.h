#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <nerim/v1/envelope.pb.h>
#include <nerim/v1/terminal_stream.pb.h>

#include <core/client/nerim_terminal_attachment_parameters.h>
#include <core/identity/uuid.h>
#include <core/platform/actor.h>
#include <core/platform/clock.h>
#include <core/platform/one_shot_continuation.h>
#include <core/platform/task.h>
#include <core/streaming/streaming_diagnostics.h>
#include <core/streaming/streaming_replica.h>
#include <core/streaming/terminal_attaching.h>
#include <core/streaming/terminal_datagram_router.h>
#include <core/streaming/terminal_event_mailbox.h>
#include <core/streaming/terminal_state_chunk_assembler.h>
#include <core/streaming/terminal_state_decoder.h>

namespace nerim {

// What an attachment runs on: the core executor and the continuous clock of its lease renewal,
// release and history timeouts (a fake one in tests), which must outlive it.
struct NerimTerminalAttachmentEnvironment {
    asio::any_io_executor executor;
    const ContinuousClock* clock = nullptr;
};

// The connection's datagram path as one attachment uses it.
struct NerimTerminalAttachmentDatagrams {
    std::shared_ptr<NerimTerminalDatagramRouter> router;
    std::optional<NerimTerminalDatagramRouter::Registration> registration;
    std::shared_ptr<NerimStreamingDiagnosticCounters> diagnostics;
};

// One attached remote terminal over its attach stream: numbers and sends the commands in order,
// holds and renews the input lease, receives the terminal's events into its mailbox and, with
// viewport datagrams, keeps the streaming replica of the viewport.
// Owning strand: executor(). Its tasks (receive loop, datagram task, lease renewal, release and
// history timeouts) hold it weakly and end quietly when it is gone; each command's send task holds
// only the stream and its message. The mailbox and the diagnostics counters have locks of their
// own.
class NerimTerminalAttachment final : public Actor,
                                      public NerimTerminalAttaching,
                                      public std::enable_shared_from_this<NerimTerminalAttachment> {
    struct Private {};

public:
    static constexpr std::chrono::seconds releaseConfirmationTimeout{5};
    // A history request whose page has not come by then no longer blocks the next one.
    static constexpr std::chrono::seconds historyRequestTimeout{10};
    static constexpr std::chrono::milliseconds minimumRenewalInterval{50};

    static std::shared_ptr<NerimTerminalAttachment>
    make(NerimTerminalAttachmentParameters parameters,
         NerimTerminalAttachmentEnvironment environment,
         NerimTerminalAttachmentDatagrams datagrams);

    NerimTerminalAttachment(Private, NerimTerminalAttachmentParameters parameters,
                            NerimTerminalAttachmentEnvironment environment,
                            NerimTerminalAttachmentDatagrams datagrams);
    ~NerimTerminalAttachment() override;
    NerimTerminalAttachment(const NerimTerminalAttachment&) = delete;
    NerimTerminalAttachment& operator=(const NerimTerminalAttachment&) = delete;

    // The renewal interval of a lease lifetime: a third of it, at least 50 ms.
    [[nodiscard]] static std::chrono::milliseconds renewalInterval(std::uint32_t ttlMilliseconds);
    // The clipboard event of a clipboard write, or NerimProtocolError unexpectedMessage.
    [[nodiscard]] static NerimTerminalEvents::ClipboardWrite
    handleClipboardWrite(const v1::ClipboardWrite& write, std::uint32_t semanticStateVersion,
                         std::uint32_t clipboardWriteVersion);

    const NerimTerminalSummary& terminal() const override { return parameters_.terminal; }
    const std::string& history() const override { return parameters_.history; }
    const std::optional<NerimTerminalSnapshot>& snapshot() const override {
        return parameters_.snapshot;
    }
    bool readOnly() const override { return parameters_.readOnly; }
    const std::string& resumeToken() const override { return parameters_.resumeToken; }
    std::uint32_t semanticStateVersion() const override { return parameters_.semanticStateVersion; }
    std::uint32_t historyPagingVersion() const override { return parameters_.historyPagingVersion; }
    std::uint32_t stateAckVersion() const override { return parameters_.stateAckVersion; }
    std::uint32_t semanticDiffVersion() const override { return parameters_.semanticDiffVersion; }
    std::uint32_t clipboardWriteVersion() const override {
        return parameters_.clipboardWriteVersion;
    }
    std::uint32_t sessionObjectsVersion() const override {
        return parameters_.sessionObjectsVersion;
    }
    std::uint32_t inputLeaseVersion() const override { return parameters_.inputLeaseVersion; }
    std::uint32_t datagramStateVersion() const override { return parameters_.datagramStateVersion; }
    const std::string& attachmentID() const override { return parameters_.attachmentID; }
    std::uint64_t latencyTraceID() const override { return latencyTraceID_; }
    std::uint32_t inputResumeVersion() const { return parameters_.inputResumeVersion; }
    NerimTerminalEventStream events() const override { return NerimTerminalEventStream(mailbox_); }

    asio::awaitable<void> send(std::string input) override;
    asio::awaitable<void> resize(NerimTerminalSize size) override;
    asio::awaitable<void> requestHistory(terminal::v2::Anchor before,
                                         std::uint32_t maximumRows) override;
    asio::awaitable<void> requestHistoryPage(terminal::v2::HistoryPageRequest request) override;
    asio::awaitable<void> acknowledgeState(std::string epoch, std::uint64_t generation) override;
    asio::awaitable<NerimStreamingDiagnostics> streamingDiagnostics() override;
    asio::awaitable<void> detach() override;
    asio::awaitable<void> cancel() override;

    // Gives the input lease up; with input resume it waits for the server's confirmation, at
    // most 5 seconds.
    asio::awaitable<void> releaseInput();
    // For an attach whose set-up failed after the attachment existed.
    asio::awaitable<void> abort();
    // Starts the lease renewal, the datagram task and the receive loop, once.
    asio::awaitable<void>
    startReceiving(std::optional<NerimTerminalDatagramRouter::Registration> registration);

    // What the host and tests may observe.
    asio::awaitable<bool> isWritable();
    asio::awaitable<std::string> currentLeaseID();
    asio::awaitable<bool> hasHistoryRequestInFlight();

private:
    using Self = std::shared_ptr<NerimTerminalAttachment>;
    using Weak = std::weak_ptr<NerimTerminalAttachment>;

    // What the receive loop does after one frame.
    enum class Next { receive, end };

    template <class F>
    auto onStrand(F body) {
        auto operation = [self = shared_from_this(), body = std::move(body)]() mutable {
            return body(self);
        };
        return isolated(std::move(operation));
    }

    // Every *Isolated member and every member below runs on the strand.
    void publish(NerimTerminalEvent event);
    void finishEvents(std::exception_ptr error = nullptr);
    v1::TerminalCommand command() const;
    v1::TerminalCommand leaseCommand() const;
    // Numbers the command and queues its write behind the previous one.
    Task<void> enqueueCommand(v1::TerminalCommand command, FrameEnd end);
    asio::awaitable<void> sendCommand(v1::TerminalCommand command, FrameEnd end);
    asio::awaitable<void> sendLeaseControl(v1::LeaseControl::Action action);
    asio::awaitable<void> sendIsolated(std::string input);
    asio::awaitable<void> resizeIsolated(NerimTerminalSize size);
    asio::awaitable<void> requestHistoryIsolated(terminal::v2::Anchor before,
                                                 std::uint32_t maximumRows);
    asio::awaitable<void> requestHistoryPageIsolated(terminal::v2::HistoryPageRequest request);
    asio::awaitable<void> acknowledgeStateIsolated(std::string epoch, std::uint64_t generation);
    asio::awaitable<void> releaseInputIsolated();
    asio::awaitable<void> detachIsolated();
    asio::awaitable<void> abortIsolated();
    void cancelIsolated();
    asio::awaitable<void> unregisterDatagramRoute();
    void
    startReceivingIsolated(std::optional<NerimTerminalDatagramRouter::Registration> registration);
    void startLeaseRenewal();
    void stopLeaseRenewal();
    void resolveRelease(std::exception_ptr error);
    void clearHistoryRequest();

    // The receive loop (one frame at a time) and what it does with each event.
    static asio::awaitable<void> receiveEvents(Weak weak);
    void endReceiving(std::exception_ptr error);
    Next handleEvent(const v1::TerminalEvent& event);
    Next handleLeaseChanged(const v1::LeaseChanged& change);
    Next handleHistoryPageChunk(const v1::HistoryPageChunk& chunk);
    Next handleDiffChunk(const v1::TerminalStateDiffChunk& chunk);
    asio::awaitable<void> completeState(SharedTerminalState state);
    asio::awaitable<void> installStreamingKeyframe(SharedTerminalState state);

    // The datagram task and the attachment's own timed tasks.
    static asio::awaitable<void>
    receiveDatagrams(Weak weak, NerimTerminalDatagramRouter::Registration registration);
    asio::awaitable<void> applyDatagram(const v1::TerminalViewportDatagram& datagram);
    asio::awaitable<void> acknowledgeCurrentStreamingState();
    static asio::awaitable<void> runLeaseRenewal(Weak weak, std::chrono::milliseconds interval);
    static asio::awaitable<void> expireRelease(Weak weak, const ContinuousClock* clock);
    static asio::awaitable<void> sendRelease(Weak weak);
    static asio::awaitable<void> expireHistoryRequest(Weak weak, const ContinuousClock* clock,
                                                      UUID nonce);

    // Immutable after creation.
    const NerimTerminalAttachmentParameters parameters_;
    const NerimTerminalAttachmentEnvironment environment_;
    const std::shared_ptr<NerimFramedStream> stream_;
    const std::shared_ptr<NerimTerminalEventMailbox> mailbox_;
    const std::shared_ptr<NerimTerminalStateDecoder> stateChunks_;
    const std::shared_ptr<NerimTerminalDatagramRouter> datagramRouter_;
    const std::optional<NerimTerminalDatagramRouter::Registration> datagramRegistration_;
    const std::shared_ptr<NerimStreamingDiagnosticCounters> diagnostics_;
    const std::uint64_t latencyTraceID_;

    // State of the strand.
    std::string leaseID_;
    std::uint32_t leaseTTLMilliseconds_;
    std::uint64_t sequence_ = 1;
    Task<void> sendTail_;
    bool detached_ = false;
    bool writable_;
    std::optional<std::string> lastPublishedStateEpoch_;
    NerimTerminalStateDiffChunkAssembler stateDiffChunks_;
    NerimTerminalHistoryPageChunkAssembler historyPageChunks_;
    std::optional<terminal::v2::HistoryPageRequest> historyRequestInFlight_;
    std::optional<UUID> historyRequestNonce_;
    Task<void> historyTimeoutTask_;
    // Pages still owed for requests that timed out: one that comes late is dropped.
    std::uint64_t expiredHistoryRequests_ = 0;
    std::shared_ptr<OneShotContinuation<void>> releaseWaiter_;
    Task<void> releaseTimeoutTask_;
    std::exception_ptr releaseFailure_;
    Task<void> leaseRenewalTask_;
    Task<void> receiveTask_;
    Task<void> datagramTask_;
    std::optional<NerimStreamingReplica> streamingReplica_;
};

} // namespace nerim
