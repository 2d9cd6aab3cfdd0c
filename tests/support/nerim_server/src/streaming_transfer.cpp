/*
 * Cuts one encoded message into the chunks of a transfer and wraps a chunk in the event that
 * carries it. cutIntoChunks() compresses first, hashes, then slices, and applies the requested
 * fault last, so the chunks of a faulty transfer are otherwise well formed. The event functions
 * copy the shared fields into the protobuf message; diff chunks leave out the encoding fields.
 */
#include "streaming_transfer.h"

#include <algorithm>
#include <random>
#include <stdexcept>

#include <zstd.h>

#include <protocol/sha256.h>

namespace nerim::test {

namespace {

std::string zstdCompress(std::string_view bytes) {
    // The bound is the largest size compression can need; the string is cut to the real size
    // afterwards.
    std::string out(ZSTD_compressBound(bytes.size()), '\0');
    const std::size_t n = ZSTD_compress(out.data(), out.size(), bytes.data(), bytes.size(), 3);
    if (ZSTD_isError(n) != 0) {
        throw std::runtime_error(ZSTD_getErrorName(n));
    }
    out.resize(n);
    return out;
}

template <class Chunk>
void fill(Chunk& chunk, const ChunkFields& fields) {
    chunk.set_transfer_id(fields.transferID);
    chunk.set_chunk_index(fields.index);
    chunk.set_chunk_count(fields.count);
    chunk.set_total_size(fields.totalSize);
    chunk.set_sha256(fields.sha256);
    chunk.set_data(fields.data);
}

// State and history chunks also say how the payload is encoded.
template <class Chunk>
void fillEncoded(Chunk& chunk, const ChunkFields& fields) {
    fill(chunk, fields);
    chunk.set_encoding(fields.encoding);
    chunk.set_uncompressed_size(fields.uncompressedSize);
}

} // namespace

std::string randomBytes(std::size_t count) {
    std::random_device random;
    std::string bytes(count, '\0');
    for (auto& byte : bytes) {
        // Each draw is wider than a byte, and the cast keeps its low 8 bits.
        byte = static_cast<char>(random());
    }
    return bytes;
}

std::vector<ChunkFields> cutIntoChunks(std::string_view message, const TransferOptions& options,
                                       Compression compression) {
    const bool zstd =
        compression == Compression::allowed && options.encoding == v1::PAYLOAD_ENCODING_ZSTD;
    const std::string payload = zstd ? zstdCompress(message) : std::string(message);
    // The digest covers the uncompressed message. The digestOfCompressed fault shows only when
    // compression took place; otherwise payload and message are the same bytes.
    std::string digest = sha256(
        options.fault == TransferFault::digestOfCompressed ? std::string_view(payload) : message);
    if (options.fault == TransferFault::badDigest) {
        digest[0] = static_cast<char>(digest[0] ^ 0x5A);
    }
    // A chunk size of 0 is raised to 1, which keeps the division below valid.
    const std::size_t chunkSize = std::max<std::size_t>(options.chunkSize, 1);
    // Rounds up: 10 bytes in chunks of 4 give 3 chunks of 4, 4 and 2 bytes. An empty payload still
    // gives one chunk, with no data.
    std::size_t count = std::max<std::size_t>(1, (payload.size() + chunkSize - 1) / chunkSize);
    const bool needsTwo = options.fault == TransferFault::wrongChunkOrder ||
                          options.fault == TransferFault::incomplete;
    std::size_t pieceSize = chunkSize;
    // Swapping or leaving out a chunk needs two of them, so a payload that fits in one is halved:
    // 5 bytes become 3 and 2.
    if (needsTwo && count < 2) {
        count = 2;
        pieceSize = (payload.size() + 1) / 2;
    }
    const std::string transferID = randomBytes(16);
    std::vector<ChunkFields> chunks;
    for (std::size_t index = 0; index < count; ++index) {
        ChunkFields chunk;
        chunk.transferID = transferID;
        chunk.index = static_cast<std::uint32_t>(index);
        chunk.count = static_cast<std::uint32_t>(count);
        // Counts the bytes as sent, after compression; `uncompressedSize` below is set only for a
        // compressed payload.
        chunk.totalSize = static_cast<std::uint32_t>(payload.size());
        chunk.sha256 = digest;
        // The offset is held to the payload's end, since substr() throws beyond it; the last chunk
        // takes whatever remains.
        const std::size_t offset = std::min(index * pieceSize, payload.size());
        chunk.data = payload.substr(offset, index + 1 == count ? std::string::npos : pieceSize);
        if (zstd) {
            chunk.encoding = v1::PAYLOAD_ENCODING_ZSTD;
            chunk.uncompressedSize = static_cast<std::uint32_t>(message.size());
        }
        chunks.push_back(std::move(chunk));
    }
    if (options.fault == TransferFault::wrongChunkOrder) {
        // The chunks trade places but keep their own `index`, so the first one sent says 1.
        std::swap(chunks[0], chunks[1]);
    } else if (options.fault == TransferFault::incomplete) {
        // The remaining chunks still state the full `count`, so a receiver can tell that one is
        // absent.
        chunks.pop_back();
    }
    return chunks;
}

v1::TerminalEvent stateChunkEvent(const ChunkFields& fields) {
    v1::TerminalEvent event;
    fillEncoded(*event.mutable_semantic_state_chunk(), fields);
    return event;
}

v1::TerminalEvent diffChunkEvent(const ChunkFields& fields) {
    v1::TerminalEvent event;
    fill(*event.mutable_semantic_state_diff_chunk(), fields);
    return event;
}

v1::TerminalEvent historyChunkEvent(const ChunkFields& fields) {
    v1::TerminalEvent event;
    fillEncoded(*event.mutable_history_page_chunk(), fields);
    return event;
}

} // namespace nerim::test
