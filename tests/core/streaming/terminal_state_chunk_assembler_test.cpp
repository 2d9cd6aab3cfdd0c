/*
 * Cuts encoded states, diffs and history pages into chunks and feeds them to the three chunk
 * assemblers. The chunks of a transfer go to accept in index order; it returns nothing until the
 * last one, when size and digest are checked and the decoded message comes back. The tests pin
 * down the limits, the exact error texts and what remains afterwards: a failed transfer leaves the
 * assembler idle, while a chunk that does not belong to an open transfer is refused and the
 * transfer goes on.
 */
#include <functional>

#include <gtest/gtest.h>

#include <core/streaming/terminal_state_chunk_assembler.h>
#include <protocol/message_codec.h>
#include <protocol/payload_compressor.h>
#include <protocol/terminal_state_v2_validation_error.h>
#include <support/case_names.h>

#include "streaming_fixtures.h"

namespace nerim {
namespace {

using testing::makeState;

// Sixteen bytes, a length the assemblers accept; a one-byte id is refused in the cases below.
const std::string transferID(16, 't');

// Splits a payload into `count` chunks of one transfer; the digest covers `digested`.
template <class Chunk>
std::vector<Chunk> chunksOf(const std::string& wire, std::uint32_t count,
                            const std::string& digested) {
    std::vector<Chunk> chunks;
    // Rounded up so that `count` chunks always cover the payload: 10 bytes in 3 chunks give a step
    // of 4 and sizes 4, 4 and 2. The max keeps a count of 0 from dividing by zero.
    const std::size_t step = (wire.size() + count - 1) / std::max<std::uint32_t>(count, 1);
    for (std::uint32_t i = 0; i < count; ++i) {
        Chunk chunk;
        chunk.set_transfer_id(transferID);
        chunk.set_chunk_index(i);
        chunk.set_chunk_count(count);
        chunk.set_total_size(static_cast<std::uint32_t>(wire.size()));
        // Passed separately from the wire bytes because a compressed transfer is digested over its
        // uncompressed contents.
        chunk.set_sha256(sha256(digested));
        // Rounding up can use the payload up early: 5 bytes in 4 chunks give 2, 2, 1 and nothing.
        // Without the clamp the last start would be 6, and substr throws for a start past the end.
        const std::size_t from = std::min(wire.size(), i * step);
        chunk.set_data(wire.substr(from, std::min(step, wire.size() - from)));
        chunks.push_back(chunk);
    }
    return chunks;
}

std::vector<v1::TerminalStateChunk> stateChunks(const terminal::v2::State& state,
                                                std::uint32_t count, bool compressed) {
    const std::string bytes = NerimMessageCodec::encode(state);
    if (!compressed) {
        return chunksOf<v1::TerminalStateChunk>(bytes, count, bytes);
    }
    const auto packed = NerimPayloadCompressor::compress(bytes);
    EXPECT_TRUE(packed);
    // The chunks carry the packed bytes and their total size, but the digest is that of the raw
    // encoding.
    auto chunks = chunksOf<v1::TerminalStateChunk>(*packed, count, bytes);
    for (auto& chunk : chunks) {
        // Encoding and uncompressed size go on every chunk of the transfer, not just the first.
        chunk.set_encoding(v1::PAYLOAD_ENCODING_ZSTD);
        chunk.set_uncompressed_size(static_cast<std::uint32_t>(bytes.size()));
    }
    return chunks;
}

// Returns an empty text when nothing is thrown, so a missing error fails the comparison. Other
// exception types pass through, which is why validator errors are tested with EXPECT_THROW.
std::string chunkErrorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const NerimTerminalStateChunkError& error) {
        return error.message();
    }
    return "";
}

TEST(TerminalStateChunkAssembler, ReassemblesRawAndCompressedStates) {
    const auto state = makeState(24, 80, 7, testing::epochOf('e'), 200);
    for (const bool compressed : {false, true}) {
        // A single chunk, a split in the middle of the range, and 16, the highest count accepted.
        for (const std::uint32_t count : {1U, 3U, 16U}) {
            NerimTerminalStateChunkAssembler assembler;
            auto chunks = stateChunks(state, count, compressed);
            std::optional<SharedTerminalState> result;
            for (std::size_t i = 0; i < chunks.size(); ++i) {
                result = assembler.accept(chunks[i]);
                // Only the last chunk may yield a state; a result before that would mean the
                // payload was decoded incomplete.
                EXPECT_EQ(result.has_value(), i + 1 == chunks.size());
            }
            ASSERT_TRUE(result);
            EXPECT_EQ((*result)->generation(), 7U);
            EXPECT_EQ((*result)->primary().included_rows_size(), 200);
            EXPECT_TRUE(assembler.isIdle());
        }
    }
}

using test::PrintTo; // NOLINT(misc-unused-using-decls): GoogleTest finds it by ADL

// A case makes one edit to a valid first chunk and names the exact text that the edit must cause.
struct StateChunkCase {
    const char* name;
    std::function<void(v1::TerminalStateChunk&)> change;
    const char* message;
};

class StateChunkChecks : public ::testing::TestWithParam<StateChunkCase> {};

TEST_P(StateChunkChecks, FailWithTheirTextAndLeaveTheAssemblerIdle) {
    NerimTerminalStateChunkAssembler assembler;
    // Chunk 0 of 2, uncompressed, and valid as it stands, so the error can only come from the
    // edit.
    auto chunk = stateChunks(makeState(2, 10, 1), 2, false)[0];
    GetParam().change(chunk);
    EXPECT_EQ(chunkErrorOf([&] { (void)assembler.accept(chunk); }), GetParam().message);
    EXPECT_TRUE(assembler.isIdle());
}

// Several cases sit right at a limit: 8'388'609 is one byte over 8 MiB, 17 is one chunk too many,
// and index 2 is the first outside a count of 2. Index 1 is within that range, so it passes the
// range check and fails because no transfer is open yet. A total of 3 is smaller than the data of
// the first chunk alone. The last argument names the tests, so the names must be unique and fit
// for a GoogleTest name.
INSTANTIATE_TEST_SUITE_P(
    Cases, StateChunkChecks,
    ::testing::Values(StateChunkCase{"shortTransferID", [](auto& c) { c.set_transfer_id("x"); },
                                     "semantic state transfer ID is invalid"},
                      StateChunkCase{"shortDigest", [](auto& c) { c.set_sha256("x"); },
                                     "semantic state digest is invalid"},
                      StateChunkCase{"tooLarge", [](auto& c) { c.set_total_size(8'388'609); },
                                     "semantic state transfer is too large"},
                      StateChunkCase{"zeroChunks", [](auto& c) { c.set_chunk_count(0); },
                                     "semantic state chunk range is invalid"},
                      StateChunkCase{"seventeenChunks", [](auto& c) { c.set_chunk_count(17); },
                                     "semantic state chunk range is invalid"},
                      StateChunkCase{"indexPastCount", [](auto& c) { c.set_chunk_index(2); },
                                     "semantic state chunk range is invalid"},
                      StateChunkCase{
                          "unknownEncoding",
                          [](auto& c) { c.set_encoding(static_cast<v1::PayloadEncoding>(2)); },
                          "semantic state encoding is unknown"},
                      StateChunkCase{"zstdWithoutSize",
                                     [](auto& c) { c.set_encoding(v1::PAYLOAD_ENCODING_ZSTD); },
                                     "compressed semantic state size is invalid"},
                      StateChunkCase{"sizeWithoutZstd", [](auto& c) { c.set_uncompressed_size(5); },
                                     "uncompressed semantic state size is set without compression"},
                      StateChunkCase{"notFromZero", [](auto& c) { c.set_chunk_index(1); },
                                     "semantic state transfer did not start at zero"},
                      StateChunkCase{"dataPastTotal", [](auto& c) { c.set_total_size(3); },
                                     "semantic state payload exceeded its declared size"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TerminalStateChunkAssembler, LimitsAreInclusive) {
    NerimTerminalStateChunkAssembler assembler;
    auto chunk = stateChunks(makeState(2, 10, 1), 1, false)[0];
    // Exactly 8 MiB and 16 chunks are still accepted. The data is far shorter than declared, but
    // that can only be judged when the last chunk arrives.
    chunk.set_total_size(8'388'608);
    chunk.set_chunk_count(16);
    EXPECT_EQ(assembler.accept(chunk), std::nullopt) << "the first of sixteen chunks";
    EXPECT_FALSE(assembler.isIdle());
}

TEST(TerminalStateChunkAssembler, DigestOverCompressedBytesFails) {
    NerimTerminalStateChunkAssembler assembler;
    auto chunks = stateChunks(makeState(24, 80, 1, testing::epochOf('e'), 100), 1, true);
    // Replaces the digest of the raw bytes with that of the packed ones; the digest is compared
    // after decompression, so this must not match.
    chunks[0].set_sha256(sha256(chunks[0].data()));
    EXPECT_EQ(chunkErrorOf([&] { (void)assembler.accept(chunks[0]); }),
              "semantic state digest did not match");
    EXPECT_TRUE(assembler.isIdle());
}

TEST(TerminalStateChunkAssembler, ShortPayloadAtTheLastChunkFailsAndResets) {
    NerimTerminalStateChunkAssembler assembler;
    auto chunks = stateChunks(makeState(2, 10, 1), 2, false);
    // Drops the second half of the payload. The first chunk is fine on its own, so the gap between
    // declared and received size shows up at the end.
    chunks[1].set_data("");
    ASSERT_EQ(assembler.accept(chunks[0]), std::nullopt);
    EXPECT_EQ(chunkErrorOf([&] { (void)assembler.accept(chunks[1]); }),
              "semantic state payload size did not match");
    EXPECT_TRUE(assembler.isIdle());
}

TEST(TerminalStateChunkAssembler, InvalidStateFailsInTheValidator) {
    NerimTerminalStateChunkAssembler assembler;
    auto state = makeState(2, 10, 1);
    // The digest is computed over this invalid state, so the transfer itself is in order and the
    // failure comes from validating the decoded message.
    state.set_epoch("short");
    auto chunk = stateChunks(state, 1, false)[0];
    EXPECT_THROW((void)assembler.accept(chunk), NerimTerminalStateV2ValidationError);
    EXPECT_TRUE(assembler.isIdle());
}

TEST(TerminalStateDiffChunkAssembler, RepeatedChunkIsInconsistentAndTheTransferGoesOn) {
    v1::TerminalStateDiff diff;
    diff.set_epoch(testing::epochOf('e'));
    diff.set_base_generation(1);
    diff.set_target_generation(2);
    *diff.mutable_target_metadata() = makeState(2, 10, 2);
    const std::string bytes = NerimMessageCodec::encode(diff);
    auto chunks = chunksOf<v1::TerminalStateDiffChunk>(bytes, 3, bytes);
    NerimTerminalStateDiffChunkAssembler assembler;
    ASSERT_EQ(assembler.accept(chunks[0]), std::nullopt);
    // Chunk 0 arrives again while chunk 1 is expected. The refusal must not move the expected
    // index or drop the bytes already collected, or the two remaining chunks could not complete
    // the diff.
    EXPECT_EQ(chunkErrorOf([&] { (void)assembler.accept(chunks[0]); }),
              "semantic diff chunks are inconsistent");
    EXPECT_EQ(assembler.expectedIndex(), 1U);
    ASSERT_EQ(assembler.accept(chunks[1]), std::nullopt);
    auto result = assembler.accept(chunks[2]);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->target_generation(), 2U);
}

TEST(TerminalStateDiffChunkAssembler, MetadataChecks) {
    // The edits are a base generation of 0, a base equal to the target, missing target metadata
    // and an epoch that is too short. All four share one error text.
    const std::vector<std::function<void(v1::TerminalStateDiff&)>> breaks = {
        [](auto& d) { d.set_base_generation(0); },
        [](auto& d) { d.set_base_generation(2); },
        [](auto& d) { d.clear_target_metadata(); },
        [](auto& d) { d.set_epoch("e"); },
    };
    for (const auto& change : breaks) {
        v1::TerminalStateDiff diff;
        diff.set_epoch(testing::epochOf('e'));
        diff.set_base_generation(1);
        diff.set_target_generation(2);
        *diff.mutable_target_metadata() = makeState(2, 10, 2);
        // Edited before encoding, so size and digest fit the broken diff and only the metadata
        // check can object.
        change(diff);
        const std::string bytes = NerimMessageCodec::encode(diff);
        NerimTerminalStateDiffChunkAssembler assembler;
        EXPECT_EQ(chunkErrorOf([&] {
                      (void)assembler.accept(
                          chunksOf<v1::TerminalStateDiffChunk>(bytes, 1, bytes)[0]);
                  }),
                  "semantic diff metadata is invalid");
        EXPECT_TRUE(assembler.isIdle());
    }
}

TEST(TerminalStateDiffChunkAssembler, SizeAndRangeTexts) {
    NerimTerminalStateDiffChunkAssembler assembler;
    auto chunk = chunksOf<v1::TerminalStateDiffChunk>("abc", 1, "abc")[0];
    // One byte over the limit. Diffs report this with the chunk range text, where states have a
    // text of their own for size.
    chunk.set_total_size(8'388'609);
    EXPECT_EQ(chunkErrorOf([&] { (void)assembler.accept(chunk); }),
              "semantic diff chunk range is invalid");
    // Declares 4 bytes but delivers 3 in the only chunk. The same assembler is used again here, so
    // the failure before must have left it ready for a new transfer.
    chunk.set_total_size(4);
    EXPECT_EQ(chunkErrorOf([&] { (void)assembler.accept(chunk); }),
              "semantic diff payload integrity check failed");
    // An empty payload is a valid encoding of a message with no fields set, so it gets as far as
    // the metadata check.
    auto empty = chunksOf<v1::TerminalStateDiffChunk>("", 1, "")[0];
    EXPECT_EQ(chunkErrorOf([&] { (void)assembler.accept(empty); }),
              "semantic diff metadata is invalid");
}

TEST(TerminalHistoryPageChunkAssembler, LimitsAndInterleavedTransfer) {
    terminal::v2::HistoryPage page;
    page.set_request_id(1);
    page.set_epoch(testing::epochOf('e'));
    page.set_generation(3);
    page.set_cols(10);
    *page.add_included_rows() = testing::makeRow(5, "old");
    const std::string bytes = NerimMessageCodec::encode(page);
    auto chunks = chunksOf<v1::HistoryPageChunk>(bytes, 2, bytes);
    NerimTerminalHistoryPageChunkAssembler assembler;
    auto tooMany = chunks[0];
    // History pages have tighter limits than states: 9 chunks are too many here, and so is one
    // byte more than 4 MiB below.
    tooMany.set_chunk_count(9);
    EXPECT_EQ(chunkErrorOf([&] { (void)assembler.accept(tooMany); }),
              "history page chunk range is invalid");
    auto tooLarge = chunks[0];
    tooLarge.set_total_size(4'194'305);
    EXPECT_EQ(chunkErrorOf([&] { (void)assembler.accept(tooLarge); }),
              "history page chunk range is invalid");
    ASSERT_EQ(assembler.accept(chunks[0]), std::nullopt);
    // A chunk from another transfer arrives between the two halves. It is refused without
    // disturbing the open transfer, which the second half then completes.
    auto other = chunks[0];
    other.set_transfer_id(std::string(16, 'o'));
    EXPECT_EQ(chunkErrorOf([&] { (void)assembler.accept(other); }),
              "history page chunks are inconsistent");
    auto result = assembler.accept(chunks[1]);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->included_rows_size(), 1);
}

} // namespace
} // namespace nerim
