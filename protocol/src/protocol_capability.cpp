/*
 * Accepts a capability name only if it is non-empty, within the byte limit and made of lowercase
 * ASCII letters, digits, underscores and dots, so "forward.tcp" passes and "Forward-TCP" fails.
 */
#include <protocol/protocol_capability.h>
#include <protocol/protocol_negotiation.h>

namespace nerim::NerimProtocolCapability {

bool isValidName(std::string_view name) noexcept {
    if (name.empty() || name.size() > NerimProtocolNegotiator::maximumCapabilityNameBytes) {
        return false;
    }
    for (char c : name) {
        const bool allowed =
            (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.';
        if (!allowed) {
            return false;
        }
    }
    return true;
}

} // namespace nerim::NerimProtocolCapability
