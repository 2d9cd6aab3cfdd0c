/*
 * Hashes a whole byte string in one call and returns the raw digest bytes, not hexadecimal text.
 */
#pragma once

#include <string>
#include <string_view>

#include <openssl/sha.h>

namespace nerim::streaming_detail {

// The 32-byte SHA-256 digest of `bytes`.
inline std::string sha256(std::string_view bytes) {
    // SHA256 writes straight into this buffer, so it needs its full size first.
    std::string digest(SHA256_DIGEST_LENGTH, '\0');
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
           reinterpret_cast<unsigned char*>(digest.data()));
    return digest;
}

} // namespace nerim::streaming_detail
