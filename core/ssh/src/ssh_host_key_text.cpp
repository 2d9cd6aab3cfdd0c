/*
 * Renders a public key as one line, the algorithm name and the Base64 blob, or throws when libssh
 * cannot export the key.
 */
#include "ssh_host_key_text.h"

#include <core/ssh/nerim_ssh_error.h>

namespace nerim::detail {
namespace {

std::string algorithmName(ssh_key key) {
    switch (ssh_key_type(key)) {
    case SSH_KEYTYPE_ED25519:
        return "ssh-ed25519";
    case SSH_KEYTYPE_RSA:
        // The name the host key was negotiated under, so one endpoint's text stays stable.
        return "rsa-sha2-512";
    case SSH_KEYTYPE_ECDSA_P256:
    case SSH_KEYTYPE_ECDSA_P384:
    case SSH_KEYTYPE_ECDSA_P521:
        // The name depends on the curve, for example "ecdsa-sha2-nistp256" for P-256; a null
        // leaves the switch for libssh's generic type name.
        if (const char* name = ssh_pki_key_ecdsa_name(key)) {
            return name;
        }
        break;
    default:
        break;
    }
    const char* name = ssh_key_type_to_char(ssh_key_type(key));
    return name ? name : "unknown";
}

} // namespace

std::string hostKeyText(ssh_key key) {
    char* base64 = nullptr;
    if (ssh_pki_export_pubkey_base64(key, &base64) != SSH_OK || !base64) {
        throw NerimSSHLibraryError("cannot export the server's host key");
    }
    std::string text = algorithmName(key) + " " + base64;
    // text already holds a copy, and libssh allocated the buffer, so libssh's own function frees
    // it.
    ssh_string_free_char(base64);
    return text;
}

} // namespace nerim::detail
