#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include <nerim/v1/files.pb.h>
#include <nerim/v1/transfers.pb.h>

namespace nerim {

// The checks an upload or a download makes of the server's answers, as pure functions; the
// remote-files model drives the transfer and turns a false into its invalid-transfer error.
namespace NerimFileTransferRules {

inline constexpr std::size_t digestBytes = 32;
inline constexpr std::size_t snapshotTokenBytes = 32;
inline constexpr std::uint32_t defaultFileMode = 0600;
inline constexpr std::uint32_t permissionMask = 0777;
// An upload begins again after a "not_found" answer at most this many times; one more such
// answer ends it with that error, so a server that keeps forgetting it cannot loop it forever.
inline constexpr int maximumUploadRestarts = 3;

// The server's max_chunk_size limited to 1 MiB, at least 1.
[[nodiscard]] std::uint32_t chunkSize(std::uint32_t serverMaximum) noexcept;

// Uploads need file protocol 1 with resumable uploads, atomic commits and chunk digests.
[[nodiscard]] bool supportsUploads(const v1::FileCapabilitiesResponse& capabilities) noexcept;

// The answer to a chunk written at `sentOffset` must move past it and stay within the file:
// an answer that leaves the offset where it was would send the same chunk forever.
[[nodiscard]] bool isWriteProgress(std::uint64_t sentOffset, std::uint64_t committedOffset,
                                   std::uint64_t size) noexcept;

// The answer to a repeated begin after "not_found" may stand at the chunk that failed.
[[nodiscard]] bool isRestartOffset(std::uint64_t failedOffset, std::uint64_t committedOffset,
                                   std::uint64_t size) noexcept;

// How often an upload may still begin again; one per upload.
class UploadRestartBudget {
public:
    // True while a restart is allowed; each call spends one.
    [[nodiscard]] bool spend() noexcept {
        if (remaining_ == 0) {
            return false;
        }
        --remaining_;
        return true;
    }

private:
    int remaining_ = maximumUploadRestarts;
};

// A download answer needs its metadata and a 32-byte snapshot token and digest.
[[nodiscard]] bool isValidDownloadBegin(const v1::BeginDownloadResponse& answer) noexcept;

// Where a download continues: a partial copy is kept only when it was read against the same
// snapshot and is not longer than the file.
[[nodiscard]] std::uint64_t resumeOffset(std::string_view partialSnapshot,
                                         std::uint64_t partialLength, std::string_view snapshot,
                                         std::uint64_t size) noexcept;

// A decoded chunk must start at the asked offset, hold 1 to `askedLength` bytes (more than
// asked would run past the file) and carry a digest that matched.
[[nodiscard]] bool isValidDownloadChunk(std::uint64_t askedOffset, std::uint32_t askedLength,
                                        std::uint64_t chunkOffset, std::size_t decodedLength,
                                        bool digestPresent) noexcept;

enum class DownloadEnd {
    completed,
    // The connection or the request failed: what was read is still good.
    interrupted,
    // A chunk answer was refused before any of it was written.
    invalidAnswer,
    // The whole copy does not match the file's digest: some byte of it is wrong.
    digestMismatch,
};

// Whether the partial copy may serve a later attempt.
[[nodiscard]] bool keepsPartialCopy(DownloadEnd end) noexcept;

} // namespace NerimFileTransferRules

} // namespace nerim
