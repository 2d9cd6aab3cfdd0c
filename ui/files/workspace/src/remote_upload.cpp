// GCC 12 misreads the coroutine frame's own operator delete as a mismatch (see
// nerim_host_workspace_connect.cpp).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <algorithm>

#include <core/platform/cancellation.h>
#include <core/ssh/nerim_ssh_client.h>

#include "coalesced_progress.h"
#include "file_requests.h"
#include "nerim_protocol_file_access.h"
#include "nerim_sftp_file_access.h"

namespace nerim {

namespace {

// Upper bound for one chunk, and so for the part of the local file read into memory at a time.
constexpr std::uint32_t largestChunk = 1'048'576;
// A server that keeps answering a chunk without taking any of it would have it resent forever.
constexpr int stalledChunkLimit = 3;

NerimRemoteFileError remoteFileError(NerimRemoteFileError::Kind kind) {
    return NerimRemoteFileError(kind);
}

// The answer of `send`, or, when the server no longer knows the transfer ("not_found"), the
// answer of the same begin request sent again; `begunAgain` tells which.
template <class Send, class Begin>
asio::awaitable<NerimUploadStatus> sendOrBeginAgain(NerimHostWorkspace& workspace, Send send,
                                                    Begin begin, bool& begunAgain) {
    // The exception is carried out of the handler because C++ does not allow co_await inside a
    // catch block, and the second request has to be awaited.
    std::exception_ptr failure;
    try {
        co_return co_await runFileRequest<NerimUploadStatus>(workspace, send);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!isServerError(failure, "not_found")) {
        std::rethrow_exception(failure);
    }
    // Only ever set to true here, so the caller must start it as false. It is set before the begin
    // request, whose answer describes the transfer as a whole and not the chunk or commit that was
    // refused.
    begunAgain = true;
    co_return co_await runFileRequest<NerimUploadStatus>(workspace, begin);
}

} // namespace

asio::awaitable<void> NerimSFTPFileAccess::upload(std::filesystem::path localFile,
                                                  NerimLocalFileAttributes, std::string remotePath,
                                                  bool, TransferProgress progress) {
    auto files = co_await acquireClient();
    auto forward = std::make_shared<CoalescedProgress>(services_.mainExecutor,
                                                       services_.clientEnvironment.clock, progress);
    // Over SFTP an upload replaces a file of the same name, whatever the caller asked, as `put`
    // does; only the Nerim protocol's transfers take the overwrite choice.
    const auto mode = NerimSFTPUploadMode::replaceExisting;
    // Held until the forwarder is finished, so that finish runs after success and failure alike.
    std::exception_ptr failure;
    try {
        co_await files->upload(*services_.blockingPool, localFile, remotePath, mode,
                               forward->reporter());
    } catch (...) {
        failure = std::current_exception();
    }
    forward->finish();
    if (failure) {
        std::rethrow_exception(failure);
    }
}

// Hashes the local file, checks the server's capabilities, begins a transfer, sends chunks until
// the committed offset reaches the size, then commits. The server's committed offset, not the
// count of bytes sent, decides what is read next.
asio::awaitable<void> NerimProtocolFileAccess::upload(std::filesystem::path localFile,
                                                      NerimLocalFileAttributes attributes,
                                                      std::string remotePath, bool overwrite,
                                                      TransferProgress progress) {
    auto& workspace = workspace_;
    auto& pool = *services_.blockingPool;
    // Lets the steps below report without each testing for an empty callback. The reference stays
    // valid because progress is a parameter kept in the coroutine frame.
    const auto report = [&progress](std::uint64_t done, std::uint64_t total) {
        if (progress) {
            progress(done, total);
        }
    };
    const auto size = attributes.size;
    const auto mode = attributes.mode;
    // Taken before the transfer begins because the begin request carries the digest of the whole
    // file. The size beside it comes from the caller's attributes and is not measured again here.
    const auto digest = co_await NerimFileDigest::sha256OfFile(pool, localFile);
    // Made once per call and shared by begin, write and commit, so a begin that is sent again
    // names the same transfer.
    const auto transferID = UUID::random().lowercaseString();

    auto askCapabilities = [](std::shared_ptr<NerimClient> client) {
        return client->fileCapabilities();
    };
    const auto capabilities =
        co_await runFileRequest<NerimFileCapabilities>(workspace, askCapabilities);
    // Each of these is required, and the version must be exactly 1. The check comes before begin,
    // so an unsuitable server is left with no started transfer.
    if (capabilities.version != 1 || !capabilities.supportsResumableUploads ||
        !capabilities.supportsAtomicUploadCommit || !capabilities.supportsChunkSHA256) {
        throw remoteFileError(NerimRemoteFileError::Kind::unsupportedServer);
    }
    // At least 1, so that an announced maximum of 0 cannot make the chunks below empty.
    const std::uint32_t chunkLimit =
        std::max<std::uint32_t>(1, std::min(capabilities.maximumChunkSize, largestChunk));

    auto begin = [transferID, remotePath, size, digest, overwrite,
                  mode](std::shared_ptr<NerimClient> client) {
        return client->beginUpload(transferID, remotePath, size, digest, overwrite, mode);
    };
    auto status = co_await runFileRequest<NerimUploadStatus>(workspace, begin);
    report(status.committedOffset, size);

    // Starts where the server says it stands, which need not be 0. For an empty file the loop is
    // skipped and the commit follows directly.
    std::uint64_t offset = status.committedOffset;
    int stalled = 0;
    while (offset < size) {
        co_await checkCancellation();
        const auto count = std::min<std::uint64_t>(size - offset, chunkLimit);
        auto bytes =
            co_await readLocalFileRange(pool, localFile, offset, static_cast<std::int64_t>(count));
        // A short read means that the file no longer has the size the transfer was begun with, so
        // sending on could not produce the announced content.
        if (bytes.size() != count) {
            throw remoteFileError(NerimRemoteFileError::Kind::localFileChanged);
        }
        // Shared and const, so the write callable can be copied and called again without copying
        // up to 1 MiB of data.
        auto chunk = std::make_shared<const std::string>(std::move(bytes));
        // The digest is made again for every send, off the main thread.
        auto write =
            [&pool, transferID, offset,
             chunk](std::shared_ptr<NerimClient> client) -> asio::awaitable<NerimUploadStatus> {
            auto hash = [chunk] { return NerimFileDigest::sha256(*chunk); };
            auto sha = co_await pool.run(std::move(hash));
            co_return co_await client->writeFileChunk(transferID, offset, *chunk, std::move(sha));
        };
        bool begunAgain = false;
        status = co_await sendOrBeginAgain(workspace, write, begin, begunAgain);
        // Keeps the offset from moving backwards and from passing the end of the file; a value
        // beyond the size would end the loop as if everything had been sent.
        if (status.committedOffset < offset || status.committedOffset > size) {
            throw remoteFileError(NerimRemoteFileError::Kind::invalidTransferResponse);
        }
        // Counts answers in a row that leave the offset unchanged. Three such answers at offset 0
        // count 1, 2, 3 and the third one throws; any progress in between sets the count back to
        // 0.
        stalled = status.committedOffset == offset ? stalled + 1 : 0;
        if (stalled >= stalledChunkLimit) {
            throw remoteFileError(NerimRemoteFileError::Kind::invalidTransferResponse);
        }
        report(status.committedOffset, size);
        // The server may take part of a chunk: if 1,048,576 bytes are sent from offset 0 and
        // 524,288 are committed, the next read starts at 524,288.
        offset = status.committedOffset;
    }

    auto commit = [transferID](std::shared_ptr<NerimClient> client) {
        return client->commitUpload(transferID);
    };
    bool begunAgain = false;
    status = co_await sendOrBeginAgain(workspace, commit, begin, begunAgain);
    // Here the status answers the repeated begin, not the commit. If it already says "completed"
    // there is nothing left to commit; otherwise the commit is sent once more, this time without
    // the fallback, so another "not_found" reaches the caller.
    if (begunAgain) {
        if (status.state == "completed") {
            co_return;
        }
        status = co_await runFileRequest<NerimUploadStatus>(workspace, commit);
    }
    // A commit that was answered without an error still counts as a failure unless the state says
    // the transfer is completed.
    if (status.state != "completed") {
        throw remoteFileError(NerimRemoteFileError::Kind::invalidTransferResponse);
    }
}

} // namespace nerim
