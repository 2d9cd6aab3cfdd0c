/*
 * Permits terminal datagrams only if the negotiated protocol supports datagramState at 2 and the
 * capability dependency check reports no mismatch.
 */
#include <core/client/nerim_terminal_capabilities.h>
#include <core/streaming/terminal_datagram_router.h>
#include <protocol/protocol_capability.h>

namespace nerim {

bool terminalDatagramsNegotiated(const NerimNegotiatedProtocol& negotiated) {
    return negotiated.supports(NerimProtocolCapability::datagramState, 2) &&
           !NerimTerminalCapabilities::datagramDependencyMismatch(negotiated);
}

} // namespace nerim
