#pragma once

#include <string>

#include <libssh/libssh.h>

namespace nerim::detail {

// The OpenSSH one-line text of a server's host key: the algorithm name ("ssh-ed25519", the
// ECDSA names, "rsa-sha2-512" for RSA), one space, the padded Base64 of the key blob. Throws
// NerimSSHLibraryError for a key libssh cannot export.
std::string hostKeyText(ssh_key key);

} // namespace nerim::detail
