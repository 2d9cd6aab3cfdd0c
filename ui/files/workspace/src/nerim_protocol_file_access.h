#pragma once

#include <memory>

#include <ui/files/workspace/nerim_download_destinations.h>

#include "nerim_remote_file_access.h"

namespace nerim {

// The file operations over the Nerim protocol: every request goes through the workspace's
// recovering runner (file_requests.h), so a transport failure leads to a reconnect and a resend.
// Defined by operation: remote_listing.cpp, remote_changes.cpp, remote_upload.cpp,
// remote_download.cpp, remote_watch.cpp.
class NerimProtocolFileAccess final : public NerimRemoteFileAccess {
public:
    NerimProtocolFileAccess(NerimHostWorkspace& workspace,
                            const NerimHostWorkspaceServices& services)
        : workspace_(workspace), services_(services) {}

    // Listings, pages with the entries placed in the requested directory.
    asio::awaitable<NerimClient::FileListPage> listPage(std::string path, std::string cursor,
                                                        std::uint32_t limit) override;
    asio::awaitable<NerimRemoteFile> stat(std::string path) override;
    // None when the server answers "not_found".
    asio::awaitable<std::optional<NerimGitRepositoryStatus>> gitStatus(std::string path) override;

    // Tree changes: a change resent after a reconnect and refused counts as done when the tree
    // already shows it.
    asio::awaitable<void> createDirectory(std::string path) override;
    asio::awaitable<void> remove(NerimRemoteFile entry) override;
    asio::awaitable<void> rename(NerimRemoteFile entry, std::string destination) override;

    // Transfers in checked chunks: uploads resumable and committed at once, downloads of a
    // snapshot into a partial file that a later download of the same snapshot resumes.
    asio::awaitable<void> upload(std::filesystem::path localFile,
                                 NerimLocalFileAttributes attributes, std::string remotePath,
                                 bool overwrite, TransferProgress progress) override;
    asio::awaitable<NerimDownloadDescriptor> beginDownload(std::string path) override;
    asio::awaitable<void> downloadDescribed(NerimDownloadDescriptor descriptor,
                                            std::filesystem::path destination, bool replacing,
                                            TransferProgress progress) override;
    asio::awaitable<void> download(NerimRemoteFile file, std::filesystem::path destination,
                                   bool replacing, TransferProgress progress) override;

    // The watches, on servers that report file changes.
    asio::awaitable<void> watchProject(std::string rootPath,
                                       NerimHostWorkspace::WatchStarted onStarted,
                                       NerimHostWorkspace::WatchMessage onMessage,
                                       NerimHostWorkspace::WatchChanges onChanges) override;
    asio::awaitable<void> watchFiles(std::vector<std::string> paths) override;

private:
    std::string text(std::string_view key) const;

    NerimHostWorkspace& workspace_;
    const NerimHostWorkspaceServices& services_;
    // Two downloads to one destination would share the partial file.
    std::shared_ptr<NerimDownloadDestinations> destinations_ =
        std::make_shared<NerimDownloadDestinations>();
};

} // namespace nerim
