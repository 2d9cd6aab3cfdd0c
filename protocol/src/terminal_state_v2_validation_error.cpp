/*
 * Builds validation errors from a kind and a message; invalid() fixes the kind to Kind::invalid
 * and moves the message through to the stored member.
 */
#include <utility>

#include <protocol/terminal_state_v2_validation_error.h>

namespace nerim {

NerimTerminalStateV2ValidationError::NerimTerminalStateV2ValidationError(Kind kind,
                                                                         std::string message)
    : kind_(kind), message_(std::move(message)) {}

NerimTerminalStateV2ValidationError
NerimTerminalStateV2ValidationError::invalid(std::string message) {
    return NerimTerminalStateV2ValidationError(Kind::invalid, std::move(message));
}

} // namespace nerim
