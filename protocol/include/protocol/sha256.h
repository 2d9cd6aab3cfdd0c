#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace nerim {

// SHA-256 (FIPS 180-4), the one digest of file transfers, state chunks, viewport fragments,
// known-host fingerprints and the input-recovery vault. Every digest is 32 raw bytes.
inline constexpr std::size_t sha256DigestBytes = 32;

[[nodiscard]] std::string sha256(std::string_view data);
[[nodiscard]] std::vector<std::uint8_t> sha256(std::span<const std::uint8_t> data);

// The digest of data fed in pieces, for a file read block by block. Owned by one thread.
class Sha256Digest {
public:
    Sha256Digest();
    ~Sha256Digest();
    Sha256Digest(const Sha256Digest&) = delete;
    Sha256Digest& operator=(const Sha256Digest&) = delete;

    void update(std::string_view data);
    // The digest of everything fed so far; the object is spent afterwards.
    [[nodiscard]] std::string finish();

private:
    struct Context;
    std::unique_ptr<Context> context_;
};

} // namespace nerim
