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

} // namespace

asio::awaitable<std::vector<NerimRemoteFile>> NerimSSHClient::listDirectory(std::string path) {
    auto body =
        [path](detail::SFTPSession& session) -> asio::awaitable<std::vector<NerimRemoteFile>> {
        const auto handle =
            co_await session.handleRequest(sftp_message::opendir, pathPayload(path));
        std::vector<NerimRemoteFile> entries;
        std::exception_ptr failure;
        try {
            for (;;) {
                co_await checkCancellation();
                const auto reply =
                    co_await session.request(sftp_message::readdir, pathPayload(handle));
                if (reply.type != sftp_message::name) {
                    throw NerimSFTPError::invalidResponse();
                }
                auto names = parseSFTPNames(reply.body);
                entries.insert(entries.end(), std::make_move_iterator(names.begin()),
                               std::make_move_iterator(names.end()));
            }
        } catch (const NerimSFTPError& error) {
            if (error.kind() != NerimSFTPError::Kind::server ||
                error.code() != sftp_status::endOfFile) {
                failure = std::current_exception();
            }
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
        appendSFTPEmptyAttributes(payload);
        co_await session.statusRequest(sftp_message::mkdir, std::move(payload));
    };
    return detail::withSFTPSession<void>(connection_, coreExecutor_, std::move(body));
}

asio::awaitable<void> NerimSSHClient::remove(std::string path, NerimSFTPRemovedItem item) {
    const auto type =
        item == NerimSFTPRemovedItem::directory ? sftp_message::rmdir : sftp_message::remove;
    auto body = [path, type](detail::SFTPSession& session) -> asio::awaitable<void> {
        co_await session.statusRequest(type, pathPayload(path));
    };
    return detail::withSFTPSession<void>(connection_, coreExecutor_, std::move(body));
}

asio::awaitable<void> NerimSSHClient::rename(std::string oldPath, std::string newPath) {
    auto body = [oldPath, newPath](detail::SFTPSession& session) -> asio::awaitable<void> {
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
    auto file = co_await pool.run(std::move(open));
    auto measure = [file] { return file->size(); };
    const auto total = co_await pool.run(std::move(measure));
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
    auto* blocking = &pool;
    auto body = [blocking, remotePath, expectedSize, localFile,
                 progress](detail::SFTPSession& session) -> asio::awaitable<void> {
        return detail::downloadSFTPFile(session, *blocking, remotePath, expectedSize, localFile,
                                        progress);
    };
    return detail::withSFTPSession<void>(connection_, coreExecutor_, std::move(body));
}

} // namespace nerim
