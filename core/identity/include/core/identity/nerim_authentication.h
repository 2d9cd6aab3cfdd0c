#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <core/identity/nerim_identity.h>

namespace nerim {

// The handshake's proof of key possession. Pure functions, any thread.
struct NerimAuthentication {
    // The label, then the challenge, the user name and the server instance as SSH strings.
    static std::vector<std::uint8_t> proofMessage(std::span<const std::uint8_t> challenge,
                                                  std::string_view userName,
                                                  std::string_view serverInstance);

    // An armoured OpenSSH signature (SSHSIG, SHA-512) of the message under the
    // proof namespace. Throws std::runtime_error when the key cannot sign.
    static std::string sign(std::span<const std::uint8_t> message, const NerimIdentity& identity);
};

} // namespace nerim
