/*
 * Creates negotiation errors: the factory fixes the kind as invalid and moves the caller's text
 * into the stored message.
 */
#include <utility>

#include <protocol/protocol_negotiation_error.h>

namespace nerim {

NerimProtocolNegotiationError NerimProtocolNegotiationError::invalid(std::string message) {
    return {Kind::invalid, std::move(message)};
}

NerimProtocolNegotiationError::NerimProtocolNegotiationError(Kind kind, std::string message)
    : kind_(kind), message_(std::move(message)) {}

} // namespace nerim
