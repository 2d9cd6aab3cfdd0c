#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "key_material.h"

namespace nerim::identity_detail {

struct ImportedKey {
    NerimKeyAlgorithm algorithm;
    OwnedKey key;
    std::string comment;
};

// The binary body of an "openssh-key-v1" file (after its PEM armour).
ImportedKey parseOpenSSHPrivateKey(std::span<const std::uint8_t> body);
// The complete armoured file of one unencrypted key.
SecretBytes writeOpenSSHPrivateKey(NerimKeyAlgorithm algorithm, const evp_pkey_st* key,
                                   const std::string& comment);

// PKCS#1 RSAPrivateKey or PKCS#8 PrivateKeyInfo in DER; nothing when the bytes are neither.
enum class DERStructure { pkcs1, pkcs8 };
std::optional<ImportedKey> parseRSAPrivateKeyDER(std::span<const std::uint8_t> der,
                                                 DERStructure structure);
// The RSA key's size and consistency, as every importer checks them.
void checkImportedRSAKey(evp_pkey_st* key);
// PKCS#1 DER of an RSA private key.
SecretBytes rsaPrivateKeyDER(const evp_pkey_st* key);

} // namespace nerim::identity_detail
