#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <core/identity/nerim_key_algorithm.h>
#include <core/identity/secret_bytes.h>

struct evp_pkey_st;

namespace nerim {

// The user's unlocked key: a plain immutable value, cheap to copy (the key
// material is shared). Safe to use from any thread.
class NerimIdentity {
public:
    // Comment of the authorized-key line when the key file carries none.
    static constexpr std::string_view defaultComment = "nerim-shell";

    // A new key; RSA keys have 3072 bits.
    static NerimIdentity generate(NerimKeyAlgorithm algorithm,
                                  std::string comment = std::string(defaultComment));

    // An unencrypted OpenSSH private key holding one Ed25519 or RSA key, or a
    // PKCS#1 or PKCS#8 RSA private key (PEM or DER). Throws NerimIdentityImportError.
    static NerimIdentity importPrivateKey(std::span<const std::uint8_t> file);

    NerimKeyAlgorithm algorithm() const noexcept { return algorithm_; }
    // Ed25519: the 32-byte private seed. RSA: the PKCS#1 DER private key.
    const SecretBytes& rawRepresentation() const noexcept { return *raw_; }
    // SSH public-key blob: "ssh-ed25519" + key, or "ssh-rsa" + mpint e + mpint n.
    const std::vector<std::uint8_t>& publicKeyBlob() const noexcept { return publicKeyBlob_; }
    // "<kind> <base64 blob> <comment>".
    const std::string& authorizedKey() const noexcept { return authorizedKey_; }
    const std::string& comment() const noexcept { return comment_; }

    // "ssh-ed25519" or "rsa-sha2-512".
    std::string_view signatureAlgorithm() const noexcept;
    // Ed25519 signature, or RSASSA-PKCS1-v1_5 over SHA-512 of the data.
    std::vector<std::uint8_t> sign(std::span<const std::uint8_t> data) const;
    // The SSH signature blob: string algorithm, string signature.
    std::vector<std::uint8_t> signatureBlob(std::span<const std::uint8_t> data) const;

    // The key as an unencrypted OpenSSH private-key file, the form the key store keeps.
    SecretBytes openSSHPrivateKey() const;

    // The crypto library's key; owned by the identity, valid while it lives.
    evp_pkey_st* privateKey() const noexcept { return key_.get(); }

    friend bool operator==(const NerimIdentity& a, const NerimIdentity& b) {
        return a.algorithm_ == b.algorithm_ && a.publicKeyBlob_ == b.publicKeyBlob_ &&
               a.comment_ == b.comment_;
    }

    struct KeyDeleter {
        void operator()(evp_pkey_st* key) const noexcept;
    };
    // Takes ownership of a private key; validates nothing (importers do).
    NerimIdentity(NerimKeyAlgorithm algorithm, std::unique_ptr<evp_pkey_st, KeyDeleter> key,
                  std::string comment);

private:
    NerimKeyAlgorithm algorithm_;
    std::shared_ptr<evp_pkey_st> key_;
    std::shared_ptr<const SecretBytes> raw_;
    std::vector<std::uint8_t> publicKeyBlob_;
    std::string comment_;
    std::string authorizedKey_;
};

} // namespace nerim
