#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include <core/client/nerim_remote_file_records.h>
#include <core/identity/uuid.h>

namespace nerim {

// The local copies of previewed remote files:
// <caches>/nerim-shell/RemotePreviews/<host id>/<SHA-256 hex of the path>/<name>, folders
// 0700 and files 0600. <caches> is $XDG_CACHE_HOME (absolute) or ~/.cache.

// The folder of one host's previews (what is removed with the host).
std::filesystem::path remotePreviewHostFolder(const std::filesystem::path& caches,
                                              const UUID& hostID);
// A file name for a display name: "/" and NUL become "_", an empty name, "." and ".." become
// "Preview", and a name too long for the download's side files beside it (over 228 bytes) is
// cut on a character boundary, keeping its extension.
std::string remotePreviewFileName(std::string_view displayName);
// The preview file of an entry, its folders made (0700); throws
// std::filesystem::filesystem_error when they cannot be. Touches the disk: blocking pool.
std::filesystem::path remotePreviewFile(const std::filesystem::path& caches, const UUID& hostID,
                                        const NerimRemoteFile& entry);

} // namespace nerim
