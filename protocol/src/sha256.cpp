/*
 * Computes SHA-256 digests with OpenSSL, either in one call over a whole buffer or piece by piece
 * through Sha256Digest. The constructor starts an EVP hash, update() feeds bytes into it in order,
 * and finish() returns the digest as raw bytes, not as hex text.
 */
#include <new>

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <protocol/sha256.h>

namespace nerim {

// The digest buffers below are sized by our constant while OpenSSL writes SHA256_DIGEST_LENGTH
// bytes, so a mismatch would overrun them or leave bytes unset.
static_assert(sha256DigestBytes == SHA256_DIGEST_LENGTH);

std::string sha256(std::string_view data) {
    std::string digest(sha256DigestBytes, '\0');
    SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(),
           reinterpret_cast<unsigned char*>(digest.data()));
    return digest;
}

std::vector<std::uint8_t> sha256(std::span<const std::uint8_t> data) {
    std::vector<std::uint8_t> digest(sha256DigestBytes);
    SHA256(data.data(), data.size(), digest.data());
    return digest;
}

struct Sha256Digest::Context {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> state{EVP_MD_CTX_new(),
                                                                  &EVP_MD_CTX_free};
};

Sha256Digest::Sha256Digest() : context_(std::make_unique<Context>()) {
    if (!context_->state || EVP_DigestInit_ex(context_->state.get(), EVP_sha256(), nullptr) != 1) {
        throw std::bad_alloc();
    }
}

Sha256Digest::~Sha256Digest() = default;

void Sha256Digest::update(std::string_view data) {
    EVP_DigestUpdate(context_->state.get(), data.data(), data.size());
}

std::string Sha256Digest::finish() {
    std::string digest(sha256DigestBytes, '\0');
    unsigned int length = 0;
    EVP_DigestFinal_ex(context_->state.get(), reinterpret_cast<unsigned char*>(digest.data()),
                       &length);
    return digest;
}

} // namespace nerim
