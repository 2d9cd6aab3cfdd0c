#pragma once

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include <core/client/nerim_connection_profile.h>
#include <protocol/protocol_negotiation.h>

namespace nerim {

// Whether terminals may use viewport datagrams.
enum class NerimTerminalDatagramPolicy {
    automatic,    // when negotiated
    reliableOnly, // never offered
};

// The debug-only datagram experiment switch.
enum class DatagramExperiment { off, on };

// The terminal side of the capability offer and of the datagram prerequisites. The terminal
// streaming layer owns these rules; connect needs them before any attachment exists. Pure
// functions: safe on any thread.
namespace NerimTerminalCapabilities {

// The support to offer: the default, plus "terminal.datagram_state" 2 to 3 on the library
// transport under `automatic`. Throws NerimProtocolError unexpectedMessage for the experiment.
[[nodiscard]] NerimProtocolSupport clientCapabilities(NerimTerminalDatagramPolicy policy,
                                                      NerimTransportBackend backend,
                                                      DatagramExperiment experiment);

// The capabilities viewport datagrams need, each with its lowest usable version.
[[nodiscard]] const std::vector<std::pair<std::string_view, std::uint32_t>>&
datagramPrerequisites();

// Datagram state negotiated at 2 or more while a prerequisite is missing.
[[nodiscard]] bool datagramDependencyMismatch(const NerimNegotiatedProtocol& negotiated);

} // namespace NerimTerminalCapabilities

} // namespace nerim
