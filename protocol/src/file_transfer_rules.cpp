/*
 * Holds the decisions of file uploads and downloads as pure functions without state: which chunk
 * size to use, whether a peer's offsets and answers are acceptable, and where a transfer may
 * continue. Callers supply the offsets and act on the result themselves.
 */
#include <algorithm>

#include <protocol/file_payload.h>
#include <protocol/file_transfer_rules.h>

namespace nerim::NerimFileTransferRules {

// A server maximum of 0 becomes 1, so a transfer loop always advances by at least one byte.
std::uint32_t chunkSize(std::uint32_t serverMaximum) noexcept {
    return std::clamp<std::uint32_t>(serverMaximum, 1, NerimFilePayload::maximumChunkBytes);
}

bool supportsUploads(const v1::FileCapabilitiesResponse& capabilities) noexcept {
    return capabilities.version() == 1 && capabilities.resumable_uploads() &&
           capabilities.atomic_upload_commit() && capabilities.chunk_sha256();
}

// The committed offset must move strictly forward: after sending at 100 in a 500-byte file, 101 to
// 500 pass, while 100 would mean no progress.
bool isWriteProgress(std::uint64_t sentOffset, std::uint64_t committedOffset,
                     std::uint64_t size) noexcept {
    return committedOffset > sentOffset && committedOffset <= size;
}

// Unlike isWriteProgress, equality is accepted, because a failed write may have committed nothing.
bool isRestartOffset(std::uint64_t failedOffset, std::uint64_t committedOffset,
                     std::uint64_t size) noexcept {
    return committedOffset >= failedOffset && committedOffset <= size;
}

bool isValidDownloadBegin(const v1::BeginDownloadResponse& answer) noexcept {
    return answer.has_metadata() && answer.snapshot().size() == snapshotTokenBytes &&
           answer.sha256().size() == digestBytes;
}

std::uint64_t resumeOffset(std::string_view partialSnapshot, std::uint64_t partialLength,
                           std::string_view snapshot, std::uint64_t size) noexcept {
    // Bytes of another snapshot cannot be continued, and a partial copy longer than the file
    // cannot be its prefix; both start again from 0.
    if (partialSnapshot != snapshot || partialLength > size) {
        return 0;
    }
    return partialLength;
}

bool isValidDownloadChunk(std::uint64_t askedOffset, std::uint32_t askedLength,
                          std::uint64_t chunkOffset, std::size_t decodedLength,
                          bool digestPresent) noexcept {
    // A chunk shorter than asked is fine, but an empty one is refused because it would not advance
    // the download.
    return chunkOffset == askedOffset && decodedLength >= 1 && decodedLength <= askedLength &&
           digestPresent;
}

bool keepsPartialCopy(DownloadEnd end) noexcept {
    switch (end) {
    case DownloadEnd::interrupted:
    case DownloadEnd::invalidAnswer:
        return true;
    case DownloadEnd::completed:
    case DownloadEnd::digestMismatch:
        break;
    }
    return false;
}

} // namespace nerim::NerimFileTransferRules
