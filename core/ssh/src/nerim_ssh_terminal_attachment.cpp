/*
 * Presents one SSH channel as a terminal attachment. Public calls capture a shared reference and
 * pass their work to the actor's isolated runner, where the matching private method checks
 * detached_ and talks to the connection. Once detached, input and resizes are dropped silently,
 * and the history and acknowledgement calls complete without doing anything.
 */
#include <core/identity/uuid.h>
#include <core/ssh/nerim_ssh_terminal_attachment.h>

#include "ssh_connection.h"

namespace nerim {
namespace {

// The id is random and made locally. The 24 by 80 size is just a starting value: resizeIsolated
// passes new sizes to the connection without updating this summary.
NerimTerminalSummary shellSummary(std::string name) {
    NerimTerminalSummary summary;
    summary.id = UUID::random().uppercaseString();
    summary.displayID = 0;
    summary.name = std::move(name);
    summary.interactive = true;
    summary.reportsInteractiveState = false;
    summary.status = "running";
    summary.rows = 24;
    summary.columns = 80;
    summary.lifecycle = NerimTerminalLifecycle::running;
    return summary;
}

} // namespace

NerimSSHTerminalAttachment::NerimSSHTerminalAttachment(
    const asio::any_io_executor& coreExecutor, std::shared_ptr<detail::SSHConnection> connection,
    std::uint64_t channel, std::string name, std::shared_ptr<NerimTerminalEventMailbox> events)
    : Actor(coreExecutor), connection_(std::move(connection)), channel_(channel),
      terminal_(shellSummary(std::move(name))), events_(std::move(events)) {}

asio::awaitable<void> NerimSSHTerminalAttachment::send(std::string input) {
    // The captured reference keeps the attachment alive until the queued operation has run, even
    // if the caller drops its own.
    auto self = shared_from_this();
    auto operation = [self, input = std::move(input)]() mutable -> asio::awaitable<void> {
        return self->sendIsolated(std::move(input));
    };
    return isolated(std::move(operation));
}

asio::awaitable<void> NerimSSHTerminalAttachment::sendIsolated(std::string input) {
    assertIsolated();
    // No suspension lies between this check and the write, so a detach on the same strand cannot
    // slip in between.
    if (detached_) {
        co_return;
    }
    // Handed to the connection before waiting, so input leaves in the order sends arrived.
    auto done = OneShotContinuation<void>::make();
    connection_->write(channel_, std::move(input), done);
    co_await done->wait();
}

asio::awaitable<void> NerimSSHTerminalAttachment::resize(NerimTerminalSize size) {
    auto self = shared_from_this();
    auto operation = [self, size]() -> asio::awaitable<void> { return self->resizeIsolated(size); };
    return isolated(std::move(operation));
}

asio::awaitable<void> NerimSSHTerminalAttachment::resizeIsolated(NerimTerminalSize size) {
    assertIsolated();
    // A size with zero rows or columns, as from a view not laid out yet, is ignored rather than
    // sent.
    if (detached_ || size.rows == 0 || size.columns == 0) {
        co_return;
    }
    auto done = OneShotContinuation<void>::make();
    connection_->resize(channel_, size.rows, size.columns, done);
    co_await done->wait();
}

asio::awaitable<void> NerimSSHTerminalAttachment::requestHistory(terminal::v2::Anchor,
                                                                 std::uint32_t) {
    co_return;
}

asio::awaitable<void>
NerimSSHTerminalAttachment::requestHistoryPage(terminal::v2::HistoryPageRequest) {
    co_return;
}

asio::awaitable<void> NerimSSHTerminalAttachment::acknowledgeState(std::string, std::uint64_t) {
    co_return;
}

asio::awaitable<NerimStreamingDiagnostics> NerimSSHTerminalAttachment::streamingDiagnostics() {
    co_return NerimStreamingDiagnostics{};
}

asio::awaitable<void> NerimSSHTerminalAttachment::detach() {
    auto self = shared_from_this();
    auto operation = [self]() -> asio::awaitable<void> { return self->detachIsolated(); };
    return isolated(std::move(operation));
}

asio::awaitable<void> NerimSSHTerminalAttachment::cancel() {
    return detach();
}

asio::awaitable<void> NerimSSHTerminalAttachment::detachIsolated() {
    assertIsolated();
    if (detached_) {
        co_return;
    }
    // Set before the wait, so operations that run while the channel is closing already see it. A
    // second detach returns at once, without waiting for the first to finish.
    detached_ = true;
    auto done = OneShotContinuation<void>::make();
    connection_->closeChannel(channel_, done);
    std::function<void()> nothing;
    // The outcome is taken as a value and dropped, so a failed close does not make detaching fail.
    auto outcome = co_await done->awaitOutcome(AwaiterCancellation::ignore, nothing);
    (void)outcome;
}

} // namespace nerim
