#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include <core/identity/nerim_identity.h>

namespace nerim::identity_detail {

using OwnedKey = std::unique_ptr<evp_pkey_st, NerimIdentity::KeyDeleter>;

constexpr int minimumRSABits = 2048;
constexpr int generatedRSABits = 3072;

// Throws NerimIdentityImportError::Kind::invalidKey when the seed is not 32 bytes.
OwnedKey ed25519FromSeed(std::span<const std::uint8_t> seed);
std::vector<std::uint8_t> ed25519PublicKey(const evp_pkey_st* key);
SecretBytes ed25519Seed(const evp_pkey_st* key);

struct RSAComponents {
    std::vector<std::uint8_t> n;
    std::vector<std::uint8_t> e;
    SecretBytes d;
    SecretBytes iqmp;
    SecretBytes p;
    SecretBytes q;
};
// Rebuilds the CRT parameters; checks nothing beyond what the library refuses
// (NerimIdentityImportError::Kind::invalidKey).
OwnedKey rsaFromComponents(const RSAComponents& components);
RSAComponents rsaComponents(const evp_pkey_st* key);
int rsaBits(const evp_pkey_st* key);
// Full consistency check of an RSA private key (primes, CRT values, pairwise).
bool rsaKeyIsConsistent(evp_pkey_st* key);

std::vector<std::uint8_t> publicKeyBlobOf(NerimKeyAlgorithm algorithm, const evp_pkey_st* key);

} // namespace nerim::identity_detail
