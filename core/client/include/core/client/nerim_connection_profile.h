#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <core/identity/nerim_host_trust_request.h>

namespace nerim {

// What connecting needs to know about a host.
struct NerimConnectionProfile {
    std::string host;
    std::uint16_t port = 0;
    std::string username;
    NerimHostTrustPolicy hostTrustPolicy = NerimHostTrustPolicy::strict;

    friend bool operator==(const NerimConnectionProfile&, const NerimConnectionProfile&) = default;
};

enum class NerimTransportBackend {
    networkFramework,  // a platform QUIC stack this system does not have; connect refuses it
    vessaExperimental, // the QUIC client library
};

namespace NerimTransportBackends {
// Every connection goes through the QUIC client library.
inline constexpr NerimTransportBackend current = NerimTransportBackend::vessaExperimental;
} // namespace NerimTransportBackends

} // namespace nerim
