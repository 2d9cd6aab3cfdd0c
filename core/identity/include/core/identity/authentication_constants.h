#pragma once

#include <string_view>

namespace nerim {

// What the client signs to prove its key, shared with the test server: the
// proof message starts with this 13-byte ASCII label.
inline constexpr std::string_view authenticationProofLabel = "nerim-auth-v1";
static_assert(authenticationProofLabel.size() == 13);

// The SSHSIG namespace of the proof signature (19 bytes), as `ssh-keygen -Y verify -n` takes it.
inline constexpr std::string_view authenticationSignatureNamespace = "nerim-shell-auth-v1";
static_assert(authenticationSignatureNamespace.size() == 19);

} // namespace nerim
