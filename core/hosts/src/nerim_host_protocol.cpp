/*
 * Maps a host protocol to its stored string, display name and default port, and the stored string
 * back to the protocol.
 */
#include <core/hosts/nerim_host_protocol.h>

namespace nerim {

std::string_view rawValue(NerimHostProtocol protocol) {
    return protocol == NerimHostProtocol::ssh ? "ssh" : "nerim";
}

// Searches allHostProtocols through rawValue(), so a protocol left out of that array could be
// written but not read back.
std::optional<NerimHostProtocol> hostProtocolFromRawValue(std::string_view raw) {
    for (auto protocol : allHostProtocols) {
        if (rawValue(protocol) == raw) {
            return protocol;
        }
    }
    return std::nullopt;
}

std::string_view displayName(NerimHostProtocol protocol) {
    return protocol == NerimHostProtocol::ssh ? "SSH" : "Nerim";
}

std::uint16_t defaultPort(NerimHostProtocol protocol) {
    return protocol == NerimHostProtocol::ssh ? 22 : 4433;
}

} // namespace nerim
