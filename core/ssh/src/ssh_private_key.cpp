/*
 * Turns an identity into a libssh key handle. An RSA identity has its public blob parsed first, so
 * a foreign key kind gets its own error before the private key is exported. The private key then
 * reaches libssh as OpenSSH text in memory.
 */
#include "ssh_private_key.h"

#include <string_view>

#include <core/identity/nerim_identity_import_error.h>
#include <core/identity/ssh_wire_reader.h>
#include <core/ssh/nerim_ssh_error.h>

namespace nerim::detail {

// protocol/'s checker of well-formed UTF-8 (part of nerim_protocol, which this library links).
bool isValidUTF8(std::string_view text) noexcept;

namespace {

// Reads in wire order: kind, e, n. The two numbers are dropped, since they are read only so that
// the reader can reject malformed ones.
void checkRSAPublicKeyBlob(const std::vector<std::uint8_t>& blob) {
    SSHWireReader reader(blob);
    const auto kind = reader.readString();
    const std::string_view name(reinterpret_cast<const char*>(kind.data()), kind.size());
    if (!isValidUTF8(name)) {
        throw NerimIdentityImportError(NerimIdentityImportError::Kind::invalidEncoding);
    }
    if (name != "ssh-rsa") {
        throw NerimSSHError(NerimSSHError::Kind::unsupportedKey);
    }
    (void)reader.readMPIntView(); // e
    (void)reader.readMPIntView(); // n
}

} // namespace

SSHKeyHandle prepareSSHPrivateKey(const NerimIdentity& identity) {
    if (identity.algorithm() == NerimKeyAlgorithm::rsa) {
        checkRSAPublicKeyBlob(identity.publicKeyBlob());
    }
    SecretBytes file = identity.openSSHPrivateKey();
    file.push_back(0); // libssh reads a C string
    ssh_key key = nullptr;
    const int rc = ssh_pki_import_privkey_base64(reinterpret_cast<const char*>(file.data()),
                                                 nullptr, nullptr, nullptr, &key);
    // The handle takes the key before the result is checked, so the throw below cannot leak it.
    SSHKeyHandle handle(key);
    if (rc != SSH_OK || !handle) {
        throw NerimIdentityImportError(NerimIdentityImportError::Kind::invalidKey);
    }
    return handle;
}

} // namespace nerim::detail
