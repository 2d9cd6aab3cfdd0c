/*
 * Reads terminal events from a framed stream and sends commands on it, each stamped with the ids
 * of this attachment and a sequence number. Both directions use the same stream, so cancelling
 * closes it for both.
 */
#include <core/client/nerim_terminal_attachment_stand_in.h>
#include <core/client/nerim_transport_error.h>
#include <protocol/nerim_protocol_error.h>

namespace nerim {

asio::awaitable<std::optional<v1::TerminalEvent>> NerimTerminalAttachmentStandIn::nextEvent() {
    v1::WireMessage message;
    std::exception_ptr failure;
    try {
        message = co_await parameters_.stream->receive();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const NerimTransportError& error) {
            // An end with no bytes available is taken as the normal end of the events and gives no
            // value. An end after, say, 3 bytes of a header falls through and is thrown again
            // below, like other failures.
            if (error.kind() == NerimTransportError::Kind::truncatedStream &&
                error.available() == 0) {
                co_return std::nullopt;
            }
        } catch (...) {
        }
        std::rethrow_exception(failure);
    }
    if (message.body_case() != v1::WireMessage::kTerminalEvent) {
        throw NerimProtocolError::unexpectedMessage("expected TerminalEvent");
    }
    co_return std::move(*message.mutable_terminal_event());
}

asio::awaitable<void> NerimTerminalAttachmentStandIn::send(v1::TerminalCommand command) {
    // The ids and the sequence overwrite whatever the caller had set in the command.
    command.set_terminal_id(parameters_.terminal.id);
    command.set_lease_id(parameters_.leaseID);
    command.set_attachment_id(parameters_.attachmentID);
    // The atomic step gives concurrent senders different numbers; the value used is the one before
    // the increment.
    command.set_sequence(sequence_.fetch_add(1));
    v1::WireMessage message;
    *message.mutable_terminal_command() = std::move(command);
    co_await parameters_.stream->send(std::move(message), FrameEnd::keepOpen);
}

asio::awaitable<void> NerimTerminalAttachmentStandIn::sendInput(std::string bytes) {
    v1::TerminalCommand command;
    command.set_input(std::move(bytes));
    co_await send(std::move(command));
}

asio::awaitable<void> NerimTerminalAttachmentStandIn::abort() {
    writable_.store(false);
    cancel();
    co_return;
}

void NerimTerminalAttachmentStandIn::cancel() noexcept {
    // The flags change before the close, so code woken by the closing stream already sees them.
    writable_.store(false);
    detached_.store(true);
    parameters_.stream->close();
}

} // namespace nerim
