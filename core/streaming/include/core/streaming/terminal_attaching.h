#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>
#include <nerim/terminal/v2/history.pb.h>

#include <core/client/nerim_session_summaries.h>
#include <core/client/nerim_terminal_attachment_parameters.h>
#include <core/streaming/streaming_diagnostics.h>
#include <core/streaming/terminal_event.h>
#include <core/streaming/terminal_event_mailbox.h>

namespace nerim {

// The events of one attachment for their one consumer: each next() pulls from the mailbox;
// none is the end, an exception the error the attachment ended with.
// Owning executor: the one consumer's task.
class NerimTerminalEventStream {
public:
    explicit NerimTerminalEventStream(std::shared_ptr<NerimTerminalEventMailbox> mailbox)
        : mailbox_(std::move(mailbox)) {}

    asio::awaitable<std::optional<NerimTerminalEvent>> next() const {
        return NerimTerminalEventMailbox::next(mailbox_);
    }

private:
    std::shared_ptr<NerimTerminalEventMailbox> mailbox_;
};

// A remote terminal as the presentation and the host workspace use it, whatever carries it.
// Properties never change after creation; a conformer without a feature reports version 0 for
// it, ignores its requests and reports zero diagnostics.
// Thread safety: the properties may be read on any thread; the operations are awaited.
class NerimTerminalAttaching {
public:
    virtual ~NerimTerminalAttaching() = default;

    virtual const NerimTerminalSummary& terminal() const = 0;
    virtual const std::string& history() const = 0;
    virtual const std::optional<NerimTerminalSnapshot>& snapshot() const = 0;
    virtual bool readOnly() const = 0;
    virtual const std::string& resumeToken() const = 0;
    virtual std::uint32_t semanticStateVersion() const = 0;
    virtual std::uint32_t historyPagingVersion() const = 0;
    virtual std::uint32_t stateAckVersion() const = 0;
    virtual std::uint32_t semanticDiffVersion() const = 0;
    virtual std::uint32_t clipboardWriteVersion() const = 0;
    virtual std::uint32_t sessionObjectsVersion() const = 0;
    virtual std::uint32_t inputLeaseVersion() const = 0;
    virtual std::uint32_t datagramStateVersion() const = 0;
    virtual const std::string& attachmentID() const = 0;
    virtual std::uint64_t latencyTraceID() const = 0;
    virtual NerimTerminalEventStream events() const = 0;

    virtual asio::awaitable<void> send(std::string input) = 0;
    virtual asio::awaitable<void> resize(NerimTerminalSize size) = 0;
    virtual asio::awaitable<void> requestHistory(terminal::v2::Anchor before,
                                                 std::uint32_t maximumRows) = 0;
    virtual asio::awaitable<void> requestHistoryPage(terminal::v2::HistoryPageRequest request) = 0;
    virtual asio::awaitable<void> acknowledgeState(std::string epoch, std::uint64_t generation) = 0;
    virtual asio::awaitable<NerimStreamingDiagnostics> streamingDiagnostics() = 0;
    virtual asio::awaitable<void> detach() = 0;
    virtual asio::awaitable<void> cancel() = 0;
};

} // namespace nerim
