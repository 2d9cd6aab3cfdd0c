/*
 * Prepares file chunks for upload and unpacks downloaded ones. An outgoing chunk is compressed
 * only if the peer negotiated zstd payloads, a trial looks promising and compressing the whole
 * chunk yields a result; otherwise it travels raw. An incoming chunk is unpacked according to its
 * declared encoding and then compared with its digest, with inconsistencies reported as
 * NerimFilePayloadError.
 */
#include <protocol/file_payload.h>
#include <protocol/payload_compressor.h>
#include <protocol/protocol_capability.h>
#include <protocol/sha256.h>

namespace nerim::NerimFilePayload {

namespace {

constexpr std::size_t sampleBytes = 16'384;

// Decodes `chunk`; uncompressed data is taken from `movable` when it is given.
std::string decode(const v1::FileChunkResponse& chunk, std::string* movable) {
    std::string data;
    switch (static_cast<int>(chunk.encoding())) {
    case v1::PAYLOAD_ENCODING_ZSTD:
        data = NerimPayloadCompressor::decompress(chunk.data(), chunk.uncompressed_size(),
                                                  maximumChunkBytes);
        break;
    case v1::PAYLOAD_ENCODING_NONE:
        // An unencoded chunk carries its length in the data itself, so makeWriteRequest leaves
        // this field at zero and a nonzero value is refused here.
        if (chunk.uncompressed_size() != 0) {
            throw NerimFilePayloadError("uncompressed file chunk declares a size");
        }
        if (movable != nullptr) {
            data = std::move(*movable);
        } else {
            data = chunk.data();
        }
        break;
    default:
        throw NerimFilePayloadError("file chunk encoding is unknown");
    }
    // The digest covers the decoded bytes, so it can only be compared after decompression; an
    // empty digest skips the comparison.
    if (!chunk.sha256().empty() && nerim::sha256(data) != chunk.sha256()) {
        throw NerimFilePayloadError("file chunk digest did not match");
    }
    return data;
}

} // namespace

bool worthCompressing(std::string_view chunk) {
    if (chunk.size() <= sampledAbove) {
        return true;
    }
    std::string sample;
    sample.reserve(3 * sampleBytes);
    sample.append(chunk.substr(0, sampleBytes));
    // For a 100,000-byte chunk the three samples start at 0, 41,808 and 83,616. The subtractions
    // need a chunk of at least sampleBytes, which the early return for small chunks has to ensure.
    sample.append(chunk.substr(chunk.size() / 2 - sampleBytes / 2, sampleBytes));
    sample.append(chunk.substr(chunk.size() - sampleBytes));
    return NerimPayloadCompressor::compress(sample).has_value();
}

v1::WriteFileChunkRequest makeWriteRequest(std::string_view transferID, std::uint64_t offset,
                                           std::string chunk, std::string_view sha256,
                                           const NerimNegotiatedProtocol& negotiated) {
    v1::WriteFileChunkRequest request;
    request.set_transfer_id(std::string(transferID));
    request.set_offset(offset);
    request.set_sha256(std::string(sha256));
    std::optional<std::string> compressed;
    if (negotiated.supports(NerimProtocolCapability::payloadZstd, 1) && worthCompressing(chunk)) {
        // The samples only predict the outcome: compressing the whole chunk can still return
        // nothing, and then the raw branch below sends it.
        compressed = NerimPayloadCompressor::compress(chunk);
    }
    if (compressed) {
        request.set_data(std::move(*compressed));
        request.set_encoding(v1::PAYLOAD_ENCODING_ZSTD);
        request.set_uncompressed_size(static_cast<std::uint32_t>(chunk.size()));
    } else {
        request.set_data(std::move(chunk));
        request.set_encoding(v1::PAYLOAD_ENCODING_NONE);
    }
    return request;
}

std::string decodeChunk(const v1::FileChunkResponse& chunk) {
    return decode(chunk, nullptr);
}

// Hands the payload string over instead of copying it when the chunk is unencoded, so the caller
// must not read the response's data afterwards.
std::string decodeChunk(v1::FileChunkResponse&& chunk) {
    return decode(chunk, chunk.mutable_data());
}

} // namespace nerim::NerimFilePayload
