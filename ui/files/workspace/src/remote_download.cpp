/*
 * Fetches remote files to local disk over two transports. The protocol path gets a descriptor,
 * reads the file chunk by chunk into a partial file tied to the descriptor's snapshot, checks the
 * digest of the whole and only then moves it into place, so a later call can go on from the offset
 * the partial file reports. The SFTP path streams into a temporary file that it removes first, so
 * it keeps nothing of an earlier attempt. In both, local file work goes through the blocking pool
 * and the destination is placed last.
 */
#include <core/platform/cancellation.h>
#include <core/ssh/nerim_ssh_client.h>

#include "coalesced_progress.h"
#include "file_requests.h"
#include "local_download_files.h"
#include "nerim_protocol_file_access.h"
#include "nerim_sftp_file_access.h"

namespace nerim {

namespace {

// Caps one requested read at 1 MiB, whatever larger maximum the descriptor announces.
constexpr std::uint32_t largestChunk = 1'048'576;

NerimRemoteFileError invalidTransfer() {
    return NerimRemoteFileError(NerimRemoteFileError::Kind::invalidTransferResponse);
}

} // namespace

asio::awaitable<NerimDownloadDescriptor> NerimProtocolFileAccess::beginDownload(std::string path) {
    auto send = [path](std::shared_ptr<NerimClient> client) {
        return client->beginDownload(path, true);
    };
    co_return co_await runFileRequest<NerimDownloadDescriptor>(workspace_, send);
}

asio::awaitable<void> NerimProtocolFileAccess::downloadDescribed(NerimDownloadDescriptor descriptor,
                                                                 std::filesystem::path destination,
                                                                 bool replacing,
                                                                 TransferProgress progress) {
    auto& workspace = workspace_;
    // A SHA-256 digest is 32 raw bytes, and the snapshot must have the same length. Checking here
    // refuses a malformed descriptor before the lease is taken or a local file is opened.
    if (descriptor.sha256.size() != 32 || descriptor.snapshot.size() != 32) {
        throw invalidTransfer();
    }
    auto& pool = *services_.blockingPool;
    auto destinations = destinations_;
    // The lease is a local of the coroutine, so it is held through writing, verifying and placing,
    // and is given back on every exit, exceptions included.
    auto lease = co_await destinations->acquire(destination.native());

    const auto size = descriptor.file.size;
    const auto partialPath = partialFileOf(destination);
    // The opened file is shared because the store and close jobs each capture it.
    auto open = [destination, snapshot = descriptor.snapshot, size] {
        return std::make_shared<OpenedPartialFile>(openPartialFile(destination, snapshot, size));
    };
    auto opened = co_await pool.run(std::move(open));
    // The lower bound of 1 keeps the loop moving: an announced maximum of 0 gives 1, and one of 4
    // MiB gives 1,048,576.
    const std::uint32_t chunkLimit =
        std::max<std::uint32_t>(1, std::min(descriptor.maximumChunkSize, largestChunk));
    // Not zero when an earlier partial file is continued, so the first progress report starts
    // there. If the offset already equals the size, as for an empty file, the loop is skipped and
    // the digest check still runs.
    std::uint64_t offset = opened->offset;
    if (progress) {
        progress(offset, size);
    }
    while (offset < size) {
        co_await checkCancellation();
        // The minimum is taken in 64 bits before narrowing; a remainder of exactly 4 GiB would
        // otherwise become 0. A file of 2,500,000 bytes read from the start at the 1 MiB limit
        // asks for 1,048,576, 1,048,576 and 402,848 bytes.
        const auto length =
            static_cast<std::uint32_t>(std::min<std::uint64_t>(size - offset, chunkLimit));
        auto read = [path = descriptor.file.path, snapshot = descriptor.snapshot, offset,
                     length](std::shared_ptr<NerimClient> client) {
            return client->readFileChunk(path, snapshot, offset, length);
        };
        auto chunk = std::make_shared<NerimFileChunk>(
            co_await runFileRequest<NerimFileChunk>(workspace, read));
        // An empty chunk would leave the offset where it is and repeat the same request endlessly;
        // a chunk for another offset would land at the wrong place in the file.
        if (chunk->offset != offset || chunk->data.empty()) {
            throw invalidTransfer();
        }
        // The chunk is hashed before it is written, so a damaged one never reaches the partial
        // file and the bytes stored earlier stay usable for a later attempt.
        auto store = [chunk, opened, offset, partialPath] {
            if (NerimFileDigest::sha256(chunk->data) != chunk->sha256) {
                return false;
            }
            writeAt(opened->file, offset, chunk->data, partialPath);
            return true;
        };
        const bool intact = co_await pool.run(std::move(store));
        if (!intact) {
            throw invalidTransfer();
        }
        // Advances by what arrived, not by what was asked, so after a short answer the next
        // request begins at the first missing byte.
        offset += chunk->data.size();
        if (progress) {
            progress(offset, size);
        }
    }

    // Runs before the digest, which reads the file again by its path rather than through this
    // descriptor.
    auto close = [opened, partialPath] {
        synchronise(opened->file, partialPath);
        opened->file = UniqueFd();
    };
    co_await pool.run(std::move(close));
    // Covers the bytes kept from an earlier attempt too, which the chunk checks of this call never
    // saw.
    const auto digest = co_await NerimFileDigest::sha256OfFile(pool, partialPath);
    if (digest != descriptor.sha256) {
        // A complete partial file of this snapshot would make every retry fail the same way.
        auto discard = [destination] {
            removeQuietly(partialFileOf(destination));
            removeQuietly(snapshotCompanionOf(destination));
        };
        co_await pool.run(std::move(discard));
        throw NerimRemoteFileError(NerimRemoteFileError::Kind::checksumMismatch);
    }
    // Permissions are set while the file still has its partial name, so it does not appear at the
    // destination with another mode. The snapshot companion goes last: if placing throws, it is
    // still there.
    auto place = [destination, partialPath, replacing, mode = descriptor.file.mode] {
        setPermissions(partialPath, downloadedFileMode(mode));
        placeFile(partialPath, destination, replacing);
        removeQuietly(snapshotCompanionOf(destination));
    };
    co_await pool.run(std::move(place));
}

asio::awaitable<void> NerimProtocolFileAccess::download(NerimRemoteFile file,
                                                        std::filesystem::path destination,
                                                        bool replacing, TransferProgress progress) {
    auto descriptor = co_await beginDownload(file.path);
    co_await downloadDescribed(std::move(descriptor), std::move(destination), replacing,
                               std::move(progress));
}

asio::awaitable<void> NerimSFTPFileAccess::download(NerimRemoteFile file,
                                                    std::filesystem::path destination,
                                                    bool replacing, TransferProgress progress) {
    auto& pool = *services_.blockingPool;
    const auto temporary = sftpTemporaryOf(destination);
    auto prepare = [destination, temporary] {
        // A bare file name has no parent path, so there is no directory to create.
        if (destination.has_parent_path()) {
            std::filesystem::create_directories(destination.parent_path());
        }
        removeQuietly(temporary);
    };
    co_await pool.run(std::move(prepare));
    auto files = co_await acquireClient();
    auto forward = std::make_shared<CoalescedProgress>(services_.mainExecutor,
                                                       services_.clientEnvironment.clock, progress);
    // The failure is held back so that the progress forwarder is finished after a failed download
    // as well as a successful one, before the exception goes on to the caller.
    std::exception_ptr failure;
    try {
        co_await files->download(pool, file.path, file.size, temporary, forward->reporter());
    } catch (...) {
        failure = std::current_exception();
    }
    forward->finish();
    if (failure) {
        std::rethrow_exception(failure);
    }
    // Reached only after a complete download; until then an existing destination file stays as it
    // was.
    auto place = [temporary, destination, replacing] {
        placeFile(temporary, destination, replacing);
    };
    co_await pool.run(std::move(place));
}

} // namespace nerim
