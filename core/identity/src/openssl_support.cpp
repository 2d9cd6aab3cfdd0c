/*
 * Wraps the OpenSSL calls that the key code shares: big numbers to and from bytes, hashing, wiping
 * memory, and turning a failed call into an exception. A failure either throws through
 * throwCryptoError or, for a key parameter, comes back as null; both ways leave OpenSSL's error
 * queue for the thread empty.
 */
#include "openssl_support.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/sha.h>

namespace nerim {

void cleanseMemory(void* data, std::size_t size) noexcept {
    if (data != nullptr && size > 0) {
        OPENSSL_cleanse(data, size);
    }
}

} // namespace nerim

namespace nerim::identity_detail {

void throwCryptoError(const std::string& what) {
    // Takes the oldest queued error, so it has to run before the clear, which drops the rest lest
    // a later failure report them.
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    std::string text = what;
    if (code != 0) {
        char reason[256];
        ERR_error_string_n(code, reason, sizeof reason);
        text += ": ";
        text += reason;
    }
    throw std::runtime_error(text);
}

Bignum bignumFrom(std::span<const std::uint8_t> magnitude) {
    Bignum n(BN_bin2bn(magnitude.data(), static_cast<int>(magnitude.size()), nullptr));
    if (!n) {
        throwCryptoError("cannot read a big number");
    }
    return n;
}

std::vector<std::uint8_t> bignumBytes(const BIGNUM* n) {
    // The shortest big-endian form: 256 gives the two bytes 01 00, and zero gives an empty vector.
    std::vector<std::uint8_t> out(static_cast<std::size_t>(BN_num_bytes(n)));
    BN_bn2bin(n, out.data());
    return out;
}

SecretBytes secretBignumBytes(const BIGNUM* n) {
    SecretBytes out(static_cast<std::size_t>(BN_num_bytes(n)));
    BN_bn2bin(n, out.data());
    return out;
}

Bignum keyBignum(const EVP_PKEY* key, const char* name) {
    BIGNUM* n = nullptr;
    if (EVP_PKEY_get_bn_param(key, name, &n) != 1) {
        ERR_clear_error();
        return nullptr;
    }
    return Bignum(n);
}

std::vector<std::uint8_t> sha512(std::span<const std::uint8_t> data) {
    std::vector<std::uint8_t> out(SHA512_DIGEST_LENGTH);
    SHA512(data.data(), data.size(), out.data());
    return out;
}

} // namespace nerim::identity_detail
