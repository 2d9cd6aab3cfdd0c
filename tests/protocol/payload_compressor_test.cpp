/*
 * Checks when a payload is worth compressing and how strictly a compressed one is unpacked. The
 * helpers produce repeatable random data, make reference frames by calling zstd directly, and turn
 * the decompressor's exceptions into text that can be compared. Compression is tested on both
 * sides of its size and saving limits. Decompression is given frames that are cut, extended,
 * corrupted or declared with a wrong size.
 */
#include <random>
#include <string>

#include <gtest/gtest.h>
#include <zstd.h>

#include <protocol/payload_compressor.h>

namespace nerim {
namespace {

namespace compressor = NerimPayloadCompressor;

std::string randomBytes(std::size_t size, unsigned seed) {
    // The standard fixes the output of mt19937 for a given seed, so the data is the same on every
    // run. Each byte is the low eight bits of one generated number.
    std::mt19937 generator(seed);
    std::string data(size, '\0');
    for (char& c : data) {
        c = static_cast<char>(generator());
    }
    return data;
}

std::string zstdFrame(std::string_view content) {
    // The buffer is sized for the worst case and then trimmed to the length ZSTD_compress returns.
    std::string out(ZSTD_compressBound(content.size()), '\0');
    out.resize(ZSTD_compress(out.data(), out.size(), content.data(), content.size(), 1));
    return out;
}

// A payload of n bytes whose level-1 compressed form is `target` bytes long, or nothing.
std::optional<std::string> payloadCompressingTo(std::size_t n, std::size_t target) {
    // Each round replaces one more trailing random byte with a zero. The seed is fixed, so the
    // random part stays a prefix of the same sequence, and the longer run of zeros lets the frame
    // shrink little by little until it hits the target. A target that is stepped over ends in
    // nullopt.
    for (std::size_t zeros = 0; zeros <= n; ++zeros) {
        std::string payload = randomBytes(n - zeros, 7) + std::string(zeros, '\0');
        if (zstdFrame(payload).size() == target) {
            return payload;
        }
    }
    return std::nullopt;
}

std::string decompressError(std::string_view payload, std::int64_t declared, std::int64_t max) {
    try {
        (void)compressor::decompress(payload, declared, max);
    } catch (const NerimPayloadCompressionError& error) {
        return error.what();
    }
    return "(no error)";
}

TEST(PayloadCompression, ShortPayloadsAreNeverCompressed) {
    EXPECT_FALSE(compressor::compress(std::string(1023, '\0')));
    EXPECT_TRUE(compressor::compress(std::string(1024, '\0')));
    // Long enough to be tried, but random bytes do not shrink, so nothing is returned.
    EXPECT_FALSE(compressor::compress(randomBytes(64 * 1024, 1)));
}

TEST(PayloadCompression, ThresholdIsSixtyFourBytesAndFivePercentRoundedUp) {
    EXPECT_EQ(compressor::savingThreshold(1024), 64);
    EXPECT_EQ(compressor::savingThreshold(1280), 64);
    // Five percent of 1280 is exactly 64, while 1281 gives 64.05, which rounds up to 65. Below
    // 1280 the floor of 64 bytes applies: 1024 would need only 52.
    EXPECT_EQ(compressor::savingThreshold(1281), 65);
    EXPECT_EQ(compressor::savingThreshold(2000), 100);
    EXPECT_EQ(compressor::savingThreshold(2001), 101);
}

TEST(PayloadCompression, SavingMustReachTheThreshold) {
    // n = 2001: a saving of exactly 101 bytes is enough, 100 is not.
    const auto at2001 = payloadCompressingTo(2001, 1900);
    const auto over2001 = payloadCompressingTo(2001, 1901);
    // Stops here if the installed zstd yields no payload of the wanted size, since both optionals
    // are dereferenced next.
    ASSERT_TRUE(at2001 && over2001);
    EXPECT_TRUE(compressor::compress(*at2001));
    EXPECT_FALSE(compressor::compress(*over2001));
}

TEST(PayloadCompression, RoundTripGivesThePayloadBack) {
    const std::string payload = std::string(5000, 'a') + randomBytes(100, 3);
    const auto compressed = compressor::compress(payload);
    ASSERT_TRUE(compressed);
    EXPECT_EQ(compressor::decompress(*compressed, static_cast<std::int64_t>(payload.size()),
                                     static_cast<std::int64_t>(payload.size())),
              payload);
    // The result owns a buffer of its own size, not the compression bound.
    EXPECT_LE(compressed->capacity(), compressed->size() + 16);
}

TEST(PayloadCompression, DecompressionIsStrict) {
    const std::string content(100, 'z');
    const std::string frame = zstdFrame(content);
    // The declared size is checked against its bounds first: zero is refused, and so is 101 with a
    // maximum of 100, although the frame itself is intact.
    EXPECT_EQ(decompressError(frame, 0, 1 << 20), "declared payload size is invalid");
    EXPECT_EQ(decompressError(frame, 100, 100), "(no error)");
    EXPECT_EQ(decompressError(frame, 101, 100), "declared payload size is invalid");
    EXPECT_EQ(decompressError("", 100, 1 << 20), "payload is not one complete zstd frame");
    EXPECT_EQ(decompressError(frame + frame, 100, 1 << 20),
              "payload is not one complete zstd frame");
    EXPECT_EQ(decompressError(frame + "x", 100, 1 << 20), "payload is not one complete zstd frame");
    EXPECT_EQ(decompressError(frame.substr(0, frame.size() - 1), 100, 1 << 20),
              "payload is not one complete zstd frame");
    // The frame holds 100 bytes. Declaring 99 or 101 ends in the size comparison, while declaring
    // 50 already fails inside the decompression, hence the different text.
    EXPECT_EQ(decompressError(frame, 99, 1 << 20), "decompressed size does not match");
    EXPECT_EQ(decompressError(frame, 50, 1 << 20), "zstd payload failed to decompress");
    EXPECT_EQ(decompressError(frame, 101, 1 << 20), "decompressed size does not match");
    std::string corrupt = frame;
    corrupt[corrupt.size() / 2] ^= 0x5A;
    const std::string corruptError = decompressError(corrupt, 100, 1 << 20);
    // Which check catches the flipped bits is left open; only the refusal is required.
    EXPECT_NE(corruptError, "(no error)");
    EXPECT_EQ(compressor::decompress(frame, 100), content);
    EXPECT_EQ(decompressError(frame, compressor::maximumDecompressedSize + 1,
                              compressor::maximumDecompressedSize),
              "declared payload size is invalid");
}

} // namespace
} // namespace nerim
