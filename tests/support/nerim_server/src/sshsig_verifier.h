#pragma once

#include <string_view>

namespace nerim::test {

// Whether `armored` is an OpenSSH signature (SSHSIG) of `message` under `nameSpace` by the key
// of the authorized-key line `authorizedKey` (Ed25519, or RSA with SHA-256 or SHA-512).
[[nodiscard]] bool verifySSHSignature(std::string_view authorizedKey, std::string_view armored,
                                      std::string_view message, std::string_view nameSpace);

} // namespace nerim::test
