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

// A write request for `chunk` at `offset`: zstd when "payload.zstd" version 1 was negotiated
// and compression pays, else the bytes as they are. `sha256` is the digest of `chunk` itself.
[[nodiscard]] v1::WriteFileChunkRequest
makeWriteRequest(std::string_view transferID, std::uint64_t offset, std::string_view chunk,
                 std::string_view sha256, const NerimNegotiatedProtocol& negotiated);

// The bytes of a received chunk, decompressed and checked against its digest when it carries
// one. Throws NerimFilePayloadError ("file chunk encoding is unknown", "uncompressed file chunk
// declares a size", "file chunk digest did not match") or NerimPayloadCompressionError.
[[nodiscard]] std::string decodeChunk(const v1::FileChunkResponse& chunk);

} // namespace NerimFilePayload

} // namespace nerim
