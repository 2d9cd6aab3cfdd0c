/*
 * Guards reads of a terminal event: an envelope whose body is of another case throws instead of
 * yielding a default message.
 */
#include <protocol/nerim_protocol_error.h>
#include <protocol/terminal_stream_envelope.h>

namespace nerim {

const v1::TerminalEvent& expectTerminalEvent(const v1::WireMessage& envelope) {
    if (envelope.body_case() != v1::WireMessage::kTerminalEvent) {
        throw NerimProtocolError::unexpectedMessage("expected TerminalEvent");
    }
    return envelope.terminal_event();
}

} // namespace nerim
