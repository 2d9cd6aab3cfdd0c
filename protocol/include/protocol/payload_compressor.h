#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <base/error.h>

namespace nerim {

enum class NerimPayloadCompressionErrorKind { invalid };

// The error of decompression: case `invalid` with an English message.
class NerimPayloadCompressionError
    : public Error<NerimPayloadCompressionErrorKind, NerimPayloadCompressionError> {
public:
    static NerimPayloadCompressionError invalid(std::string message) {
        return {Kind::invalid, std::move(message)};
    }

    const std::string& message() const noexcept { return text(); }

private:
    NerimPayloadCompressionError(Kind kind, std::string message)
        : Error(kind, std::move(message)) {}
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
