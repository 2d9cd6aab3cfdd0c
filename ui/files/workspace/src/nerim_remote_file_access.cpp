// The makers of the two file accesses, what a connection lacks by default, and the SFTP side's
// wait for its client.
#include "nerim_remote_file_access.h"

#include <core/hosts/nerim_remote_file_error.h>
#include <core/ssh/nerim_ssh_client.h>
#include <ui/files/workspace/nerim_remote_file_access_makers.h>

#include "nerim_protocol_file_access.h"
#include "nerim_sftp_file_access.h"

namespace nerim {

namespace {

// Shared pointers only because the workspace's header knows the type by name alone.
template <class Access>
std::shared_ptr<NerimRemoteFileAccess> makeAccess(NerimHostWorkspace& workspace,
                                                  const NerimHostWorkspaceServices& services) {
    return std::make_shared<Access>(workspace, services);
}

} // namespace

NerimRemoteFileAccessMakers nerimRemoteFileAccessMakers() {
    // Filled by position, the Nerim protocol first and SFTP second. Both makers have the same
    // signature, so swapping them would still compile.
    return {makeAccess<NerimProtocolFileAccess>, makeAccess<NerimSFTPFileAccess>};
}

asio::awaitable<std::shared_ptr<NerimSSHClient>> NerimSFTPFileAccess::acquireClient() {
    auto& workspace = workspace_;
    // Waits for a connection once at most; if that brings no client, the operation fails as
    // disconnected instead of trying again.
    if (!workspace.sshClient()) {
        co_await workspace.ensureConnected();
    }
    // The client is asked for again because the await above may have changed it. The caller keeps
    // the returned pointer for the length of its operation.
    auto files = workspace.sshClient() ? workspace.sshClient()->files() : nullptr;
    if (!files) {
        throw NerimRemoteFileError(NerimRemoteFileError::Kind::disconnected);
    }
    co_return files;
}

asio::awaitable<std::optional<NerimGitRepositoryStatus>>
NerimRemoteFileAccess::gitStatus(std::string) {
    co_return std::nullopt;
}

asio::awaitable<NerimDownloadDescriptor> NerimRemoteFileAccess::beginDownload(std::string) {
    // Without a co_ keyword this is a plain function, so it throws at the call and not at the
    // await. NerimHostWorkspace calls it inside a coroutine, where its own caller still receives
    // the exception on awaiting.
    throw NerimRemoteFileError(NerimRemoteFileError::Kind::unsupportedServer);
}

asio::awaitable<void> NerimRemoteFileAccess::downloadDescribed(NerimDownloadDescriptor,
                                                               std::filesystem::path, bool,
                                                               TransferProgress) {
    throw NerimRemoteFileError(NerimRemoteFileError::Kind::unsupportedServer);
}

asio::awaitable<void> NerimRemoteFileAccess::watchProject(std::string,
                                                          NerimHostWorkspace::WatchStarted,
                                                          NerimHostWorkspace::WatchMessage,
                                                          NerimHostWorkspace::WatchChanges) {
    // The co_return makes this a coroutine that ends as soon as it is awaited, with no callback
    // called.
    co_return;
}

asio::awaitable<void> NerimRemoteFileAccess::watchFiles(std::vector<std::string>) {
    co_return;
}

} // namespace nerim
