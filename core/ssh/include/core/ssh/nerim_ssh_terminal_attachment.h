#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <core/platform/actor.h>
#include <core/streaming/terminal_attaching.h>

namespace nerim {

namespace detail {
class SSHConnection;
}

// An interactive shell on an SSH session channel, as a terminal attachment. Only output, the
// exit report, input and the window size exist here: every feature version is 0 and the other
// requests do nothing. Output events merge while queued; past a few MiB queued the channel is
// read no further (the SSH window closes) until the consumer catches up, so nothing is dropped
// and memory stays bounded.
// Owning strand: executor() (an actor); the properties never change and are read anywhere.
class NerimSSHTerminalAttachment final
    : public NerimTerminalAttaching,
      public Actor,
      public std::enable_shared_from_this<NerimSSHTerminalAttachment> {
public:
    NerimSSHTerminalAttachment(const asio::any_io_executor& coreExecutor,
                               std::shared_ptr<detail::SSHConnection> connection,
                               std::uint64_t channel, std::string name,
                               std::shared_ptr<NerimTerminalEventMailbox> events);

    const NerimTerminalSummary& terminal() const override { return terminal_; }
    const std::string& history() const override { return empty_; }
    const std::optional<NerimTerminalSnapshot>& snapshot() const override { return snapshot_; }
    bool readOnly() const override { return false; }
    const std::string& resumeToken() const override { return empty_; }
    std::uint32_t semanticStateVersion() const override { return 0; }
    std::uint32_t historyPagingVersion() const override { return 0; }
    std::uint32_t stateAckVersion() const override { return 0; }
    std::uint32_t semanticDiffVersion() const override { return 0; }
    std::uint32_t clipboardWriteVersion() const override { return 0; }
    std::uint32_t sessionObjectsVersion() const override { return 0; }
    std::uint32_t inputLeaseVersion() const override { return 0; }
    std::uint32_t datagramStateVersion() const override { return 0; }
    const std::string& attachmentID() const override { return empty_; }
    std::uint64_t latencyTraceID() const override { return 0; }
    NerimTerminalEventStream events() const override { return NerimTerminalEventStream(events_); }

    // Completes once libssh has taken every byte; throws the channel's failure unchanged.
    asio::awaitable<void> send(std::string input) override;
    // A window change with the pixel sizes as libssh sends them (0); 0 rows or columns send
    // nothing.
    asio::awaitable<void> resize(NerimTerminalSize size) override;
    asio::awaitable<void> requestHistory(terminal::v2::Anchor before,
                                         std::uint32_t maximumRows) override;
    asio::awaitable<void> requestHistoryPage(terminal::v2::HistoryPageRequest request) override;
    asio::awaitable<void> acknowledgeState(std::string epoch, std::uint64_t generation) override;
    asio::awaitable<NerimStreamingDiagnostics> streamingDiagnostics() override;
    // Closes the channel once; the events end with NerimSSHError::invalidChannel unless the
    // shell's exit came first. Never throws.
    asio::awaitable<void> detach() override;
    asio::awaitable<void> cancel() override;

private:
    asio::awaitable<void> sendIsolated(std::string input);
    asio::awaitable<void> resizeIsolated(NerimTerminalSize size);
    asio::awaitable<void> detachIsolated();

    const std::shared_ptr<detail::SSHConnection> connection_;
    const std::uint64_t channel_;
    const NerimTerminalSummary terminal_;
    const std::shared_ptr<NerimTerminalEventMailbox> events_;
    const std::string empty_;
    const std::optional<NerimTerminalSnapshot> snapshot_;
    bool detached_ = false; // on the strand
};

} // namespace nerim
