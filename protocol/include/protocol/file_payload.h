#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <base/error.h>
#include <nerim/v1/transfers.pb.h>

#include <protocol/protocol_negotiation.h>

namespace nerim {

// The error of a file chunk that fails its checks: one message.
class NerimFilePayloadError : public Error<void, NerimFilePayloadError> {
public:
    explicit NerimFilePayloadError(std::string message) : Error(std::move(message)) {}

    const std::string& message() const noexcept { return text(); }
};

// The data of upload and download chunks, compressed where the peer negotiated it. Pure
// functions: safe on any thread.
namespace NerimFilePayload {

// Most bytes a chunk may hold, before compression.
inline constexpr std::uint32_t maximumChunkBytes = 1'048'576;

// Whether a full compression attempt may pay: a chunk of more than `sampledAbove` bytes is
// tried only when three samples of it (start, middle, end), compressed together, would travel
// compressed; a smaller one always is. Data that does not compress (already compressed,
// encrypted, random) then costs a compression of 48 KiB, not of the whole chunk.
inline constexpr std::size_t sampledAbove = 131'072;
[[nodiscard]] bool worthCompressing(std::string_view chunk);

// A write request for `chunk` at `offset`: zstd when "payload.zstd" version 1 was negotiated
// and compression pays, else the bytes as they are, moved in. `sha256` is the digest of
// `chunk` itself.
[[nodiscard]] v1::WriteFileChunkRequest makeWriteRequest(std::string_view transferID,
                                                         std::uint64_t offset, std::string chunk,
                                                         std::string_view sha256,
                                                         const NerimNegotiatedProtocol& negotiated);

// The bytes of a received chunk, decompressed and checked against its digest when it carries
// one. Throws NerimFilePayloadError ("file chunk encoding is unknown", "uncompressed file chunk
// declares a size", "file chunk digest did not match") or NerimPayloadCompressionError.
[[nodiscard]] std::string decodeChunk(const v1::FileChunkResponse& chunk);
// The same for a chunk that is no longer needed: uncompressed data is moved out of it.
[[nodiscard]] std::string decodeChunk(v1::FileChunkResponse&& chunk);

} // namespace NerimFilePayload

} // namespace nerim
