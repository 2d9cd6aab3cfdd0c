#pragma once

#include <cstdint>
#include <string_view>

namespace nerim {

namespace NerimProtocolVersion {

// What the client sends in the legacy single-version field of its hello.
inline constexpr std::uint32_t legacyHint = 1;
inline constexpr std::uint32_t minimum = 1;
inline constexpr std::uint32_t maximum = 2;

// The QUIC application protocol of every connection.
inline constexpr std::string_view alpn = "nerim/1";

// The SSHSIG namespace of the signed authentication proof (19 bytes). Client and server must
// use the same text: the test server takes it from here too.
inline constexpr std::string_view authenticationContext = "nerim-shell-auth-v1";
static_assert(authenticationContext.size() == 19);

// The fixed label that opens the signed proof, before the challenge, the user name and the
// server instance (13 bytes). Shared with the test server like the namespace above.
inline constexpr std::string_view authenticationProofLabel = "nerim-auth-v1";
static_assert(authenticationProofLabel.size() == 13);

} // namespace NerimProtocolVersion

} // namespace nerim
