/*
 * Decides which protocol capabilities the client offers and checks afterwards whether the
 * negotiated set is complete enough for terminal state over datagrams. The list of prerequisites
 * is what that check walks.
 */
#include <core/client/nerim_terminal_capabilities.h>
#include <protocol/nerim_protocol_error.h>
#include <protocol/protocol_capability.h>

namespace nerim::NerimTerminalCapabilities {

namespace cap = NerimProtocolCapability;

NerimProtocolSupport clientCapabilities(NerimTerminalDatagramPolicy policy,
                                        NerimTransportBackend backend,
                                        DatagramExperiment experiment) {
    // With the experiment on, no support is returned: both paths throw, and the policy only picks
    // the message.
    if (experiment == DatagramExperiment::on) {
        if (policy == NerimTerminalDatagramPolicy::reliableOnly) {
            throw NerimProtocolError::unexpectedMessage(
                "terminal DATAGRAM experiment conflicts with reliable-only policy");
        }
        throw NerimProtocolError::unexpectedMessage(
            "terminal DATAGRAM experiment requires a Debug build with NERIM_VESSA=1 and "
            "NERIM_DATAGRAM_EXPERIMENT=1");
    }
    NerimProtocolSupport support = NerimProtocolSupport::clientDefault();
    // Both conditions must hold; any other policy or backend leaves the default offer unchanged.
    if (policy == NerimTerminalDatagramPolicy::automatic &&
        backend == NerimTransportBackend::vessaExperimental) {
        support.capabilities.push_back({std::string(cap::datagramState), 2, 3});
    }
    return support;
}

const std::vector<std::pair<std::string_view, std::uint32_t>>& datagramPrerequisites() {
    static const std::vector<std::pair<std::string_view, std::uint32_t>> prerequisites{
        {cap::transportStreamChannels, 1},
        {cap::semanticState, 2},
        {cap::stateAck, 1},
        {cap::semanticDiff, 1},
        {cap::sessionObjects, 1},
        {cap::datagramState, 2},
    };
    return prerequisites;
}

// True only when datagram state version 2 was agreed but something it builds on was not. Agreed
// without semantic diff 1, it gives true; not agreed at all, it gives false, since nothing then
// depends on the rest.
bool datagramDependencyMismatch(const NerimNegotiatedProtocol& negotiated) {
    if (!negotiated.supports(cap::datagramState, 2)) {
        return false;
    }
    for (const auto& [name, version] : datagramPrerequisites()) {
        if (!negotiated.supports(name, version)) {
            return true;
        }
    }
    return false;
}

} // namespace nerim::NerimTerminalCapabilities
