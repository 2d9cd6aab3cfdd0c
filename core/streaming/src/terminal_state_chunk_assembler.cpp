/*
 * Rebuilds semantic states, diffs and history pages that arrive split into chunks. Each accept
 * hands its chunk to acceptChunk with the limits and error texts of its kind, gets nothing until
 * the last chunk, then decodes and checks the joined bytes. The open transfer is what an assembler
 * keeps between calls. Chunks must arrive in index order from zero, and one transfer must finish
 * before the same assembler takes another. A failed chunk check leaves the open transfer as it
 * was, while a failure after the last chunk discards it.
 */
#include <core/streaming/terminal_latency_trace.h>
#include <core/streaming/terminal_state_chunk_assembler.h>
#include <protocol/message_codec.h>
#include <protocol/payload_compressor.h>
#include <protocol/sha256.h>
#include <protocol/terminal_state_v2_validator.h>

namespace nerim {

namespace {

namespace Trace = NerimTerminalLatencyTrace;

// The texts and bounds of one kind of transfer.
struct Kind {
    // Bounds the joined bytes as sent, before any decompression. It is compared with the declared
    // size, so an oversized transfer fails on its first chunk.
    std::int64_t maximumTotal;
    std::uint32_t maximumChunks;
    // When false, the encoding checks are skipped and the texts for them are never used.
    bool compressible;
    // Bounds the size a compressed transfer declares for its unpacked bytes, and is passed to the
    // decompressor as well.
    std::int64_t maximumUncompressed;
    const char* badTransferID;
    const char* badDigestField;
    const char* tooLarge;
    const char* badRange;
    const char* unknownEncoding;
    const char* badCompressedSize;
    const char* sizeWithoutCompression;
    const char* notFromZero;
    const char* inconsistent;
    // Raised as soon as a chunk would push the payload past the declared size; sizeMismatch is
    // raised at the end, when the payload fell short.
    const char* overflow;
    const char* sizeMismatch;
    const char* digestMismatch;
};

// At the full 8 MiB in 16 chunks, a chunk averages 512 KiB.
constexpr Kind stateKind{8'388'608,
                         16,
                         true,
                         8'388'608,
                         "semantic state transfer ID is invalid",
                         "semantic state digest is invalid",
                         "semantic state transfer is too large",
                         "semantic state chunk range is invalid",
                         "semantic state encoding is unknown",
                         "compressed semantic state size is invalid",
                         "uncompressed semantic state size is set without compression",
                         "semantic state transfer did not start at zero",
                         "semantic state chunks are inconsistent",
                         "semantic state payload exceeded its declared size",
                         "semantic state payload size did not match",
                         "semantic state digest did not match"};

// Several checks share one text here, so the message alone does not tell a bad transfer ID from a
// bad digest field, or a short payload from a wrong digest.
constexpr Kind diffKind{8'388'608,
                        16,
                        false,
                        0,
                        "semantic diff transfer metadata is invalid",
                        "semantic diff transfer metadata is invalid",
                        "semantic diff chunk range is invalid",
                        "semantic diff chunk range is invalid",
                        "",
                        "",
                        "",
                        "semantic diff transfer did not start at zero",
                        "semantic diff chunks are inconsistent",
                        "semantic diff exceeded its declared size",
                        "semantic diff payload integrity check failed",
                        "semantic diff payload integrity check failed"};

// Half the size and half the chunks of a state, so a full transfer again averages 512 KiB a chunk.
constexpr Kind historyKind{4'194'304,
                           8,
                           true,
                           4'194'304,
                           "history page transfer metadata is invalid",
                           "history page transfer metadata is invalid",
                           "history page chunk range is invalid",
                           "history page chunk range is invalid",
                           "history page encoding is unknown",
                           "compressed history page size is invalid",
                           "uncompressed history page size is set without compression",
                           "history page transfer did not start at zero",
                           "history page chunks are inconsistent",
                           "history page payload exceeded its declared size",
                           "history page payload size did not match",
                           "history page digest did not match"};

[[noreturn]] void fail(const char* message) {
    throw NerimTerminalStateChunkError::invalid(message);
}

// The fields every chunk kind shares; diffs carry no encoding.
struct ChunkFields {
    // The strings are references into the protobuf chunk, so this view must not outlive it. The
    // accept methods build it as a temporary within the call.
    const std::string& transferID;
    std::uint32_t index;
    std::uint32_t count;
    std::uint32_t totalSize;
    const std::string& digest;
    const std::string& data;
    int encoding;
    std::uint32_t uncompressedSize;
};

// The branch has to be resolved at compile time, because a diff chunk has no encoding accessors to
// call. Diffs are filled in as uncompressed, which sends them down the plain path in acceptChunk.
template <class Chunk>
ChunkFields fieldsOf(const Chunk& chunk) {
    if constexpr (std::is_same_v<Chunk, v1::TerminalStateDiffChunk>) {
        return {
            chunk.transfer_id(), chunk.chunk_index(), chunk.chunk_count(),       chunk.total_size(),
            chunk.sha256(),      chunk.data(),        v1::PAYLOAD_ENCODING_NONE, 0};
    } else {
        return {chunk.transfer_id(), chunk.chunk_index(),      chunk.chunk_count(),
                chunk.total_size(),  chunk.sha256(),           chunk.data(),
                chunk.encoding(),    chunk.uncompressed_size()};
    }
}

// Steps shared by the three kinds: checks that change nothing on failure, then bookkeeping.
// Returns the bytes to decode once the transfer is complete (the transfer is idle again), or
// nothing while chunks are still expected.
std::optional<std::string> acceptChunk(detail::ChunkTransfer& transfer, const Kind& kind,
                                       const ChunkFields& chunk) {
    if (chunk.transferID.size() != 16) {
        fail(kind.badTransferID);
    }
    // A SHA-256 digest is 32 raw bytes, so a hex text of 64 characters is refused.
    if (chunk.digest.size() != 32) {
        fail(kind.badDigestField);
    }
    if (static_cast<std::int64_t>(chunk.totalSize) > kind.maximumTotal) {
        fail(kind.tooLarge);
    }
    // With a count of 3 the valid indexes are 0, 1 and 2. A count of zero is refused.
    if (chunk.count < 1 || chunk.count > kind.maximumChunks || chunk.index >= chunk.count) {
        fail(kind.badRange);
    }
    if (kind.compressible) {
        if (chunk.encoding != v1::PAYLOAD_ENCODING_NONE &&
            chunk.encoding != v1::PAYLOAD_ENCODING_ZSTD) {
            fail(kind.unknownEncoding);
        }
        // A compressed chunk must declare its unpacked size, and a plain one must leave it at
        // zero, so the two fields cannot contradict each other.
        if (chunk.encoding == v1::PAYLOAD_ENCODING_ZSTD) {
            if (chunk.uncompressedSize < 1 ||
                static_cast<std::int64_t>(chunk.uncompressedSize) > kind.maximumUncompressed) {
                fail(kind.badCompressedSize);
            }
        } else if (chunk.uncompressedSize != 0) {
            fail(kind.sizeWithoutCompression);
        }
    }
    // The transfer ID doubles as the marker for an open transfer.
    const bool idle = !transfer.transferID;
    if (idle && chunk.index != 0) {
        fail(kind.notFromZero);
    }
    // Compare against what the transfer would hold, so a failure leaves an idle one idle.
    const std::string& transferID = idle ? chunk.transferID : *transfer.transferID;
    const std::uint32_t expected = idle ? 0 : transfer.expectedIndex;
    const std::uint32_t count = idle ? chunk.count : transfer.chunkCount;
    const std::int64_t total = idle ? chunk.totalSize : transfer.totalSize;
    const std::string& digest = idle ? chunk.digest : transfer.digest;
    const int encoding = idle ? chunk.encoding : static_cast<int>(transfer.encoding);
    const std::uint32_t uncompressed = idle ? chunk.uncompressedSize : transfer.uncompressedSize;
    // On an open transfer this refuses a repeated or skipped chunk, and also the first chunk of
    // another transfer, which does not replace the open one. On an idle transfer the chunk is
    // compared with its own values and passes.
    if (chunk.transferID != transferID || chunk.index != expected || chunk.count != count ||
        static_cast<std::int64_t>(chunk.totalSize) != total || chunk.digest != digest ||
        (kind.compressible &&
         (chunk.encoding != encoding || chunk.uncompressedSize != uncompressed))) {
        fail(kind.inconsistent);
    }
    // The sum is made in 64 bits so that it cannot wrap. With 10 bytes declared and 8 held, a
    // chunk of 3 fails and one of 2 fits.
    const std::int64_t received = idle ? 0 : static_cast<std::int64_t>(transfer.payload.size());
    if (received + static_cast<std::int64_t>(chunk.data.size()) > total) {
        fail(kind.overflow);
    }
    if (idle) {
        // These are copies, since the chunk's own strings need not last until the next call.
        transfer.transferID = chunk.transferID;
        transfer.chunkCount = chunk.count;
        transfer.totalSize = chunk.totalSize;
        transfer.digest = chunk.digest;
        transfer.payload.clear();
        // total_size is bounded above, so this reservation is too.
        transfer.payload.reserve(chunk.totalSize);
        transfer.encoding = static_cast<v1::PayloadEncoding>(chunk.encoding);
        transfer.uncompressedSize = chunk.uncompressedSize;
    }
    transfer.payload.append(chunk.data);
    transfer.expectedIndex = chunk.index + 1;
    // With a count of 3, indexes 0 and 1 return here and index 2 goes on to finish the transfer.
    if (transfer.expectedIndex < transfer.chunkCount) {
        return std::nullopt;
    }

    // The transfer is emptied before the last checks, so a wrong size, failed decompression or
    // wrong digest still leaves it ready for a new first chunk. The explicit reset is needed
    // because a moved-from object is not guaranteed to be empty.
    detail::ChunkTransfer done = std::move(transfer);
    transfer = detail::ChunkTransfer{};
    // More bytes than declared were refused on arrival, so only a short payload can fail here.
    if (static_cast<std::int64_t>(done.payload.size()) != done.totalSize) {
        fail(kind.sizeMismatch);
    }
    std::string bytes = done.encoding == v1::PAYLOAD_ENCODING_ZSTD
                            ? NerimPayloadCompressor::decompress(
                                  done.payload, done.uncompressedSize, kind.maximumUncompressed)
                            : std::move(done.payload);
    // The digest covers the unpacked bytes, whereas the declared total covers the bytes as sent.
    // The order of decompressing first and hashing second therefore matters.
    if (sha256(bytes) != done.digest) {
        fail(kind.digestMismatch);
    }
    return bytes;
}

// Bytes that match their digest can still fail to parse, and that is reported with a different
// error type from the chunk checks.
template <class Message>
Message decodeOrThrow(std::string_view bytes, const char* what) {
    auto message = NerimMessageCodec::decode<Message>(bytes);
    if (!message) {
        throw NerimTerminalPayloadDecodingError(what);
    }
    return std::move(*message);
}

} // namespace

std::optional<SharedTerminalState>
NerimTerminalStateChunkAssembler::accept(const v1::TerminalStateChunk& chunk) {
    auto bytes = acceptChunk(transfer_, stateKind, fieldsOf(chunk));
    if (!bytes) {
        return std::nullopt;
    }
    // Counts the bytes after decompression, not those received.
    const auto length = static_cast<std::int64_t>(bytes->size());
    Trace::record(Trace::Point::decodeStarted, {.bytes = length});
    // Straight into the handle's arena: the state is never copied or freed cell by cell.
    auto state = SharedTerminalState::decode(*bytes);
    if (!state) {
        throw NerimTerminalPayloadDecodingError("semantic state could not be decoded");
    }
    // The generation is known only once the state is decoded, so the first trace point carries
    // just the length.
    const std::uint64_t generation = (*state)->generation();
    Trace::record(Trace::Point::decoded, {.generation = generation, .bytes = length});
    Trace::record(Trace::Point::validationStarted, {.generation = generation, .count = 3});
    // Runs before the state is handed out. If it throws, the transfer is already idle and the
    // state is lost.
    NerimTerminalStateV2Validator::validateState(state->fields());
    Trace::record(Trace::Point::validationCompleted, {.generation = generation, .count = 3});
    return state;
}

std::optional<v1::TerminalStateDiff>
NerimTerminalStateDiffChunkAssembler::accept(const v1::TerminalStateDiffChunk& chunk) {
    auto bytes = acceptChunk(transfer_, diffKind, fieldsOf(chunk));
    if (!bytes) {
        return std::nullopt;
    }
    auto diff = decodeOrThrow<v1::TerminalStateDiff>(*bytes, "semantic diff could not be decoded");
    // These checks need nothing but the diff itself: a step from generation 7 to 7 fails, as does
    // a base of 0. Whether the base is the one at hand is left to the diff applier.
    if (diff.epoch().size() != 16 || diff.base_generation() == 0 ||
        diff.base_generation() >= diff.target_generation() || !diff.has_target_metadata()) {
        fail("semantic diff metadata is invalid");
    }
    return diff;
}

std::optional<terminal::v2::HistoryPage>
NerimTerminalHistoryPageChunkAssembler::accept(const v1::HistoryPageChunk& chunk) {
    auto bytes = acceptChunk(transfer_, historyKind, fieldsOf(chunk));
    if (!bytes) {
        return std::nullopt;
    }
    auto page =
        decodeOrThrow<terminal::v2::HistoryPage>(*bytes, "history page could not be decoded");
    // The page is checked for itself here; applyHistoryPage later compares it with the replica's
    // state.
    NerimTerminalStateV2Validator::validateHistoryPage(page);
    return page;
}

} // namespace nerim
