#pragma once

#include <atomic>
#include <memory>
#include <optional>

#include <asio/awaitable.hpp>
#include <nerim/v1/terminal_stream.pb.h>

#include <core/client/nerim_terminal_attachment_parameters.h>

namespace nerim {

// Stand-in for the terminal attachment of the streaming layer, which replaces it: it keeps the
// attach stream and the values of the reply, reads terminal events one at a time and sends
// terminal commands. No mailbox, lease renewal, replica or datagram path.
// Thread safety: one reader and one sender at a time, from any thread.
class NerimTerminalAttachmentStandIn {
public:
    explicit NerimTerminalAttachmentStandIn(NerimTerminalAttachmentParameters parameters)
        : parameters_(std::move(parameters)), writable_(!parameters_.readOnly) {}
    ~NerimTerminalAttachmentStandIn() { parameters_.stream->close(); }
    NerimTerminalAttachmentStandIn(const NerimTerminalAttachmentStandIn&) = delete;
    NerimTerminalAttachmentStandIn& operator=(const NerimTerminalAttachmentStandIn&) = delete;

    const NerimTerminalAttachmentParameters& parameters() const { return parameters_; }
    const NerimTerminalSummary& terminal() const { return parameters_.terminal; }
    bool writable() const { return writable_.load(); }
    bool detached() const { return detached_.load(); }

    // The next event, or nothing once the server ended the stream between two frames.
    asio::awaitable<std::optional<v1::TerminalEvent>> nextEvent();
    // Sends one command, numbered and addressed by the attachment.
    asio::awaitable<void> send(v1::TerminalCommand command);
    asio::awaitable<void> sendInput(std::string bytes);

    // Starts nothing: events are read by nextEvent().
    static void startReceiving(const std::weak_ptr<NerimTerminalAttachmentStandIn>&) {}
    // For an attachment whose set-up failed: not writable, detached, stream closed.
    asio::awaitable<void> abort();
    void cancel() noexcept;

private:
    NerimTerminalAttachmentParameters parameters_;
    std::atomic<bool> writable_;
    std::atomic<bool> detached_{false};
    std::atomic<std::uint64_t> sequence_{1};
};

} // namespace nerim
