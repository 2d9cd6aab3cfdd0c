/*
 * Gives OpenSSL objects owning handles, so that they are freed on every way out of a function, a
 * throw included, and declares the helpers built on them. The byte helpers come in a plain and a
 * secret form, and the caller picks by what the number is.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include <openssl/bn.h>
#include <openssl/evp.h>

#include <core/identity/secret_bytes.h>

namespace nerim::identity_detail {

struct BignumDeleter {
    // Wipes the digits before freeing them, as the number may be part of a private key.
    void operator()(BIGNUM* n) const noexcept { BN_clear_free(n); }
};
using Bignum = std::unique_ptr<BIGNUM, BignumDeleter>;

struct KeyContextDeleter {
    void operator()(EVP_PKEY_CTX* c) const noexcept { EVP_PKEY_CTX_free(c); }
};
using KeyContext = std::unique_ptr<EVP_PKEY_CTX, KeyContextDeleter>;

struct DigestContextDeleter {
    void operator()(EVP_MD_CTX* c) const noexcept { EVP_MD_CTX_free(c); }
};
using DigestContext = std::unique_ptr<EVP_MD_CTX, DigestContextDeleter>;

// The failure of a crypto library call, with the library's own reason.
[[noreturn]] void throwCryptoError(const std::string& what);

Bignum bignumFrom(std::span<const std::uint8_t> magnitude);
std::vector<std::uint8_t> bignumBytes(const BIGNUM* n);
SecretBytes secretBignumBytes(const BIGNUM* n);
// A BIGNUM parameter of a key, or null.
Bignum keyBignum(const EVP_PKEY* key, const char* name);

std::vector<std::uint8_t> sha512(std::span<const std::uint8_t> data);

} // namespace nerim::identity_detail
