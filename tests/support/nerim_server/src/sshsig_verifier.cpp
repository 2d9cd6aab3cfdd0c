/*
 * Checks an armored SSH signature against one authorized-key line and a message, with OpenSSL
 * doing the cryptography. Both base64 parts are decoded first, then a Reader walks the signature
 * body and its fields are compared with what the caller expects. The signature does not cover the
 * message itself but a small record that holds its hash, so putString and digest rebuild that
 * record here. publicKeyOf turns the key blob into an OpenSSL key, and the final call checks the
 * signature over the rebuilt record.
 */
#include "sshsig_verifier.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

namespace nerim::test {

namespace {

// Drops line breaks and spaces first, so wrapped armor text and a one-line key blob both decode.
// What remains must be a multiple of four characters long, since EVP_DecodeBlock works on whole
// groups of four.
std::optional<std::string> base64Decode(std::string_view text) {
    std::string clean;
    for (char c : text) {
        if (c != '\n' && c != '\r' && c != ' ') {
            clean.push_back(c);
        }
    }
    if (clean.size() % 4 != 0) {
        return std::nullopt;
    }
    std::string out(clean.size() / 4 * 3, '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(clean.data()),
                                  static_cast<int>(clean.size()));
    if (n < 0) {
        return std::nullopt;
    }
    // EVP_DecodeBlock counts the zero bytes that stand for '=' in its result, so they are cut off
    // by hand. "QQ==" gives n = 3 and padding = 2, which leaves the single byte 'A'.
    std::size_t padding = 0;
    if (!clean.empty() && clean.back() == '=') {
        ++padding;
        if (clean.size() > 1 && clean[clean.size() - 2] == '=') {
            ++padding;
        }
    }
    out.resize(static_cast<std::size_t>(n) - padding);
    return out;
}

// A cursor over SSH wire data; any overrun makes it fail for good.
class Reader {
public:
    // The views handed out point into `data`, so its buffer must outlive them. at_ never passes
    // data_.size(), which keeps the subtractions in the length tests from wrapping.
    explicit Reader(std::string_view data) : data_(data) {}
    std::optional<std::uint32_t> u32() {
        if (data_.size() - at_ < 4) {
            return std::nullopt;
        }
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) {
            v = (v << 8) | static_cast<std::uint8_t>(data_[at_++]);
        }
        return v;
    }
    std::optional<std::string_view> string() {
        auto length = u32();
        // The announced length is compared with the bytes left, not added to at_, so a huge length
        // cannot overflow the sum.
        if (!length || data_.size() - at_ < *length) {
            return std::nullopt;
        }
        auto s = data_.substr(at_, *length);
        at_ += *length;
        return s;
    }
    std::optional<std::string_view> bytes(std::size_t n) {
        if (data_.size() - at_ < n) {
            return std::nullopt;
        }
        auto s = data_.substr(at_, n);
        at_ += n;
        return s;
    }

private:
    std::string_view data_;
    std::size_t at_ = 0;
};

// Writes an SSH string: a four-byte big-endian length, then the bytes. "sha512" becomes 00 00 00
// 06 followed by its six characters. It is the counterpart of Reader::string.
void putString(std::string& out, std::string_view s) {
    const auto n = static_cast<std::uint32_t>(s.size());
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<char>(n >> shift));
    }
    out.append(s);
}

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

// Returns a null key for a blob that is cut short or of another type. keyType is filled as soon as
// the type is read, even if the key then fails, so callers test the key before relying on it.
Key publicKeyOf(std::string_view blob, std::string& keyType) {
    Key none(nullptr, &EVP_PKEY_free);
    Reader r(blob);
    auto type = r.string();
    if (!type) {
        return none;
    }
    keyType = std::string(*type);
    if (keyType == "ssh-ed25519") {
        auto raw = r.string();
        if (!raw || raw->size() != 32) {
            return none;
        }
        return Key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                               reinterpret_cast<const unsigned char*>(raw->data()),
                                               raw->size()),
                   &EVP_PKEY_free);
    }
    if (keyType == "ssh-rsa") {
        // The blob holds the exponent before the modulus, so the order of these two reads matters.
        auto e = r.string();
        auto n = r.string();
        if (!e || !n) {
            return none;
        }
        // BN_bin2bn reads big-endian unsigned bytes, so the leading zero byte that SSH puts before
        // a number with its top bit set does not change the value.
        std::unique_ptr<BIGNUM, decltype(&BN_free)> be(
            BN_bin2bn(reinterpret_cast<const unsigned char*>(e->data()),
                      static_cast<int>(e->size()), nullptr),
            &BN_free);
        std::unique_ptr<BIGNUM, decltype(&BN_free)> bn(
            BN_bin2bn(reinterpret_cast<const unsigned char*>(n->data()),
                      static_cast<int>(n->size()), nullptr),
            &BN_free);
        // The builder refers to the pushed numbers until OSSL_PARAM_BLD_to_param runs, so `bn` and
        // `be` must still be alive at that call.
        std::unique_ptr<OSSL_PARAM_BLD, decltype(&OSSL_PARAM_BLD_free)> build(OSSL_PARAM_BLD_new(),
                                                                              &OSSL_PARAM_BLD_free);
        OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_N, bn.get());
        OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_E, be.get());
        std::unique_ptr<OSSL_PARAM, decltype(&OSSL_PARAM_free)> params(
            OSSL_PARAM_BLD_to_param(build.get()), &OSSL_PARAM_free);
        std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(
            EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr), &EVP_PKEY_CTX_free);
        EVP_PKEY* key = nullptr;
        if (!context || EVP_PKEY_fromdata_init(context.get()) <= 0 ||
            EVP_PKEY_fromdata(context.get(), &key, EVP_PKEY_PUBLIC_KEY, params.get()) <= 0) {
            return none;
        }
        return Key(key, &EVP_PKEY_free);
    }
    return none;
}

std::string digest(const EVP_MD* md, std::string_view data) {
    std::string out(static_cast<std::size_t>(EVP_MD_get_size(md)), '\0');
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), reinterpret_cast<unsigned char*>(out.data()), &length, md,
               nullptr);
    return out;
}

} // namespace

bool verifySSHSignature(std::string_view authorizedKey, std::string_view armored,
                        std::string_view message, std::string_view nameSpace) {
    // "<type> <base64 blob> [comment]"
    const auto firstSpace = authorizedKey.find(' ');
    if (firstSpace == std::string_view::npos) {
        return false;
    }
    // The first word serves only to find the blob; the key type used later is read from inside the
    // blob. Without a comment the second find gives npos, and substr then takes the rest of the
    // line.
    auto rest = authorizedKey.substr(firstSpace + 1);
    const auto blob64 = rest.substr(0, rest.find(' '));
    const auto blob = base64Decode(blob64);
    if (!blob) {
        return false;
    }
    constexpr std::string_view begin = "-----BEGIN SSH SIGNATURE-----";
    constexpr std::string_view end = "-----END SSH SIGNATURE-----";
    const auto b = armored.find(begin);
    const auto e = armored.find(end);
    if (b == std::string_view::npos || e == std::string_view::npos || e < b) {
        return false;
    }
    const auto body = base64Decode(armored.substr(b + begin.size(), e - b - begin.size()));
    if (!body) {
        return false;
    }
    // The fields are read in wire order without stopping, and the test below refuses the signature
    // if one of them is absent. The views point into `body`, which lives until the function
    // returns.
    Reader r(*body);
    auto magic = r.bytes(6);
    auto version = r.u32();
    auto publicKey = r.string();
    auto signedNamespace = r.string();
    auto reserved = r.string();
    auto hashAlgorithm = r.string();
    auto signature = r.string();
    // The key inside the signature must equal the authorized blob byte for byte, and the namespace
    // must match too, so a signature made for another purpose is refused.
    if (!magic || *magic != "SSHSIG" || !version || *version != 1 || !publicKey ||
        *publicKey != *blob || !signedNamespace || *signedNamespace != nameSpace || !reserved ||
        !hashAlgorithm || !signature) {
        return false;
    }
    // This hash is applied to the message. It is independent of the one inside an RSA signature: a
    // "sha512" message hash may go with "rsa-sha2-256" below.
    const EVP_MD* hash = *hashAlgorithm == "sha512"   ? EVP_sha512()
                         : *hashAlgorithm == "sha256" ? EVP_sha256()
                                                      : nullptr;
    if (hash == nullptr) {
        return false;
    }
    // The order and the length prefixes must match what the signer used, or a valid signature
    // fails. The magic goes in without a length, and the version is not part of the signed data.
    std::string signedData = "SSHSIG";
    putString(signedData, *signedNamespace);
    putString(signedData, *reserved);
    putString(signedData, *hashAlgorithm);
    putString(signedData, digest(hash, message));

    std::string keyType;
    Key key = publicKeyOf(*blob, keyType);
    if (!key) {
        return false;
    }
    Reader s(*signature);
    auto algorithm = s.string();
    auto raw = s.string();
    if (!algorithm || !raw) {
        return false;
    }
    // Stays null for Ed25519, which takes no separate digest in OpenSSL. For RSA the algorithm
    // named in the signature picks it, and the plain "ssh-rsa" name, which means SHA-1, ends in
    // the last branch and is refused.
    const EVP_MD* signatureHash = nullptr;
    if (keyType == "ssh-ed25519") {
        if (*algorithm != "ssh-ed25519") {
            return false;
        }
    } else if (*algorithm == "rsa-sha2-512") {
        signatureHash = EVP_sha512();
    } else if (*algorithm == "rsa-sha2-256") {
        signatureHash = EVP_sha256();
    } else {
        return false;
    }
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                    &EVP_MD_CTX_free);
    if (EVP_DigestVerifyInit(context.get(), nullptr, signatureHash, nullptr, key.get()) <= 0) {
        return false;
    }
    // The one-shot call is needed because Ed25519 has no update and final steps. Success is 1; a
    // mismatch gives 0 and an error may be negative, so the result is compared with 1 exactly.
    return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(raw->data()),
                            raw->size(), reinterpret_cast<const unsigned char*>(signedData.data()),
                            signedData.size()) == 1;
}

} // namespace nerim::test
