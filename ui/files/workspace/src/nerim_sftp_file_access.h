#pragma once

#include <memory>

#include "nerim_remote_file_access.h"

namespace nerim {

class NerimSSHClient;

// The file operations over the SSH client's SFTP side: no resends (a failed SSH connection
// fails the workspace), no Git status, no watches, downloads without snapshots. Defined by
// operation beside the Nerim ones.
class NerimSFTPFileAccess final : public NerimRemoteFileAccess {
public:
    NerimSFTPFileAccess(NerimHostWorkspace& workspace, const NerimHostWorkspaceServices& services)
        : workspace_(workspace), services_(services) {}

    asio::awaitable<NerimClient::FileListPage> listPage(std::string path, std::string cursor,
                                                        std::uint32_t limit) override;
    asio::awaitable<NerimRemoteFile> stat(std::string path) override;
    // Replaces a file of the same name whatever `overwrite` says.
    asio::awaitable<void> upload(std::filesystem::path localFile,
                                 NerimLocalFileAttributes attributes, std::string remotePath,
                                 bool overwrite, TransferProgress progress) override;
    asio::awaitable<void> download(NerimRemoteFile file, std::filesystem::path destination,
                                   bool replacing, TransferProgress progress) override;
    asio::awaitable<void> createDirectory(std::string path) override;
    asio::awaitable<void> remove(NerimRemoteFile entry) override;
    asio::awaitable<void> rename(NerimRemoteFile entry, std::string destination) override;

private:
    // The SSH client's file side, after one connect wait when there is none.
    asio::awaitable<std::shared_ptr<NerimSSHClient>> acquireClient();

    NerimHostWorkspace& workspace_;
    const NerimHostWorkspaceServices& services_;
};

} // namespace nerim
