/*
 * Reads RSA private keys from PKCS#1 or PKCS#8 DER and encodes them back to DER. Parsing keeps two
 * outcomes apart: bytes that do not have the requested structure give nullopt, so a caller can try
 * another, while a recognised key that cannot be accepted throws. A key is returned only after the
 * size and consistency checks.
 */
#include <openssl/err.h>
#include <openssl/x509.h>

#include <core/identity/nerim_identity_import_error.h>

#include "openssl_support.h"
#include "private_key_formats.h"

namespace nerim::identity_detail {
namespace {

struct PKCS8Deleter {
    void operator()(PKCS8_PRIV_KEY_INFO* info) const noexcept { PKCS8_PRIV_KEY_INFO_free(info); }
};

} // namespace

std::optional<ImportedKey> parseRSAPrivateKeyDER(std::span<const std::uint8_t> der,
                                                 DERStructure structure) {
    const unsigned char* cursor = der.data();
    const auto size = static_cast<long>(der.size());
    OwnedKey key;
    if (structure == DERStructure::pkcs1) {
        key.reset(d2i_PrivateKey(EVP_PKEY_RSA, nullptr, &cursor, size));
    } else {
        const std::unique_ptr<PKCS8_PRIV_KEY_INFO, PKCS8Deleter> info(
            d2i_PKCS8_PRIV_KEY_INFO(nullptr, &cursor, size));
        if (info) {
            key.reset(EVP_PKCS82PKEY(info.get()));
            // The PKCS#8 wrapper was read, but OpenSSL could make no key of its content, so this
            // is an algorithm problem and not a wrong structure.
            if (!key) {
                ERR_clear_error();
                throw NerimIdentityImportError(
                    NerimIdentityImportError::Kind::unsupportedAlgorithm);
            }
        }
    }
    ERR_clear_error();
    // The decoder moves the cursor past what it read. Anything short of the end means trailing
    // bytes, and the input is then not taken as a key.
    if (!key || cursor != der.data() + der.size()) {
        return std::nullopt;
    }
    if (EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA) {
        throw NerimIdentityImportError(NerimIdentityImportError::Kind::unsupportedAlgorithm);
    }
    checkImportedRSAKey(key.get());
    return ImportedKey{NerimKeyAlgorithm::rsa, std::move(key), {}};
}

void checkImportedRSAKey(evp_pkey_st* key) {
    if (rsaBits(key) < minimumRSABits) {
        throw NerimIdentityImportError(NerimIdentityImportError::Kind::insecureRSAKeySize);
    }
    if (!rsaKeyIsConsistent(key)) {
        throw NerimIdentityImportError(NerimIdentityImportError::Kind::invalidKey);
    }
}

SecretBytes rsaPrivateKeyDER(const evp_pkey_st* key) {
    unsigned char* der = nullptr;
    const int size = i2d_PrivateKey(key, &der);
    if (size <= 0) {
        throwCryptoError("cannot encode an RSA private key");
    }
    SecretBytes out(der, der + size);
    // OpenSSL allocated this buffer and it holds the private key in the clear, so it is wiped as
    // it is freed, after the copy.
    OPENSSL_clear_free(der, static_cast<std::size_t>(size));
    return out;
}

} // namespace nerim::identity_detail
