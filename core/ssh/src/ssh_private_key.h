#pragma once

#include <core/identity/nerim_identity.h>

#include "libssh_handles.h"

namespace nerim::detail {

// The identity's private key as libssh's key, imported from its OpenSSH file in memory; every
// copy of the file is wiped. An RSA identity's public-key blob is checked first: a kind name that
// is not UTF-8 throws NerimIdentityImportError::invalidEncoding, another kind than "ssh-rsa"
// NerimSSHError::unsupportedKey, a bad e or n the wire reader's error. A key libssh refuses
// throws NerimIdentityImportError::invalidKey. Runs on any thread; no network.
SSHKeyHandle prepareSSHPrivateKey(const NerimIdentity& identity);

} // namespace nerim::detail
