#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>
#include <nerim/v1/files.pb.h>
#include <nerim/v1/transfers.pb.h>

#include <core/platform/blocking_pool.h>

namespace nerim {

enum class NerimRemoteFileKind { regular, directory, symbolicLink, other };

// One directory entry; paths and names are bytes as the server sent them. Identified by `path`.
struct NerimRemoteFile {
    std::string path;
    std::string nameBytes;
    NerimRemoteFileKind kind = NerimRemoteFileKind::other;
    std::uint64_t size = 0;
    std::uint32_t mode = 0;
    double modifiedAt = 0; // seconds since 1970-01-01 00:00:00 UTC

    // `nameBytes` as UTF-8, ill-formed parts replaced by U+FFFD.
    [[nodiscard]] std::string name() const;

    static NerimRemoteFile from(const v1::FileMetadata& metadata);

    friend bool operator==(const NerimRemoteFile&, const NerimRemoteFile&) = default;
};

struct NerimFileCapabilities {
    std::uint32_t version = 0;
    std::uint32_t maximumChunkSize = 0;
    bool supportsResumableUploads = false;
    bool supportsAtomicUploadCommit = false;
    bool supportsChunkSHA256 = false;
    bool supportsFileWatchEvents = false;
    bool supportsRecursiveFileWatchEvents = false;

    static NerimFileCapabilities from(const v1::FileCapabilitiesResponse& response);

    friend bool operator==(const NerimFileCapabilities&, const NerimFileCapabilities&) = default;
};

struct NerimRemoteFileChange {
    std::string path;
    std::string kind;

    friend bool operator==(const NerimRemoteFileChange&, const NerimRemoteFileChange&) = default;
};

// One batch of a file watch.
struct NerimRemoteFileChanges {
    std::vector<NerimRemoteFileChange> changes;
    bool requiresRescan = false;

    static NerimRemoteFileChanges from(const v1::FileChangesResponse& response);

    friend bool operator==(const NerimRemoteFileChanges&, const NerimRemoteFileChanges&) = default;
};

struct NerimUploadStatus {
    std::string transferID;
    std::string path;
    std::uint64_t size = 0;
    std::uint64_t committedOffset = 0;
    std::string state;

    static NerimUploadStatus from(const v1::UploadStatusResponse& response);

    friend bool operator==(const NerimUploadStatus&, const NerimUploadStatus&) = default;
};

struct NerimDownloadDescriptor {
    NerimRemoteFile file;
    std::string snapshot; // the server's token, passed back with every chunk read
    std::string sha256;   // the whole file's digest, may be empty
    std::uint32_t maximumChunkSize = 0;

    static NerimDownloadDescriptor from(const v1::BeginDownloadResponse& response);

    friend bool operator==(const NerimDownloadDescriptor&,
                           const NerimDownloadDescriptor&) = default;
};

struct NerimFileChunk {
    std::uint64_t offset = 0;
    std::string data; // decompressed
    std::string sha256;
    bool isEOF = false;

    friend bool operator==(const NerimFileChunk&, const NerimFileChunk&) = default;
};

struct NerimGitFileStatus {
    std::string path; // relative to the repository root
    std::string indexStatus;
    std::string worktreeStatus;
    std::string originalPath;

    // The badge shown for the file.
    [[nodiscard]] std::string displayStatus() const;

    friend bool operator==(const NerimGitFileStatus&, const NerimGitFileStatus&) = default;
};

struct NerimGitRepositoryStatus {
    std::string repositoryRoot;
    std::string branch;
    bool isDetached = false;
    std::uint32_t ahead = 0;
    std::uint32_t behind = 0;
    std::vector<NerimGitFileStatus> files;

    // The first entry whose joined path equals `path` byte for byte, or `path` and a "/" (a
    // folder as Git names it when it is untracked or ignored as a whole).
    [[nodiscard]] std::optional<NerimGitFileStatus> status(std::string_view path) const;
    // The entries strictly below `directory`; the folder's own "dir/" entry is not below it.
    [[nodiscard]] std::int64_t changedDescendantCount(std::string_view directory) const;

    static NerimGitRepositoryStatus from(const v1::GitStatusResponse& response);

    friend bool operator==(const NerimGitRepositoryStatus&,
                           const NerimGitRepositoryStatus&) = default;
};

namespace NerimFileDigest {

// The 32-byte SHA-256 of `data`.
[[nodiscard]] std::string sha256(std::string_view data);
// The SHA-256 of a local file, read in pieces of `readSize` on the pool; throws
// std::filesystem::filesystem_error when it cannot be opened or read.
inline constexpr std::size_t readSize = 131'072;
asio::awaitable<std::string> sha256OfFile(BlockingPool& pool, std::filesystem::path file);

} // namespace NerimFileDigest

// At most `count` bytes of a local file from `offset` (empty at or past the end), read on the
// pool; throws std::filesystem::filesystem_error when it cannot be opened, sought or read.
asio::awaitable<std::string> readLocalFileRange(BlockingPool& pool, std::filesystem::path file,
                                                std::uint64_t offset, std::int64_t count);

} // namespace nerim
