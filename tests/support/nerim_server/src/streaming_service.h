#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nerim/v1/envelope.pb.h>
#include <nerim/v1/terminal_stream.pb.h>

#include <support/nerim_test_server.h>

#include "streaming_terminal.h"

namespace nerim::test {

// The attach-stream side of the server: per attachment the input lease (grant, renewal,
// release, expiry, revocation), the commands received, the history pages asked for, and the
// last state sent (the base of the next diff). Pushes from tests and the server's own answers
// go through the attachment's sender; a whole transfer is sent under the attachment's send
// lock so that two transfers never interleave their chunks.
// Thread safety: `mutex_` guards the attachments and the plan; nothing is sent while it is
// held. Commands arrive on the server thread, pushes from any thread, expiries on the lease
// watchdog's thread.
class StreamingService {
public:
    // What an attachment's commands act on.
    struct TerminalLink {
        std::shared_ptr<StreamingTerminal> screen;
        std::function<void(std::string_view)> input;
        std::function<void(std::uint16_t rows, std::uint16_t columns)> resize;
    };
    struct StreamLink {
        std::size_t connection = 0;
        std::int64_t stream = -1;
        std::function<void(const v1::WireMessage&, bool)> send;
        std::function<void()> finish;
    };
    using CommandObserver =
        std::function<void(const AttachmentRecord&, const v1::TerminalCommand&)>;

    StreamingService(StreamingPlan plan, CommandObserver observer);
    ~StreamingService();
    StreamingService(const StreamingService&) = delete;
    StreamingService& operator=(const StreamingService&) = delete;

    void setPlan(StreamingPlan plan);
    StreamingPlan plan() const;

    // A new attachment; a writable one holds a fresh lease of the plan's lifetime. Returns
    // its record (lease id and all).
    AttachmentRecord open(const std::string& terminalID, const std::string& attachmentID,
                          bool writable, std::string resumeToken, TerminalLink terminal,
                          StreamLink stream);
    // The live attachment of the terminal that holds its input lease, if any.
    std::optional<AttachmentRecord> leaseHolder(const std::string& terminalID) const;
    // What the server sends right after the attach reply.
    void afterAttachReply(const std::string& attachmentID);
    void onFrame(const std::string& attachmentID, const v1::WireMessage& frame);
    void onEnd(const std::string& attachmentID);

    std::vector<AttachmentRecord> attachments() const;
    std::optional<AttachmentRecord> attachment(const std::string& attachmentID) const;
    std::optional<AttachmentRecord> waitForAttachment(const std::string& terminalID,
                                                      std::chrono::milliseconds timeout) const;
    std::vector<v1::TerminalCommand> commands(const std::string& attachmentID) const;
    bool waitForCommands(const std::string& attachmentID,
                         const std::function<bool(const std::vector<v1::TerminalCommand>&)>& done,
                         std::chrono::milliseconds timeout) const;

    terminal::v2::State pushState(const std::string& attachmentID, const StatePush& push);
    void pushScriptedState(const std::string& attachmentID, const terminal::v2::State& state,
                           const TransferOptions& transfer);
    v1::TerminalStateDiff pushDiff(const std::string& attachmentID, const StatePush& push);
    void pushScriptedDiff(const std::string& attachmentID, const v1::TerminalStateDiff& diff,
                          const TransferOptions& transfer);
    void pushHistoryPage(const std::string& attachmentID, const terminal::v2::HistoryPage& page,
                         const TransferOptions& transfer);
    std::string grantLease(const std::string& attachmentID, std::optional<std::uint32_t> ttl);
    void revokeLease(const std::string& attachmentID, const std::string& reason);
    void pushEvent(const std::string& attachmentID, v1::TerminalEvent event);
    void finishStream(const std::string& attachmentID);

private:
    using Clock = std::chrono::steady_clock;
    struct Attachment {
        AttachmentRecord record;
        TerminalLink terminal;
        StreamLink stream;
        std::uint32_t leaseTTL = 0;
        std::optional<Clock::time_point> leaseDeadline;
        std::vector<v1::TerminalCommand> commands;
        std::optional<terminal::v2::State> lastState;
        std::uint64_t nextHistoryRequestID = 1;
        // Held while one batch of events is sent; never taken under `mutex_`.
        std::mutex sendMutex;
    };
    using Events = std::vector<v1::TerminalEvent>;

    std::shared_ptr<Attachment> find(const std::string& attachmentID) const;
    std::shared_ptr<Attachment> require(const std::string& attachmentID) const;
    // Sends the events in order, with the terminal and attachment ids filled in.
    void send(Attachment& attachment, Events events);
    void handleCommand(const std::shared_ptr<Attachment>& attachment,
                       const v1::TerminalCommand& command);
    void answerHistory(const std::shared_ptr<Attachment>& attachment,
                       const terminal::v2::HistoryPageRequest& request);
    static v1::TerminalEvent leaseEvent(bool readOnly, const std::string& reason,
                                        const std::string& leaseID, std::uint32_t ttl);
    void startLeaseLocked(Attachment& attachment, std::string leaseID, std::uint32_t ttl);
    Clock::time_point now() const;
    // Revokes the leases past their deadline, sending their events, and gives the next
    // deadline. Takes `lock` (on mutex_) and gives it back held.
    std::optional<Clock::time_point> expireLeases(std::unique_lock<std::mutex>& lock);
    // Real time only: the thread that expires leases as their deadlines pass.
    void watchLeases();

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    StreamingPlan plan_;
    const std::shared_ptr<LeaseClock> leaseClock_;
    CommandObserver observer_;
    std::map<std::string, std::shared_ptr<Attachment>> attachments_;
    bool stopping_ = false;
    std::thread watchdog_;
    LeaseClock::Subscription leaseTicks_; // with leaseClock_: expires leases on each advance
};

} // namespace nerim::test
