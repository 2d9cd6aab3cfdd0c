/*
 * Answers listing, stat and Git status requests over the Nerim protocol and, except for Git
 * status, over SFTP. A protocol listing is paged with a cursor handed to the server, while SFTP
 * delivers the whole directory, sorted, as the first page. Both build each entry's path anew from
 * the directory asked for.
 */
#include <core/ssh/nerim_ssh_client.h>
#include <ui/files/model/nerim_remote_directory_cache_error.h>
#include <ui/files/model/remote_byte_paths.h>
#include <ui/files/workspace/remote_file_display_order.h>

#include "file_requests.h"
#include "nerim_protocol_file_access.h"
#include "nerim_sftp_file_access.h"

namespace nerim {

namespace {

// An SFTP listing comes whole: it ends at what all browsers of a host may hold together
// (NerimRemoteDirectoryBudget::entryLimit), so a server that never ends one cannot fill memory.
constexpr std::size_t sftpListingEntryLimit = 20'000;

// The entries with paths of the requested directory, whatever path the server reported.
std::vector<NerimRemoteFile> placedIn(const std::string& directory,
                                      std::vector<NerimRemoteFile> entries) {
    for (auto& entry : entries) {
        // Uses the raw name bytes rather than the replaced form for display, so the path still
        // names the same file when the name is not valid UTF-8.
        entry.path = appendingRemotePathComponent(directory, entry.nameBytes);
    }
    return entries;
}

} // namespace

asio::awaitable<NerimClient::FileListPage>
NerimProtocolFileAccess::listPage(std::string path, std::string cursor, std::uint32_t limit) {
    auto send = [path, cursor, limit](std::shared_ptr<NerimClient> client) {
        return client->listFiles(path, cursor, limit);
    };
    auto page = co_await runFileRequest<NerimClient::FileListPage>(workspace_, send);
    // Only the paths are rewritten; the order of the entries and the rest of the page stay as the
    // server sent them.
    page.entries = placedIn(path, std::move(page.entries));
    co_return page;
}

asio::awaitable<NerimClient::FileListPage>
NerimSFTPFileAccess::listPage(std::string path, std::string cursor, std::uint32_t) {
    // The first page already held everything, so a request to continue gets an empty page without
    // contacting the server.
    if (!cursor.empty()) {
        co_return NerimClient::FileListPage{};
    }
    auto files = co_await acquireClient();
    auto entries = co_await files->listDirectory(path, sftpListingEntryLimit);
    // Exactly 20,000 entries pass. More than that fails the listing, rather than showing a cut
    // list as if it were the whole folder.
    if (entries.size() > sftpListingEntryLimit) {
        throw NerimRemoteDirectoryCacheError(NerimRemoteDirectoryCacheError::Kind::capacity);
    }
    const auto locale = services_.localization ? remoteFileDisplayLocale(*services_.localization)
                                               : std::string("en_US");
    // A large folder takes a noticeable time to place and sort: off the main thread.
    auto sort = [path, entries = std::move(entries), locale]() mutable {
        return sortedForDisplay(placedIn(path, std::move(entries)), locale);
    };
    auto sorted = co_await services_.blockingPool->run(std::move(sort));
    // Only the entries are filled in; the page's other fields keep their defaults.
    NerimClient::FileListPage page;
    page.entries = std::move(sorted);
    co_return page;
}

asio::awaitable<NerimRemoteFile> NerimProtocolFileAccess::stat(std::string path) {
    auto send = [path](std::shared_ptr<NerimClient> client) {
        return client->statFile(path, true);
    };
    co_return co_await runFileRequest<NerimRemoteFile>(workspace_, send);
}

asio::awaitable<NerimRemoteFile> NerimSFTPFileAccess::stat(std::string path) {
    auto files = co_await acquireClient();
    co_return co_await files->stat(path);
}

asio::awaitable<std::optional<NerimGitRepositoryStatus>>
NerimProtocolFileAccess::gitStatus(std::string path) {
    auto send = [path](std::shared_ptr<NerimClient> client) { return client->gitStatus(path); };
    std::exception_ptr failure;
    try {
        co_return co_await runFileRequest<NerimGitRepositoryStatus>(workspace_, send);
    } catch (...) {
        failure = std::current_exception();
    }
    // Only the server's "not_found" becomes an empty result. Every other failure, cancellation
    // included, is passed on, so a caller can tell a missing repository status from a request that
    // failed.
    if (isServerError(failure, "not_found")) {
        co_return std::nullopt;
    }
    std::rethrow_exception(failure);
}

} // namespace nerim
