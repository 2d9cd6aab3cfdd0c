/*
 * Moves Ed25519 and RSA keys between their raw components and OpenSSL key objects, and encodes the
 * public half as an SSH key blob. The functions that build keys report refused input as
 * invalidKey, while those that read a key back go through throwCryptoError. Building an RSA key
 * does not prove that its numbers belong together; rsaKeyIsConsistent is the separate step for
 * that.
 */
#include "key_material.h"

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/param_build.h>

#include <core/identity/nerim_identity_import_error.h>
#include <core/identity/ssh_wire_reader.h>

#include "openssl_support.h"

namespace nerim::identity_detail {
namespace {

struct ParamBuildDeleter {
    void operator()(OSSL_PARAM_BLD* b) const noexcept { OSSL_PARAM_BLD_free(b); }
};
struct ParamDeleter {
    void operator()(OSSL_PARAM* p) const noexcept { OSSL_PARAM_free(p); }
};
struct BignumContextDeleter {
    void operator()(BN_CTX* c) const noexcept { BN_CTX_free(c); }
};

// OpenSSL queues errors per thread, so the queue is emptied before the throw; otherwise a later,
// unrelated call could report this failure as its own.
[[noreturn]] void invalidKey() {
    ERR_clear_error();
    throw NerimIdentityImportError(NerimIdentityImportError::Kind::invalidKey);
}

} // namespace

OwnedKey ed25519FromSeed(std::span<const std::uint8_t> seed) {
    if (seed.size() != 32) {
        invalidKey();
    }
    OwnedKey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()));
    if (!key) {
        invalidKey();
    }
    return key;
}

std::vector<std::uint8_t> ed25519PublicKey(const evp_pkey_st* key) {
    // The size goes in as the buffer's capacity and comes back as the length written, which is why
    // it is compared with 32 again after the call.
    std::size_t size = 32;
    std::vector<std::uint8_t> out(size);
    if (EVP_PKEY_get_raw_public_key(key, out.data(), &size) != 1 || size != 32) {
        throwCryptoError("cannot read an Ed25519 public key");
    }
    return out;
}

SecretBytes ed25519Seed(const evp_pkey_st* key) {
    std::size_t size = 32;
    SecretBytes out(size);
    if (EVP_PKEY_get_raw_private_key(key, out.data(), &size) != 1 || size != 32) {
        throwCryptoError("cannot read an Ed25519 private key");
    }
    return out;
}

// The components carry no CRT exponents, so they are derived as d mod (p - 1) and d mod (q - 1).
// With p = 5, q = 11 and d = 27 they are 27 mod 4 = 3 and 27 mod 10 = 7.
OwnedKey rsaFromComponents(const RSAComponents& c) {
    const Bignum n = bignumFrom(c.n);
    const Bignum e = bignumFrom(c.e);
    const Bignum d = bignumFrom(c.d);
    const Bignum p = bignumFrom(c.p);
    const Bignum q = bignumFrom(c.q);
    const Bignum iqmp = bignumFrom(c.iqmp);
    const Bignum dmp1(BN_secure_new());
    const Bignum dmq1(BN_secure_new());
    const Bignum pMinus1(BN_dup(p.get()));
    const Bignum qMinus1(BN_dup(q.get()));
    const std::unique_ptr<BN_CTX, BignumContextDeleter> context(BN_CTX_secure_new());
    if (!dmp1 || !dmq1 || !pMinus1 || !qMinus1 || !context) {
        throwCryptoError("out of memory");
    }
    // A factor of 1 gives a zero modulus, which BN_mod refuses, so such input ends as invalidKey.
    if (BN_sub_word(pMinus1.get(), 1) != 1 || BN_sub_word(qMinus1.get(), 1) != 1 ||
        BN_mod(dmp1.get(), d.get(), pMinus1.get(), context.get()) != 1 ||
        BN_mod(dmq1.get(), d.get(), qMinus1.get(), context.get()) != 1) {
        invalidKey();
    }

    // The builder holds only pointers to the numbers until OSSL_PARAM_BLD_to_param copies them, so
    // all of them must stay alive up to that call.
    const std::unique_ptr<OSSL_PARAM_BLD, ParamBuildDeleter> build(OSSL_PARAM_BLD_new());
    if (!build || OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_N, n.get()) != 1 ||
        OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_E, e.get()) != 1 ||
        OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_D, d.get()) != 1 ||
        OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_FACTOR1, p.get()) != 1 ||
        OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_FACTOR2, q.get()) != 1 ||
        OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_EXPONENT1, dmp1.get()) != 1 ||
        OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_EXPONENT2, dmq1.get()) != 1 ||
        OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_COEFFICIENT1, iqmp.get()) != 1) {
        throwCryptoError("cannot assemble an RSA key");
    }
    const std::unique_ptr<OSSL_PARAM, ParamDeleter> params(OSSL_PARAM_BLD_to_param(build.get()));
    const KeyContext context2(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    // Stays null until EVP_PKEY_fromdata succeeds; the returned OwnedKey then becomes the sole
    // owner.
    EVP_PKEY* raw = nullptr;
    if (!params || !context2 || EVP_PKEY_fromdata_init(context2.get()) != 1 ||
        EVP_PKEY_fromdata(context2.get(), &raw, EVP_PKEY_KEYPAIR, params.get()) != 1) {
        invalidKey();
    }
    return OwnedKey(raw);
}

RSAComponents rsaComponents(const evp_pkey_st* key) {
    const auto n = keyBignum(key, OSSL_PKEY_PARAM_RSA_N);
    const auto e = keyBignum(key, OSSL_PKEY_PARAM_RSA_E);
    const auto d = keyBignum(key, OSSL_PKEY_PARAM_RSA_D);
    const auto p = keyBignum(key, OSSL_PKEY_PARAM_RSA_FACTOR1);
    const auto q = keyBignum(key, OSSL_PKEY_PARAM_RSA_FACTOR2);
    const auto iqmp = keyBignum(key, OSSL_PKEY_PARAM_RSA_COEFFICIENT1);
    // A public-only key, or a private one stored without its factors, stops here.
    if (!n || !e || !d || !p || !q || !iqmp) {
        throwCryptoError("the RSA key lacks a private component");
    }
    // The order must follow the fields of RSAComponents, where iqmp comes before p and q. The last
    // four share one type, so a swap would still compile.
    return {bignumBytes(n.get()),          bignumBytes(e.get()),       secretBignumBytes(d.get()),
            secretBignumBytes(iqmp.get()), secretBignumBytes(p.get()), secretBignumBytes(q.get())};
}

int rsaBits(const evp_pkey_st* key) {
    return EVP_PKEY_get_bits(key);
}

// A failed check is an ordinary answer here, not an exception, so the errors it queued are
// discarded.
bool rsaKeyIsConsistent(evp_pkey_st* key) {
    const KeyContext context(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
    const bool ok = context && EVP_PKEY_check(context.get()) == 1;
    ERR_clear_error();
    return ok;
}

// An Ed25519 blob has 51 bytes: 4 + 11 for the name and 4 + 32 for the key. For RSA, e goes before
// n, the reverse of RSAComponents, and writeMPInt puts a zero byte before a modulus whose top bit
// is set.
std::vector<std::uint8_t> publicKeyBlobOf(NerimKeyAlgorithm algorithm, const evp_pkey_st* key) {
    std::vector<std::uint8_t> blob;
    SSHWireWriter writer(blob);
    writer.writeString(rawValue(algorithm));
    if (algorithm == NerimKeyAlgorithm::ed25519) {
        writer.writeString(ed25519PublicKey(key));
    } else {
        const auto e = keyBignum(key, OSSL_PKEY_PARAM_RSA_E);
        const auto n = keyBignum(key, OSSL_PKEY_PARAM_RSA_N);
        if (!e || !n) {
            throwCryptoError("cannot read an RSA public key");
        }
        writer.writeMPInt(bignumBytes(e.get()));
        writer.writeMPInt(bignumBytes(n.get()));
    }
    return blob;
}

} // namespace nerim::identity_detail
