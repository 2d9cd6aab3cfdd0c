/*
 * Runs each remote file operation as a lambda inside withSFTPSession, which supplies the session
 * on the client's connection. Simple operations send one request built from a path payload and
 * check its reply; listing opens a handle, keeps several READDIRs going on it and closes it;
 * transfers hand the session and the blocking pool to the transfer helpers. Apart from upload(),
 * the methods are not coroutines but return the awaitable, so their lambdas must capture the
 * arguments by value.
 */
#include <map>

#include <core/platform/cancellation.h>
#include <core/ssh/nerim_ssh_client.h>
#include <core/ssh/sftp/nerim_sftp_error.h>
#include <core/ssh/sftp/sftp_replies.h>
#include <core/ssh/sftp/sftp_wire.h>

#include "sftp_frame.h"
#include "sftp_transfers.h"

namespace nerim {
namespace {

std::string pathPayload(const std::string& path) {
    std::string payload;
    appendSFTPString(payload, path);
    return payload;
}

// READDIRs kept in flight on one handle: the server reads the next batch while the last one
// travels, where one at a time would wait a round trip per batch.
constexpr std::size_t readDirectoryDepth = 4;

// The entries of an open directory handle, batches in the order they were asked for. After
// the end of the directory, or once more than `entryLimit` entries have come, the requests
// still out are drained; a status among them is no failure, as a server may answer a READDIR
// past the end either way.
asio::awaitable<std::vector<NerimRemoteFile>>
readDirectory(detail::SFTPSession& session, const std::string& handle, std::size_t entryLimit) {
    // A handle is encoded like a path, as a length-prefixed string, and the same payload serves
    // every READDIR.
    const auto payload = pathPayload(handle);
    std::vector<std::vector<NerimRemoteFile>> batches;
    std::map<std::uint32_t, std::size_t> outstanding; // request id -> batch index
    bool ended = false;
    std::size_t received = 0;
    for (;;) {
        co_await checkCancellation();
        // Tops the requests up to four as replies come in. Once ended is set nothing more is sent,
        // and the outer loop runs on until outstanding is empty.
        while (!ended && outstanding.size() < readDirectoryDepth) {
            // The index is taken before the slot is added: the third request maps to slot 2, and
            // its reply lands there even if it overtakes the second.
            outstanding.emplace(session.sendRequest(sftp_message::readdir, payload),
                                batches.size());
            batches.emplace_back();
        }
        if (outstanding.empty()) {
            break;
        }
        const auto packet = co_await session.nextPacket();
        const auto header = parseSFTPReplyHeader(packet);
        const auto request = outstanding.find(header.id);
        // An id that is not outstanding, including one already answered, cannot be matched to a
        // batch.
        if (request == outstanding.end()) {
            throw NerimSFTPError::invalidResponse();
        }
        const auto batch = request->second;
        outstanding.erase(request);
        if (header.type == sftp_message::name) {
            batches[batch] = parseSFTPNames(header.body);
            received += batches[batch].size();
            // With a limit of 1000 and batches of 400, the third reply brings received to 1200 and
            // stops further requests. Batches still in flight are kept, so the result may exceed
            // the limit.
            ended = ended || received > entryLimit;
        } else if (header.type == sftp_message::status) {
            auto status = parseSFTPStatus(header.body);
            // Until the end is known, only the end-of-file status is accepted; afterwards a status
            // with another code just uses up its request.
            if (status.code != sftp_status::endOfFile && !ended) {
                throw NerimSFTPError::server(status.code, std::move(status.message));
            }
            ended = true;
        } else {
            throw NerimSFTPError::invalidResponse();
        }
    }
    // Counted first so that entries allocates once. Joining by slot restores the request order,
    // whatever order the replies took.
    std::size_t count = 0;
    for (const auto& batch : batches) {
        count += batch.size();
    }
    std::vector<NerimRemoteFile> entries;
    entries.reserve(count);
    for (auto& batch : batches) {
        entries.insert(entries.end(), std::make_move_iterator(batch.begin()),
                       std::make_move_iterator(batch.end()));
    }
    co_return entries;
}

} // namespace

asio::awaitable<std::vector<NerimRemoteFile>>
NerimSSHClient::listDirectory(std::string path, std::size_t entryLimit) {
    auto body = [path, entryLimit](
                    detail::SFTPSession& session) -> asio::awaitable<std::vector<NerimRemoteFile>> {
        const auto handle =
            co_await session.handleRequest(sftp_message::opendir, pathPayload(path));
        std::vector<NerimRemoteFile> entries;
        // Held back so that the handle is closed after a failure as well as after success; the
        // error goes on to the caller afterwards.
        std::exception_ptr failure;
        try {
            entries = co_await readDirectory(session, handle, entryLimit);
        } catch (...) {
            failure = std::current_exception();
        }
        session.closeHandleUnanswered(handle);
        if (failure) {
            std::rethrow_exception(failure);
        }
        co_return entries;
    };
    return detail::withSFTPSession<std::vector<NerimRemoteFile>>(connection_, coreExecutor_,
                                                                 std::move(body));
}

asio::awaitable<NerimRemoteFile> NerimSSHClient::stat(std::string path) {
    auto body = [path](detail::SFTPSession& session) -> asio::awaitable<NerimRemoteFile> {
        const auto reply = co_await session.request(sftp_message::stat, pathPayload(path));
        if (reply.type != sftp_message::attrs) {
            throw NerimSFTPError::invalidResponse();
        }
        SFTPReader reader(reply.body);
        const auto attributes = parseSFTPAttributes(reader);
        // The caller's path is kept whole here, whereas an entry of a listing has only its file
        // name as the path.
        co_return NerimRemoteFile{path,
                                  detail::lastPathComponent(path),
                                  attributes.kind,
                                  attributes.size,
                                  attributes.mode,
                                  attributes.modifiedAt};
    };
    return detail::withSFTPSession<NerimRemoteFile>(connection_, coreExecutor_, std::move(body));
}

asio::awaitable<void> NerimSSHClient::makeDirectory(std::string path) {
    auto body = [path](detail::SFTPSession& session) -> asio::awaitable<void> {
        auto payload = pathPayload(path);
        // MKDIR carries an attribute block behind the path; an empty one names no permissions for
        // the new directory.
        appendSFTPEmptyAttributes(payload);
        co_await session.statusRequest(sftp_message::mkdir, std::move(payload));
    };
    return detail::withSFTPSession<void>(connection_, coreExecutor_, std::move(body));
}

asio::awaitable<void> NerimSSHClient::remove(std::string path, NerimSFTPRemovedItem item) {
    // The caller states what the item is and nothing here looks it up, so a wrong choice is left
    // for the server to answer.
    const auto type =
        item == NerimSFTPRemovedItem::directory ? sftp_message::rmdir : sftp_message::remove;
    auto body = [path, type](detail::SFTPSession& session) -> asio::awaitable<void> {
        co_await session.statusRequest(type, pathPayload(path));
    };
    return detail::withSFTPSession<void>(connection_, coreExecutor_, std::move(body));
}

asio::awaitable<void> NerimSSHClient::rename(std::string oldPath, std::string newPath) {
    auto body = [oldPath, newPath](detail::SFTPSession& session) -> asio::awaitable<void> {
        // The old path goes first and the new one behind it, the order in which RENAME carries
        // them.
        auto payload = pathPayload(oldPath);
        appendSFTPString(payload, newPath);
        co_await session.statusRequest(sftp_message::rename, std::move(payload));
    };
    return detail::withSFTPSession<void>(connection_, coreExecutor_, std::move(body));
}

asio::awaitable<void> NerimSSHClient::upload(BlockingPool& pool, std::filesystem::path localFile,
                                             std::string remotePath, NerimSFTPUploadMode mode,
                                             NerimSFTPProgress progress) {
    // The local file first: one that cannot be read fails before a channel is opened.
    auto open = [localFile] {
        return std::make_shared<detail::SFTPLocalFile>(
            detail::SFTPLocalFile::openForReading(localFile));
    };
    // Opening and measuring may block, so both run on the pool. The shared pointer keeps the file
    // object alive across these steps and in the transfer's lambda.
    auto file = co_await pool.run(std::move(open));
    auto measure = [file] { return file->size(); };
    const auto total = co_await pool.run(std::move(measure));
    // Only a pointer is captured, so the pool has to outlive the whole transfer.
    auto* blocking = &pool;
    auto body = [blocking, file, total, remotePath, mode,
                 progress](detail::SFTPSession& session) -> asio::awaitable<void> {
        return detail::uploadSFTPFile(session, *blocking, file, total, remotePath, mode, progress);
    };
    co_await detail::withSFTPSession<void>(connection_, coreExecutor_, std::move(body));
}

asio::awaitable<void> NerimSSHClient::download(BlockingPool& pool, std::string remotePath,
                                               std::uint64_t expectedSize,
                                               std::filesystem::path localFile,
                                               NerimSFTPProgress progress) {
    // This method returns before the transfer runs, so the pool must stay alive until the returned
    // awaitable has completed.
    auto* blocking = &pool;
    auto body = [blocking, remotePath, expectedSize, localFile,
                 progress](detail::SFTPSession& session) -> asio::awaitable<void> {
        return detail::downloadSFTPFile(session, *blocking, remotePath, expectedSize, localFile,
                                        progress);
    };
    return detail::withSFTPSession<void>(connection_, coreExecutor_, std::move(body));
}

} // namespace nerim
