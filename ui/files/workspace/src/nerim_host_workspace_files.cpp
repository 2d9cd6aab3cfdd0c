// The workspace's remote file operations, the face the views call: what both kinds of
// connection share (whole listings, joined paths, the local file's attributes) is done here,
// the rest by the file access picked for the host's protocol when the workspace was made.
// GCC 12 misreads the coroutine frame's own operator delete as a mismatch (see
// ui/model/src/nerim_host_workspace_connect.cpp).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <cerrno>
#include <set>
#include <stdexcept>
#include <system_error>

#include <sys/stat.h>

#include <core/platform/cancellation.h>
#include <ui/files/model/nerim_remote_directory_cache_error.h>
#include <ui/files/model/remote_byte_paths.h>

#include "nerim_remote_file_access.h"

namespace nerim {

namespace {

// A whole listing ends after this many pages, so a server that never ends one cannot keep it
// going.
constexpr std::size_t listingPageLimit = 1'000;
// With the page limit above, a whole listing holds up to 1,000 × 500 = 500,000 entries if pages
// keep to this size.
constexpr std::uint32_t listingPageSize = 500;

// stat follows links, so both values describe the target. The mask drops the file type and keeps
// the permission, set-id and sticky bits: 0100644 becomes 0644.
NerimLocalFileAttributes readAttributes(const std::filesystem::path& file) {
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) {
        throw std::filesystem::filesystem_error("cannot read the file's attributes", file,
                                                std::error_code(errno, std::generic_category()));
    }
    return {static_cast<std::uint64_t>(info.st_size),
            static_cast<std::uint32_t>(info.st_mode & 07777)};
}

} // namespace

// The reference is good only while the workspace lives, so a caller must keep the workspace alive
// across the await that uses it.
NerimRemoteFileAccess& NerimHostWorkspace::fileAccess() {
    // A fault of the code that made the workspace, not of the host: fail the operation, do not
    // crash the application.
    if (!fileAccess_) {
        throw std::logic_error("the workspace was made without services.fileAccess");
    }
    return *fileAccess_;
}

asio::awaitable<NerimClient::FileListPage>
NerimHostWorkspace::listRemoteDirectoryPage(std::string path, std::string cursor,
                                            std::uint32_t limit) {
    // The coroutine frame holds the workspace, and with it the file access, until the operation
    // ends, even if the last outside owner lets go while it is suspended. The same holds wherever
    // self is taken below.
    auto self = shared_from_this();
    co_return co_await self->fileAccess().listPage(std::move(path), std::move(cursor), limit);
}

// Starts with an empty cursor and follows each page's nextCursor until one comes back empty. The
// caller gets the whole listing or an exception, never the pages gathered before a failure.
asio::awaitable<std::vector<NerimRemoteFile>>
NerimHostWorkspace::listRemoteDirectory(std::string path) {
    auto self = shared_from_this();
    std::vector<NerimRemoteFile> result;
    std::set<std::string> cursors;
    std::string cursor;
    for (std::size_t pages = 1;; ++pages) {
        // The path is copied, not moved, because each round needs it again.
        auto page = co_await self->listRemoteDirectoryPage(path, cursor, listingPageSize);
        result.insert(result.end(), std::make_move_iterator(page.entries.begin()),
                      std::make_move_iterator(page.entries.end()));
        if (page.nextCursor.empty()) {
            co_return result;
        }
        // Compared with all earlier cursors, not just the last, so longer cycles are caught too:
        // if the pages answer a, b, a, the third one throws.
        if (!cursors.insert(page.nextCursor).second) {
            throw NerimRemoteDirectoryCacheError(
                NerimRemoteDirectoryCacheError::Kind::repeatedCursor);
        }
        // Reached only when the page names a successor, so a listing that ends exactly on page
        // 1,000 has already been returned above.
        if (pages >= listingPageLimit) {
            throw NerimRemoteDirectoryCacheError(NerimRemoteDirectoryCacheError::Kind::capacity);
        }
        cursor = std::move(page.nextCursor);
    }
}

asio::awaitable<NerimRemoteFile> NerimHostWorkspace::statRemoteFile(std::string path) {
    auto self = shared_from_this();
    co_return co_await self->fileAccess().stat(std::move(path));
}

asio::awaitable<std::optional<NerimGitRepositoryStatus>>
NerimHostWorkspace::remoteGitStatus(std::string path) {
    auto self = shared_from_this();
    co_return co_await self->fileAccess().gitStatus(std::move(path));
}

asio::awaitable<void> NerimHostWorkspace::createRemoteDirectory(std::string directory,
                                                                std::string name) {
    auto self = shared_from_this();
    co_await self->fileAccess().createDirectory(appendingRemotePathComponent(directory, name));
}

asio::awaitable<void> NerimHostWorkspace::removeRemoteItem(NerimRemoteFile entry) {
    auto self = shared_from_this();
    co_await self->fileAccess().remove(std::move(entry));
}

asio::awaitable<void> NerimHostWorkspace::renameRemoteItem(NerimRemoteFile entry,
                                                           std::string directory,
                                                           std::string newName) {
    auto self = shared_from_this();
    // The access gets a whole path rather than a bare name, so a directory other than the entry's
    // own asks for a move as well.
    auto destination = appendingRemotePathComponent(directory, newName);
    co_await self->fileAccess().rename(std::move(entry), std::move(destination));
}

// The local attributes are read before the file access is asked for anything, so a local file that
// is missing or cannot be examined fails the upload without a remote request.
asio::awaitable<void> NerimHostWorkspace::uploadFile(std::filesystem::path localFile,
                                                     std::string directory, bool overwrite,
                                                     TransferProgress progress) {
    auto self = shared_from_this();
    // Captures its own copy of the path, since the lambda runs on another thread and localFile is
    // needed again afterwards.
    auto readLocal = [localFile] { return readAttributes(localFile); };
    // stat may wait on the disk, so it runs on the blocking pool while this coroutine is suspended
    // and its executor stays free for other work.
    const auto attributes = co_await self->services_.blockingPool->run(std::move(readLocal));
    // Has to be built before localFile is moved into the upload call. Only the last component is
    // used: "/tmp/a.txt" contributes "a.txt".
    auto remotePath = appendingRemotePathComponent(directory, localFile.filename().string());
    co_await self->fileAccess().upload(std::move(localFile), attributes, std::move(remotePath),
                                       overwrite, std::move(progress));
}

// The descriptor obtained here is what downloadDescribedFile takes. A file access that keeps the
// base class's defaults refuses both calls with unsupportedServer.
asio::awaitable<NerimDownloadDescriptor> NerimHostWorkspace::beginRemoteDownload(std::string path) {
    auto self = shared_from_this();
    co_return co_await self->fileAccess().beginDownload(std::move(path));
}

asio::awaitable<void> NerimHostWorkspace::downloadDescribedFile(NerimDownloadDescriptor descriptor,
                                                                std::filesystem::path destination,
                                                                bool replacing,
                                                                TransferProgress progress) {
    auto self = shared_from_this();
    co_await self->fileAccess().downloadDescribed(std::move(descriptor), std::move(destination),
                                                  replacing, std::move(progress));
}

asio::awaitable<void> NerimHostWorkspace::downloadRemoteFile(NerimRemoteFile file,
                                                             std::filesystem::path destination,
                                                             bool replacing) {
    // No self is needed here: the awaited coroutine starts at once and holds the workspace in its
    // own frame, and nothing touches this object after it. The empty last argument means no
    // progress callback.
    co_await downloadRemoteFileReportingProgress(std::move(file), std::move(destination), replacing,
                                                 {});
}

asio::awaitable<void>
NerimHostWorkspace::downloadRemoteFileReportingProgress(NerimRemoteFile file,
                                                        std::filesystem::path destination,
                                                        bool replacing, TransferProgress progress) {
    auto self = shared_from_this();
    co_await self->fileAccess().download(std::move(file), std::move(destination), replacing,
                                         std::move(progress));
}

asio::awaitable<void> NerimHostWorkspace::watchRemoteProject(std::string rootPath,
                                                             WatchStarted onStarted,
                                                             WatchMessage onMessage,
                                                             WatchChanges onChanges) {
    auto self = shared_from_this();
    // The callbacks are handed over for good. An access without watches returns at once and calls
    // none of them, so a caller must not count on onStarted.
    co_await self->fileAccess().watchProject(std::move(rootPath), std::move(onStarted),
                                             std::move(onMessage), std::move(onChanges));
}

asio::awaitable<void> NerimHostWorkspace::watchRemoteFiles(std::vector<std::string> paths) {
    auto self = shared_from_this();
    // watchFiles requires a list that is not empty, so an empty one ends here, without needing a
    // file access at all.
    if (paths.empty()) {
        co_return;
    }
    co_await self->fileAccess().watchFiles(std::move(paths));
}

// Takes no self, so the caller must keep the workspace alive during the await. The answer
// describes the moment it is given and has to be asked for again after a later suspension.
asio::awaitable<bool>
NerimHostWorkspace::watchIsCurrent(NerimConnectionGeneration generation) const {
    const bool cancelled = co_await isTaskCancelled();
    // Cancellation wins: once the task is cancelled, the generation is not examined.
    const bool current = !cancelled && !fileConnectionGone(generation);
    co_return current;
}

asio::awaitable<bool>
NerimHostWorkspace::watchHolds(NerimConnectionGeneration generation,
                               const std::shared_ptr<NerimClient>& client) const {
    const bool current = co_await watchIsCurrent(generation);
    // Looked at after the await, so it sees the connection as it is on resumption. A generation
    // that is still current is not enough; the connection must also carry this very client.
    const bool holds = current && connection_.carries(client);
    co_return holds;
}

} // namespace nerim
