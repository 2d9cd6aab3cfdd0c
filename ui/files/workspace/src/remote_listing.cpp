#include <set>

#include <core/ssh/nerim_ssh_client.h>
#include <ui/files/model/nerim_remote_directory_cache_error.h>
#include <ui/files/model/remote_byte_paths.h>
#include <ui/files/workspace/remote_file_display_order.h>

#include "file_requests.h"

namespace nerim {

namespace {

// A whole listing ends after this many pages, so a server that never ends one cannot keep it
// going.
constexpr std::size_t listingPageLimit = 1'000;
constexpr std::uint32_t listingPageSize = 500;
// An SFTP listing comes whole: it ends at what all browsers of a host may hold together
// (NerimRemoteDirectoryBudget::entryLimit), so a server that never ends one cannot fill memory.
constexpr std::size_t sftpListingEntryLimit = 20'000;

// The entries with paths of the requested directory, whatever path the server reported.
std::vector<NerimRemoteFile> placedIn(const std::string& directory,
                                      std::vector<NerimRemoteFile> entries) {
    for (auto& entry : entries) {
        entry.path = appendingRemotePathComponent(directory, entry.nameBytes);
    }
    return entries;
}

} // namespace

asio::awaitable<NerimClient::FileListPage>
NerimHostWorkspace::listRemoteDirectoryPage(std::string path, std::string cursor,
                                            std::uint32_t limit) {
    auto self = shared_from_this();
    if (!self->isSSH()) {
        auto send = [path, cursor, limit](std::shared_ptr<NerimClient> client) {
            return client->listFiles(path, cursor, limit);
        };
        auto page = co_await runFileRequest<NerimClient::FileListPage>(*self, send);
        page.entries = placedIn(path, std::move(page.entries));
        co_return page;
    }
    if (!cursor.empty()) {
        co_return NerimClient::FileListPage{};
    }
    auto files = co_await self->acquireSFTPClient();
    auto entries = co_await files->listDirectory(path, sftpListingEntryLimit);
    if (entries.size() > sftpListingEntryLimit) {
        throw NerimRemoteDirectoryCacheError(NerimRemoteDirectoryCacheError::Kind::capacity);
    }
    const auto locale = self->services_.localization
                            ? remoteFileDisplayLocale(*self->services_.localization)
                            : std::string("en_US");
    // A large folder takes a noticeable time to place and sort: off the main thread.
    auto sort = [path, entries = std::move(entries), locale]() mutable {
        return sortedForDisplay(placedIn(path, std::move(entries)), locale);
    };
    auto sorted = co_await self->blockingPool().run(std::move(sort));
    NerimClient::FileListPage page;
    page.entries = std::move(sorted);
    co_return page;
}

asio::awaitable<std::vector<NerimRemoteFile>>
NerimHostWorkspace::listRemoteDirectory(std::string path) {
    auto self = shared_from_this();
    std::vector<NerimRemoteFile> result;
    std::set<std::string> cursors;
    std::string cursor;
    for (std::size_t pages = 1;; ++pages) {
        auto page = co_await self->listRemoteDirectoryPage(path, cursor, listingPageSize);
        result.insert(result.end(), std::make_move_iterator(page.entries.begin()),
                      std::make_move_iterator(page.entries.end()));
        if (page.nextCursor.empty()) {
            co_return result;
        }
        if (!cursors.insert(page.nextCursor).second) {
            throw NerimRemoteDirectoryCacheError(
                NerimRemoteDirectoryCacheError::Kind::repeatedCursor);
        }
        if (pages >= listingPageLimit) {
            throw NerimRemoteDirectoryCacheError(NerimRemoteDirectoryCacheError::Kind::capacity);
        }
        cursor = std::move(page.nextCursor);
    }
}

asio::awaitable<NerimRemoteFile> NerimHostWorkspace::statRemoteFile(std::string path) {
    auto self = shared_from_this();
    if (!self->isSSH()) {
        auto send = [path](std::shared_ptr<NerimClient> client) {
            return client->statFile(path, true);
        };
        co_return co_await runFileRequest<NerimRemoteFile>(*self, send);
    }
    auto files = co_await self->acquireSFTPClient();
    co_return co_await files->stat(path);
}

asio::awaitable<std::optional<NerimGitRepositoryStatus>>
NerimHostWorkspace::remoteGitStatus(std::string path) {
    auto self = shared_from_this();
    if (self->isSSH()) {
        co_return std::nullopt;
    }
    auto send = [path](std::shared_ptr<NerimClient> client) { return client->gitStatus(path); };
    std::exception_ptr failure;
    try {
        co_return co_await runFileRequest<NerimGitRepositoryStatus>(*self, send);
    } catch (...) {
        failure = std::current_exception();
    }
    if (isServerError(failure, "not_found")) {
        co_return std::nullopt;
    }
    std::rethrow_exception(failure);
}

} // namespace nerim
