/*
 * Implements an SSH identity on top of an OpenSSL key: generating, importing, signing and
 * exporting. Generation and import both end in the constructor, which derives the raw private
 * form, the public key blob and the authorized-key line once. Signing works on the OpenSSL key
 * itself, and signatureBlob wraps the result with the name of the signature algorithm.
 */
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <core/identity/identity_texts.h>
#include <core/identity/nerim_identity.h>
#include <core/identity/nerim_identity_import_error.h>
#include <core/identity/ssh_wire_reader.h>

#include "base64.h"
#include "key_material.h"
#include "openssl_support.h"
#include "private_key_formats.h"

namespace nerim {

namespace identity_detail {
ImportedKey importAnyPrivateKey(std::span<const std::uint8_t> file);
}

using namespace identity_detail;

// These names become part of public key blobs and authorized-key lines, so changing one changes
// the encoded key. keyAlgorithmFromRawValue is the inverse and has to accept the same spellings.
std::string_view rawValue(NerimKeyAlgorithm algorithm) {
    return algorithm == NerimKeyAlgorithm::ed25519 ? "ssh-ed25519" : "ssh-rsa";
}

std::optional<NerimKeyAlgorithm> keyAlgorithmFromRawValue(std::string_view raw) {
    if (raw == "ssh-ed25519") {
        return NerimKeyAlgorithm::ed25519;
    }
    if (raw == "ssh-rsa") {
        return NerimKeyAlgorithm::rsa;
    }
    return std::nullopt;
}

// Returns the key of a text, not a finished sentence. The five kinds that point to damaged data
// share one text.
std::string NerimIdentityImportError::describe(Kind kind) {
    using namespace identity_texts;
    switch (kind) {
    case Kind::unsupportedFormat:
        return std::string(unsupportedFormat.key);
    case Kind::encryptedKeyUnsupported:
        return std::string(encryptedKeyUnsupported.key);
    case Kind::multipleKeysUnsupported:
        return std::string(multipleKeysUnsupported.key);
    case Kind::unsupportedAlgorithm:
        return std::string(unsupportedAlgorithm.key);
    case Kind::insecureRSAKeySize:
        return std::string(insecureRSAKeySize.key);
    case Kind::invalidEncoding:
    case Kind::truncated:
    case Kind::invalidCheckValue:
    case Kind::invalidKey:
    case Kind::invalidPadding:
        return std::string(damagedKey.key);
    }
    // Reached only by a value outside the listed kinds; the switch has no default, which lets
    // compilers warn about a kind added later.
    return std::string(damagedKey.key);
}

void NerimIdentity::KeyDeleter::operator()(evp_pkey_st* key) const noexcept {
    EVP_PKEY_free(key);
}

NerimIdentity::NerimIdentity(NerimKeyAlgorithm algorithm,
                             std::unique_ptr<evp_pkey_st, KeyDeleter> key, std::string comment)
    : algorithm_(algorithm), key_(std::move(key)), comment_(std::move(comment)) {
    // Reads the members because the parameters have already been moved from. The raw form is the
    // 32-byte seed for Ed25519 and a DER encoding for RSA.
    raw_ = std::make_shared<const SecretBytes>(algorithm == NerimKeyAlgorithm::ed25519
                                                   ? ed25519Seed(key_.get())
                                                   : rsaPrivateKeyDER(key_.get()));
    publicKeyBlob_ = publicKeyBlobOf(algorithm, key_.get());
    // The default comment appears only in this line; comment_ stays empty, and openSSHPrivateKey
    // passes it on that way.
    authorizedKey_ = std::string(rawValue(algorithm)) + ' ' + base64Encode(publicKeyBlob_) + ' ' +
                     (comment_.empty() ? std::string(defaultComment) : comment_);
}

NerimIdentity NerimIdentity::generate(NerimKeyAlgorithm algorithm, std::string comment) {
    // EVP_PKEY_Q_keygen is variadic and reads the RSA size as a size_t, so the int constant must
    // be converted explicitly.
    OwnedKey key(algorithm == NerimKeyAlgorithm::ed25519
                     ? EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519")
                     : EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", std::size_t{generatedRSABits}));
    if (!key) {
        throwCryptoError("key generation failed");
    }
    return NerimIdentity(algorithm, std::move(key), std::move(comment));
}

NerimIdentity NerimIdentity::importPrivateKey(std::span<const std::uint8_t> file) {
    ImportedKey imported = importAnyPrivateKey(file);
    return NerimIdentity(imported.algorithm, std::move(imported.key), std::move(imported.comment));
}

// For RSA this differs from rawValue: "ssh-rsa" names the key type, "rsa-sha2-512" the signature.
// It must match the digest and padding chosen in sign.
std::string_view NerimIdentity::signatureAlgorithm() const noexcept {
    return algorithm_ == NerimKeyAlgorithm::ed25519 ? "ssh-ed25519" : "rsa-sha2-512";
}

std::vector<std::uint8_t> NerimIdentity::sign(std::span<const std::uint8_t> data) const {
    const DigestContext context(EVP_MD_CTX_new());
    // Ed25519 does its own hashing, and OpenSSL expects a null digest for it.
    const EVP_MD* digest = algorithm_ == NerimKeyAlgorithm::ed25519 ? nullptr : EVP_sha512();
    // Belongs to the digest context once set, so it is not freed here.
    EVP_PKEY_CTX* keyContext = nullptr;
    if (!context ||
        EVP_DigestSignInit(context.get(), &keyContext, digest, nullptr, key_.get()) != 1) {
        throwCryptoError("the key cannot sign");
    }
    if (algorithm_ == NerimKeyAlgorithm::rsa &&
        EVP_PKEY_CTX_set_rsa_padding(keyContext, RSA_PKCS1_PADDING) != 1) {
        throwCryptoError("the key cannot sign");
    }
    // The first call, with a null buffer, only asks for the largest possible size; the second
    // signs and stores the real length, to which the vector is then cut. The one-shot call is
    // needed because Ed25519 has no incremental signing in OpenSSL.
    std::size_t size = 0;
    if (EVP_DigestSign(context.get(), nullptr, &size, data.data(), data.size()) != 1) {
        throwCryptoError("signing failed");
    }
    std::vector<std::uint8_t> signature(size);
    if (EVP_DigestSign(context.get(), signature.data(), &size, data.data(), data.size()) != 1) {
        throwCryptoError("signing failed");
    }
    signature.resize(size);
    return signature;
}

std::vector<std::uint8_t> NerimIdentity::signatureBlob(std::span<const std::uint8_t> data) const {
    std::vector<std::uint8_t> blob;
    SSHWireWriter writer(blob);
    writer.writeString(signatureAlgorithm());
    writer.writeString(sign(data));
    return blob;
}

SecretBytes NerimIdentity::openSSHPrivateKey() const {
    return writeOpenSSHPrivateKey(algorithm_, key_.get(), comment_);
}

} // namespace nerim
