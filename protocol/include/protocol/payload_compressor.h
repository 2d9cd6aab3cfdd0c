#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

namespace nerim {

// The error of decompression: case `invalid` with an English message.
class NerimPayloadCompressionError : public std::exception {
public:
    enum class Kind { invalid };

    static NerimPayloadCompressionError invalid(std::string message);

    Kind kind() const noexcept { return kind_; }
    const std::string& message() const noexcept { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }

    friend bool operator==(const NerimPayloadCompressionError& a,
                           const NerimPayloadCompressionError& b) {
        return a.kind_ == b.kind_ && a.message_ == b.message_;
    }

private:
    NerimPayloadCompressionError(Kind kind, std::string message);

    Kind kind_;
    std::string message_;
};

// zstd compression of protocol payloads. Pure functions: safe on any thread.
namespace NerimPayloadCompressor {

inline constexpr int compressionLevel = 1;
inline constexpr std::int64_t minimumInputSize = 1024;
inline constexpr std::int64_t maximumDecompressedSize = 1'048'576;

// The least saving, in bytes, for which a payload of `n` bytes travels compressed: 64 bytes and
// 5 % of the payload, rounded up.
[[nodiscard]] constexpr std::int64_t savingThreshold(std::int64_t n) noexcept {
    const std::int64_t fivePercent = (n + 19) / 20;
    return fivePercent > 64 ? fivePercent : 64;
}

// The compressed payload, or nothing when it should travel as it is: shorter than
// minimumInputSize, or a saving below 64 bytes or below 5 % (rounded up). Never fails.
[[nodiscard]] std::optional<std::string> compress(std::string_view payload);

// Exactly `declaredSize` bytes decompressed from exactly one complete zstd frame, or throws
// NerimPayloadCompressionError. Memory for the output is claimed only after the size bound and
// the frame check have passed.
[[nodiscard]] std::string decompress(std::string_view payload, std::int64_t declaredSize,
                                     std::int64_t maximumSize = maximumDecompressedSize);

} // namespace NerimPayloadCompressor

} // namespace nerim
