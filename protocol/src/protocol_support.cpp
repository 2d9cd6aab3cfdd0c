/*
 * Holds the client's default support table and the lookups on a finished negotiation. The table
 * feeds the client hello, and the negotiated result then answers whether a capability is active,
 * at which version, and how to list the selections as wire messages. Equality operators let
 * support tables be compared by value.
 */
#include <protocol/message_equality.h>
#include <protocol/protocol_capability.h>
#include <protocol/protocol_negotiation.h>

namespace nerim {

bool operator==(const NerimCapabilityRange& a, const NerimCapabilityRange& b) {
    return textsCanonicallyEqual(a.name, b.name) && a.minimumVersion == b.minimumVersion &&
           a.maximumVersion == b.maximumVersion;
}

bool operator==(const NerimProtocolSupport& a, const NerimProtocolSupport& b) {
    return a.minimumVersion == b.minimumVersion && a.maximumVersion == b.maximumVersion &&
           a.capabilities == b.capabilities;
}

const NerimProtocolSupport& NerimProtocolSupport::clientDefault() {
    namespace cap = NerimProtocolCapability;
    // Built on the first call and shared by later ones, so the returned reference stays valid
    // until static objects are destroyed at exit. The first two numbers are the protocol version
    // range. semanticState is offered only at version 2, which its dependents in this table
    // require, so lowering its minimum could cost them their dependency.
    static const NerimProtocolSupport support{1,
                                              2,
                                              {
                                                  {std::string(cap::forwardTcp), 1, 1},
                                                  {std::string(cap::legacyAnsiSnapshot), 1, 1},
                                                  {std::string(cap::semanticState), 2, 2},
                                                  {std::string(cap::historyPaging), 1, 1},
                                                  {std::string(cap::stateAck), 1, 1},
                                                  {std::string(cap::semanticDiff), 1, 1},
                                                  {std::string(cap::clipboardWrite), 1, 1},
                                                  {std::string(cap::sessionObjects), 1, 1},
                                                  {std::string(cap::inputResume), 2, 2},
                                                  {std::string(cap::inputLease), 1, 1},
                                                  {std::string(cap::payloadZstd), 1, 1},
                                                  {std::string(cap::transportStreamChannels), 1, 1},
                                              }};
    return support;
}

// A capability selected at version 1 fails a query for 2; an absent one fails even for 0.
bool NerimNegotiatedProtocol::supports(std::string_view name, std::uint32_t minimumVersion) const {
    auto found = capabilities.find(name);
    return found != capabilities.end() && found->second >= minimumVersion;
}

// Zero can stand for "not negotiated" because both negotiate and acceptServerHello only select
// versions of 1 or more.
std::uint32_t NerimNegotiatedProtocol::versionOf(std::string_view name) const {
    auto found = capabilities.find(name);
    return found == capabilities.end() ? 0 : found->second;
}

// Returns the selections in name order, whatever order the support table lists them in.
std::vector<v1::CapabilitySelection> NerimNegotiatedProtocol::capabilitySelections() const {
    // The map is ordered by bytes, which for the allowed characters is the string order.
    std::vector<v1::CapabilitySelection> selections;
    selections.reserve(capabilities.size());
    for (const auto& [name, selected] : capabilities) {
        v1::CapabilitySelection selection;
        selection.set_name(name);
        selection.set_version(selected);
        selections.push_back(std::move(selection));
    }
    return selections;
}

} // namespace nerim
