#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include <asio/awaitable.hpp>

#include <core/platform/blocking_pool.h>
#include <core/ssh/nerim_ssh_client.h>

#include "sftp_local_file.h"
#include "sftp_session.h"

namespace nerim::detail {

// The bodies of the two transfers, run inside the SFTP frame on the session's strand.
asio::awaitable<void> downloadSFTPFile(SFTPSession& session, BlockingPool& pool,
                                       std::string remotePath, std::uint64_t expectedSize,
                                       std::filesystem::path localFile, NerimSFTPProgress progress);
asio::awaitable<void> uploadSFTPFile(SFTPSession& session, BlockingPool& pool,
                                     std::shared_ptr<SFTPLocalFile> localFile, std::uint64_t total,
                                     std::string remotePath, NerimSFTPUploadMode mode,
                                     NerimSFTPProgress progress);

// The hidden sibling an upload writes first: ".<name>.nerim-upload-<suffix>" in the
// destination's directory, the name cut (on a UTF-8 boundary) so that it fits 255 bytes.
std::string temporaryUploadPath(const std::string& remotePath, const std::string& suffix);

// The bytes of a path after its last "/"; the whole path without one.
std::string lastPathComponent(const std::string& path);

} // namespace nerim::detail
