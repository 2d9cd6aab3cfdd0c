#pragma once

#include <nerim/v1/envelope.pb.h>

namespace nerim {

// After the response to an attach, a terminal stream carries only terminal events. Throws
// NerimProtocolError unexpectedMessage "expected TerminalEvent" for any other envelope.
[[nodiscard]] const v1::TerminalEvent& expectTerminalEvent(const v1::WireMessage& envelope);

} // namespace nerim
