#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include <nerim/v1/transfers.pb.h>

#include <protocol/protocol_negotiation.h>

namespace nerim {

// The error of a file chunk that fails its checks: one message.
class NerimFilePayloadError : public std::exception {
public:
    explicit NerimFilePayloadError(std::string message) : message_(std::move(message)) {}

    const std::string& message() const noexcept { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }

    friend bool operator==(const NerimFilePayloadError& a, const NerimFilePayloadError& b) {
        return a.message_ == b.message_;
    }

private:
    std::string message_;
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

// The SHA-256 of `data`, 32 raw bytes.
[[nodiscard]] std::string sha256(std::string_view data);

} // namespace NerimFilePayload

} // namespace nerim
