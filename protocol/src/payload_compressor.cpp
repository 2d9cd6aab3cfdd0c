/*
 * Compresses payloads with zstd when that saves enough, and restores them under strict size
 * checks. Compression gives no value when the input is too small, zstd fails or the saving is too
 * low, which leaves the caller with the original payload. Decompression throws instead, because
 * there a mismatch means the payload can't be used.
 */
#include <algorithm>
#include <utility>

#include <zstd.h>

#include <protocol/payload_compressor.h>

namespace nerim {

namespace NerimPayloadCompressor {

std::optional<std::string> compress(std::string_view payload) {
    const auto n = static_cast<std::int64_t>(payload.size());
    if (n < minimumInputSize) {
        return std::nullopt;
    }
    const std::size_t bound = ZSTD_compressBound(payload.size());
    if (ZSTD_isError(bound) || static_cast<std::int64_t>(bound) <= 0) {
        return std::nullopt;
    }
    std::string output(bound, '\0');
    const std::size_t written =
        ZSTD_compress(output.data(), bound, payload.data(), payload.size(), compressionLevel);
    if (ZSTD_isError(written)) {
        return std::nullopt;
    }
    // Signed arithmetic matters here: 1000 bytes that grow to 1010 give -10, where unsigned values
    // would wrap to a huge saving.
    if (n - static_cast<std::int64_t>(written) < savingThreshold(n)) {
        return std::nullopt;
    }
    output.resize(written);
    output.shrink_to_fit();
    return output;
}

std::string decompress(std::string_view payload, std::int64_t declaredSize,
                       std::int64_t maximumSize) {
    // This comes before the allocation, so maximumSize also limits how much memory a declared size
    // can claim.
    if (declaredSize < 1 || declaredSize > maximumSize) {
        throw NerimPayloadCompressionError::invalid("declared payload size is invalid");
    }
    // The call measures the first frame only, so trailing bytes or a second frame make the two
    // sizes differ.
    const std::size_t frame = ZSTD_findFrameCompressedSize(payload.data(), payload.size());
    if (ZSTD_isError(frame) || frame != payload.size()) {
        throw NerimPayloadCompressionError::invalid("payload is not one complete zstd frame");
    }
    // One spare byte: output longer than declared shows up as a size mismatch.
    const auto capacity = static_cast<std::size_t>(declaredSize) + 1;
    std::string output(capacity, '\0');
    const std::size_t written =
        ZSTD_decompress(output.data(), capacity, payload.data(), payload.size());
    if (ZSTD_isError(written)) {
        throw NerimPayloadCompressionError::invalid("zstd payload failed to decompress");
    }
    // With 100 declared, an output of 101 bytes fits the buffer and is caught here, as is a
    // shorter one; anything longer already failed inside zstd.
    if (written != static_cast<std::size_t>(declaredSize)) {
        throw NerimPayloadCompressionError::invalid("decompressed size does not match");
    }
    output.resize(written);
    return output;
}

} // namespace NerimPayloadCompressor

} // namespace nerim
