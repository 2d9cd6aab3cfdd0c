#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nerim/v1/handshake.pb.h>

#include <protocol/protocol_negotiation_error.h>

namespace nerim {

// One capability with an inclusive version range.
struct NerimCapabilityRange {
    std::string name;
    std::uint32_t minimumVersion = 0;
    std::uint32_t maximumVersion = 0;

    friend bool operator==(const NerimCapabilityRange& a, const NerimCapabilityRange& b);
};

// What one side supports; the order of `capabilities` is the order of the offers on the wire.
struct NerimProtocolSupport {
    std::uint32_t minimumVersion = 0;
    std::uint32_t maximumVersion = 0;
    std::vector<NerimCapabilityRange> capabilities;

    // The client's support: versions 1 to 2 and twelve capabilities. Built once, then shared.
    static const NerimProtocolSupport& clientDefault();

    friend bool operator==(const NerimProtocolSupport& a, const NerimProtocolSupport& b);
};

// The outcome of a negotiation: the agreed version and the selected capabilities.
struct NerimNegotiatedProtocol {
    using CapabilityVersions = std::map<std::string, std::uint32_t, std::less<>>;

    std::uint32_t version = 0;
    CapabilityVersions capabilities;

    // True when `name` was selected at `version` or above.
    [[nodiscard]] bool supports(std::string_view name, std::uint32_t minimumVersion) const;

    // The selected version of `name`, 0 when it was not selected.
    [[nodiscard]] std::uint32_t versionOf(std::string_view name) const;

    // The outcome as the selections of a ServerHello, in ascending name order.
    [[nodiscard]] std::vector<v1::CapabilitySelection> capabilitySelections() const;

    friend bool operator==(const NerimNegotiatedProtocol&,
                           const NerimNegotiatedProtocol&) = default;
};

// Building the client's hello, checking the server's answer, and the server-side selection.
// Every check stops at its first failure and throws NerimProtocolNegotiationError. Pure
// functions: safe on any thread.
namespace NerimProtocolNegotiator {

inline constexpr std::size_t maximumCapabilities = 64;
inline constexpr std::size_t maximumCapabilityNameBytes = 64;

using VersionRange = std::pair<std::uint32_t, std::uint32_t>;
using OfferedRanges = std::map<std::string, VersionRange, std::less<>>;

// Does not validate the support: a faulty description is sent as it is and reported when the
// answer arrives.
[[nodiscard]] v1::ClientHello makeClientHello(std::string_view username,
                                              const NerimProtocolSupport& support);

// The client's check of the ServerHello against the hello it sent.
[[nodiscard]] NerimNegotiatedProtocol acceptServerHello(const v1::ServerHello& serverHello,
                                                        const v1::ClientHello& sentHello);

// The server-side selection.
[[nodiscard]] NerimNegotiatedProtocol negotiate(const v1::ClientHello& clientHello,
                                                const NerimProtocolSupport& serverSupport);

void validateSupport(const NerimProtocolSupport& support);
[[nodiscard]] VersionRange clientVersionRange(const v1::ClientHello& hello);
[[nodiscard]] OfferedRanges
clientOffers(const google::protobuf::RepeatedPtrField<v1::CapabilityOffer>& offers);
void checkCapabilityDependencies(const NerimNegotiatedProtocol::CapabilityVersions& selection);

} // namespace NerimProtocolNegotiator

} // namespace nerim
