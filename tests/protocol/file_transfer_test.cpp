/*
 * Checks file transfers at two levels: the payloads of single chunks, and the rules that steer a
 * whole upload or download. Payload tests build write requests with and without negotiated zstd,
 * then turn them back through decodeChunk. Rule tests call plain functions with offsets, sizes and
 * answers, and look closely at the boundaries where a transfer would stall, run past the file or
 * mix two snapshots. Path joining, Git badges and the digest of empty input complete the set.
 */
#include <string>

#include <gtest/gtest.h>

#include <protocol/file_operations.h>
#include <protocol/file_payload.h>
#include <protocol/file_transfer_rules.h>
#include <protocol/payload_compressor.h>
#include <protocol/protocol_capability.h>
#include <protocol/sha256.h>

#include "wire_test_bytes.h"

namespace nerim {
namespace {

namespace rules = NerimFileTransferRules;

// The two peers differ just in the zstd capability, so a difference in encoding comes from the
// negotiation.
const NerimNegotiatedProtocol kZstd{2, {{std::string(NerimProtocolCapability::payloadZstd), 1}}};
const NerimNegotiatedProtocol kPlain{2, {}};

// Turns the outcome of a decode into text. Two exception types can arrive, from the payload checks
// and from the decompressor, and success gets a text of its own so that it can be compared as
// well.
std::string payloadError(const v1::FileChunkResponse& chunk) {
    try {
        (void)NerimFilePayload::decodeChunk(chunk);
    } catch (const NerimFilePayloadError& error) {
        return error.what();
    } catch (const NerimPayloadCompressionError& error) {
        return error.what();
    }
    return "(no error)";
}

TEST(FilePayload, WriteRequestCompressesOnlyWhenNegotiatedAndWorthIt) {
    const std::string chunk(64 * 1024, 'a');
    const std::string digest = sha256(chunk);
    const auto compressed = NerimFilePayload::makeWriteRequest("t", 5, chunk, digest, kZstd);
    EXPECT_EQ(compressed.encoding(), v1::PAYLOAD_ENCODING_ZSTD);
    EXPECT_EQ(compressed.uncompressed_size(), chunk.size());
    EXPECT_LT(compressed.data().size(), chunk.size());
    // The digest is passed through unchanged and covers the uncompressed bytes, whatever travels.
    EXPECT_EQ(compressed.sha256(), digest);
    EXPECT_EQ(compressed.offset(), 5u);

    const auto plain = NerimFilePayload::makeWriteRequest("t", 0, chunk, digest, kPlain);
    EXPECT_EQ(plain.encoding(), v1::PAYLOAD_ENCODING_NONE);
    // An uncompressed chunk must leave the size at 0, as decodeChunk refuses one that declares a
    // size.
    EXPECT_EQ(plain.uncompressed_size(), 0u);
    EXPECT_EQ(plain.data(), chunk);
    // Three bytes have nothing to gain from compression, so they travel plain although zstd is
    // negotiated.
    const auto tiny = NerimFilePayload::makeWriteRequest("t", 0, "abc", "", kZstd);
    EXPECT_EQ(tiny.encoding(), v1::PAYLOAD_ENCODING_NONE);
}

// A xorshift generator: the same seed gives the same bytes on each run, so results are repeatable.
// The seed must not be 0, because shifts and xors of 0 stay 0 and the data would be all zeros.
std::string randomBytes(std::size_t size, std::uint64_t seed) {
    std::string data(size, '\0');
    for (auto& byte : data) {
        seed ^= seed << 13;
        seed ^= seed >> 7;
        seed ^= seed << 17;
        // Keeps the low eight bits of the 64-bit state.
        byte = static_cast<char>(seed);
    }
    return data;
}

// The encoding is the one the request is expected to choose for the chunk.
struct SampledCase {
    std::string name;
    std::string chunk;
    v1::PayloadEncoding encoding;
};

class FilePayloadSampling : public ::testing::TestWithParam<SampledCase> {};

// A large chunk is compressed only when its samples compress; what travels still follows the
// compressor's own rule, and the bytes come back whole either way.
TEST_P(FilePayloadSampling, LargeChunksAreTriedOnlyWhenTheirSamplesCompress) {
    const auto& chunk = GetParam().chunk;
    const auto request = NerimFilePayload::makeWriteRequest("t", 0, chunk, "", kZstd);
    EXPECT_EQ(request.encoding(), GetParam().encoding);
    // Carries the request's data, encoding and size over to a response, so that the reading side
    // decodes what the writing side made. No digest is set, and decoding does without one.
    v1::FileChunkResponse back;
    back.set_data(request.data());
    back.set_encoding(request.encoding());
    back.set_uncompressed_size(request.uncompressed_size());
    // Comparing inside EXPECT_TRUE keeps a failure from printing a megabyte of bytes.
    EXPECT_TRUE(NerimFilePayload::decodeChunk(std::move(back)) == chunk);
}

INSTANTIATE_TEST_SUITE_P(
    Chunks, FilePayloadSampling,
    ::testing::Values(
        SampledCase{"RandomMegabyte", randomBytes(1'048'576, 7), v1::PAYLOAD_ENCODING_NONE},
        SampledCase{"ZeroMegabyte", std::string(1'048'576, '\0'), v1::PAYLOAD_ENCODING_ZSTD},
        // Samples of random bytes, a compressible rest: the sample decides, so it travels as is.
        SampledCase{"RandomSamplesOverText",
                    [] {
                        // Random pieces of 16,384 bytes lie at the start, the middle and the end:
                        // offsets 0, 516,096 and 1,032,192. The other 999,424 bytes are all 'x'
                        // and would compress well, so the plain encoding shows that just the
                        // samples were consulted.
                        std::string chunk(1'048'576, 'x');
                        const std::size_t piece = 16'384;
                        chunk.replace(0, piece, randomBytes(piece, 3));
                        chunk.replace(chunk.size() / 2 - piece / 2, piece, randomBytes(piece, 4));
                        chunk.replace(chunk.size() - piece, piece, randomBytes(piece, 5));
                        return chunk;
                    }(),
                    v1::PAYLOAD_ENCODING_NONE},
        // At or below the sampling size every chunk gets the full attempt.
        SampledCase{"SmallCompressible", std::string(NerimFilePayload::sampledAbove, 'y'),
                    v1::PAYLOAD_ENCODING_ZSTD},
        SampledCase{"SmallRandom", randomBytes(NerimFilePayload::sampledAbove, 5),
                    v1::PAYLOAD_ENCODING_NONE}),
    [](const auto& info) { return info.param.name; });

TEST(FilePayload, ReadChunkChecksInOrder) {
    const std::string data(4096, 'q');
    v1::FileChunkResponse chunk;
    chunk.set_data(data);
    chunk.set_sha256(sha256(data));
    EXPECT_EQ(NerimFilePayload::decodeChunk(chunk), data);

    v1::FileChunkResponse unknown = chunk;
    // Both the encoding and the digest are wrong here; the error names the encoding, which shows
    // that it is checked first.
    unknown.set_encoding(static_cast<v1::PayloadEncoding>(2));
    unknown.set_sha256("wrong");
    EXPECT_EQ(payloadError(unknown), "file chunk encoding is unknown");
    v1::FileChunkResponse declares = chunk;
    declares.set_uncompressed_size(10);
    EXPECT_EQ(payloadError(declares), "uncompressed file chunk declares a size");
    v1::FileChunkResponse wrongDigest = chunk;
    // The digest has the right length of 32 bytes, so it is the content that fails to match.
    wrongDigest.set_sha256(std::string(32, '\0'));
    EXPECT_EQ(payloadError(wrongDigest), "file chunk digest did not match");
    v1::FileChunkResponse noDigest = chunk;
    // A missing digest is accepted at this level; the download rules further down refuse a chunk
    // without one.
    noDigest.clear_sha256();
    EXPECT_EQ(payloadError(noDigest), "(no error)");

    v1::FileChunkResponse zstd = chunk;
    zstd.set_encoding(v1::PAYLOAD_ENCODING_ZSTD);
    // The digest copied from the plain chunk stays valid, because it is checked against the
    // decompressed bytes.
    zstd.set_data(*NerimPayloadCompressor::compress(data));
    zstd.set_uncompressed_size(static_cast<std::uint32_t>(data.size()));
    EXPECT_EQ(NerimFilePayload::decodeChunk(zstd), data);
    // A compressed chunk has to declare a size from 1 to maximumChunkBytes; both values just
    // outside are refused.
    zstd.set_uncompressed_size(0);
    EXPECT_EQ(payloadError(zstd), "declared payload size is invalid");
    zstd.set_uncompressed_size(NerimFilePayload::maximumChunkBytes + 1);
    EXPECT_EQ(payloadError(zstd), "declared payload size is invalid");
}

TEST(FileTransferRules, ChunkSizeAndUploadSupport) {
    // Zero is raised to 1, since chunks of no bytes would never move a transfer forward. Large
    // values are cut to one mebibyte, and those between stay as they are.
    EXPECT_EQ(rules::chunkSize(0), 1u);
    EXPECT_EQ(rules::chunkSize(5'000'000), 1'048'576u);
    EXPECT_EQ(rules::chunkSize(4096), 4096u);
    v1::FileCapabilitiesResponse capabilities;
    EXPECT_FALSE(rules::supportsUploads(capabilities));
    capabilities.set_version(1);
    capabilities.set_resumable_uploads(true);
    capabilities.set_atomic_upload_commit(true);
    capabilities.set_chunk_sha256(true);
    EXPECT_TRUE(rules::supportsUploads(capabilities));
    // The version has to match too: with every flag still set, version 2 is refused.
    capabilities.set_version(2);
    EXPECT_FALSE(rules::supportsUploads(capabilities));
}

TEST(FileTransferRules, UploadMustProgressWithinTheFile) {
    // The arguments are the offset of the chunk sent, the offset the server answers and the file
    // size. The answer must lie beyond the first and not beyond the last.
    EXPECT_TRUE(rules::isWriteProgress(0, 100, 1000));
    EXPECT_TRUE(rules::isWriteProgress(0, 1000, 1000));   // straight to the commit
    EXPECT_TRUE(rules::isWriteProgress(0, 900, 1000));    // ahead of the chunk: skip to it
    EXPECT_FALSE(rules::isWriteProgress(100, 100, 1000)); // would resend the chunk forever
    EXPECT_FALSE(rules::isWriteProgress(100, 50, 1000));
    EXPECT_FALSE(rules::isWriteProgress(0, 1001, 1000));
    // After a restart the server may stand at the chunk that failed.
    EXPECT_TRUE(rules::isRestartOffset(100, 100, 1000));
    // Differs from write progress in allowing the same offset; going back behind it or past the
    // end of the file is still refused.
    EXPECT_FALSE(rules::isRestartOffset(100, 99, 1000));
    EXPECT_FALSE(rules::isRestartOffset(100, 1001, 1000));
}

TEST(FileTransferRules, RestartsAreBounded) {
    rules::UploadRestartBudget budget;
    for (int i = 0; i < rules::maximumUploadRestarts; ++i) {
        EXPECT_TRUE(budget.spend());
    }
    // Once used up, the budget stays used up, however often it is asked.
    EXPECT_FALSE(budget.spend());
    EXPECT_FALSE(budget.spend());
}

TEST(FileTransferRules, DownloadBeginAndResume) {
    v1::BeginDownloadResponse answer;
    answer.set_snapshot(std::string(32, 's'));
    answer.set_sha256(std::string(32, 'd'));
    EXPECT_FALSE(rules::isValidDownloadBegin(answer)); // no metadata
    // Calling the mutable accessor is enough to make the empty metadata message present.
    answer.mutable_metadata();
    EXPECT_TRUE(rules::isValidDownloadBegin(answer));
    // A snapshot of 16 bytes is refused although everything else is valid.
    answer.set_snapshot(std::string(16, 's'));
    EXPECT_FALSE(rules::isValidDownloadBegin(answer));

    const std::string snapshot(32, 's');
    // Takes the snapshot and length of the partial copy, then the snapshot and size offered now.
    // With equal snapshots the 10 bytes held are kept. A different snapshot, or 101 bytes held of
    // a 100-byte file, means starting again at 0.
    EXPECT_EQ(rules::resumeOffset(snapshot, 10, snapshot, 100), 10u);
    EXPECT_EQ(rules::resumeOffset(std::string(32, 'o'), 10, snapshot, 100), 0u);
    EXPECT_EQ(rules::resumeOffset(snapshot, 101, snapshot, 100), 0u);
}

TEST(FileTransferRules, DownloadChunksMustFitWhatWasAsked) {
    // The first two arguments are the offset and length asked for, the next two those received,
    // and the last tells whether a digest came along.
    EXPECT_TRUE(rules::isValidDownloadChunk(10, 100, 10, 100, true));
    EXPECT_TRUE(rules::isValidDownloadChunk(10, 100, 10, 1, true));    // shorter is fine
    EXPECT_FALSE(rules::isValidDownloadChunk(10, 100, 10, 101, true)); // longer than asked
    EXPECT_FALSE(rules::isValidDownloadChunk(10, 100, 11, 100, true));
    // An empty chunk would leave the offset where it was, so the same request would repeat.
    EXPECT_FALSE(rules::isValidDownloadChunk(10, 100, 10, 0, true));
    EXPECT_FALSE(rules::isValidDownloadChunk(10, 100, 10, 100, false)); // no digest
}

TEST(FileTransferRules, ADigestFailureDiscardsThePartialCopy) {
    // After a mismatch the bytes held cannot be relied on, so resuming would build on them. The
    // other two ends keep the copy for a later resume.
    EXPECT_FALSE(rules::keepsPartialCopy(rules::DownloadEnd::digestMismatch));
    EXPECT_TRUE(rules::keepsPartialCopy(rules::DownloadEnd::interrupted));
    EXPECT_TRUE(rules::keepsPartialCopy(rules::DownloadEnd::invalidAnswer));
}

TEST(FileOperations, PathJoinAndGitBadges) {
    EXPECT_EQ(NerimFileOperations::joinPath("", "a"), "a");
    // "." counts as no directory, so the result has no "./" in front.
    EXPECT_EQ(NerimFileOperations::joinPath(".", "a"), "a");
    EXPECT_EQ(NerimFileOperations::joinPath("/r", "a"), "/r/a");
    EXPECT_EQ(NerimFileOperations::joinPath("/r/", "a"), "/r/a");
    const auto badge = [](const char* index, const char* worktree) {
        v1::GitFileStatus entry;
        entry.set_index_status(index);
        entry.set_worktree_status(worktree);
        return NerimFileOperations::gitBadge(entry);
    };
    EXPECT_EQ(badge("M", "."), "M");
    // With a letter on both sides the worktree's wins. The index is used when the worktree has "."
    // or nothing, and two dots give "M".
    EXPECT_EQ(badge("A", "D"), "D");
    EXPECT_EQ(badge(".", "."), "M");
    EXPECT_EQ(badge("", "?"), "?");
    EXPECT_EQ(badge("R", ""), "R");
}

// The digest of empty input is a published constant, which checks the hash without relying on the
// code under test.
TEST(FileOperations, ShaOfNothing) {
    EXPECT_EQ(
        test::hex(sha256("")),
        test::hex(test::bytes("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855")));
}

} // namespace
} // namespace nerim
