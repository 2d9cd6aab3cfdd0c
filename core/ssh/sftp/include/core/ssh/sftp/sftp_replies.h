#pragma once
// Decoders of the replies this client accepts. Each throws NerimSFTPError::invalidResponse for
// a reply that runs past its end.

#include <cstdint>
#include <string>
#include <vector>

#include <core/client/nerim_remote_file_records.h>
#include <core/ssh/sftp/sftp_reader.h>

namespace nerim {

// The fields of one ATTRS block this client keeps.
struct SFTPAttributes {
    NerimRemoteFileKind kind = NerimRemoteFileKind::other;
    std::uint64_t size = 0;
    bool hasSize = false; // the block carried a size
    std::uint32_t mode = 0;
    double modifiedAt = 0; // seconds since 1970

    friend bool operator==(const SFTPAttributes&, const SFTPAttributes&) = default;
};

// One ATTRS block; leaves the reader behind it.
SFTPAttributes parseSFTPAttributes(SFTPReader& reader);

// A reply's type byte and request id, and the bytes behind them.
struct SFTPReplyHeader {
    std::uint8_t type = 0;
    std::uint32_t id = 0;
    std::string_view body;
};
// The header of a reply packet (type byte and payload); the body refers into `packet`.
SFTPReplyHeader parseSFTPReplyHeader(std::string_view packet);

// A STATUS body: the code, and the message (empty when it is cut short). A missing code throws.
struct SFTPStatus {
    std::uint32_t code = 0;
    std::string message;
};
SFTPStatus parseSFTPStatus(std::string_view body);

// The server's version from a VERSION packet (type byte included); extension pairs behind it
// are ignored. Throws invalidResponse for another type or a cut version.
std::uint32_t parseSFTPVersion(std::string_view packet);

// A NAME body as directory entries in the server's order, "." and ".." left out; path and
// nameBytes are both the file name.
std::vector<NerimRemoteFile> parseSFTPNames(std::string_view body);

} // namespace nerim
