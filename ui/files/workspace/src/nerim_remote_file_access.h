#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include <ui/model/nerim_host_workspace.h>

namespace nerim {

// What an upload needs of the local file, read before the transfer starts.
struct NerimLocalFileAttributes {
    std::uint64_t size = 0;
    std::uint32_t mode = 0;
};

// The remote file operations of one kind of connection: one implementation speaks the Nerim
// protocol's file requests, the other SFTP. The workspace is given the makers of both
// (nerimRemoteFileAccessMakers), picks one for its host's protocol when it is made and holds
// it; its own file operations, which the views call, do what is common to both and hand the
// rest to it.
// Paths are the remote bytes, already joined by the caller. Every operation throws its failure
// (CancellationError when the connection it belongs to went away) but the two watches, which
// end by returning.
// Owning executor: the workspace's main executor. The workspace outlives it, and each of its
// operations is awaited by one of the workspace's, whose frame holds the workspace.
class NerimRemoteFileAccess {
public:
    using TransferProgress = NerimHostWorkspace::TransferProgress;

    virtual ~NerimRemoteFileAccess() = default;

    // One page of a listing; entries carry paths inside `path`.
    virtual asio::awaitable<NerimClient::FileListPage>
    listPage(std::string path, std::string cursor, std::uint32_t limit) = 0;
    // Links followed.
    virtual asio::awaitable<NerimRemoteFile> stat(std::string path) = 0;
    virtual asio::awaitable<void> createDirectory(std::string path) = 0;
    virtual asio::awaitable<void> remove(NerimRemoteFile entry) = 0;
    virtual asio::awaitable<void> rename(NerimRemoteFile entry, std::string destination) = 0;
    virtual asio::awaitable<void> upload(std::filesystem::path localFile,
                                         NerimLocalFileAttributes attributes,
                                         std::string remotePath, bool overwrite,
                                         TransferProgress progress) = 0;
    virtual asio::awaitable<void> download(NerimRemoteFile file, std::filesystem::path destination,
                                           bool replacing, TransferProgress progress) = 0;

    // What a connection may lack. None for a directory outside any repository too.
    virtual asio::awaitable<std::optional<NerimGitRepositoryStatus>> gitStatus(std::string path);
    // The snapshot a download reads, and the download of it: unsupportedServer without.
    virtual asio::awaitable<NerimDownloadDescriptor> beginDownload(std::string path);
    virtual asio::awaitable<void> downloadDescribed(NerimDownloadDescriptor descriptor,
                                                    std::filesystem::path destination,
                                                    bool replacing, TransferProgress progress);
    // As NerimHostWorkspace::watchRemoteProject and watchRemoteFiles (`paths` not empty);
    // without watches they return at once.
    virtual asio::awaitable<void> watchProject(std::string rootPath,
                                               NerimHostWorkspace::WatchStarted onStarted,
                                               NerimHostWorkspace::WatchMessage onMessage,
                                               NerimHostWorkspace::WatchChanges onChanges);
    virtual asio::awaitable<void> watchFiles(std::vector<std::string> paths);
};

} // namespace nerim
