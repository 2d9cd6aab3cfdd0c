#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <core/identity/uuid.h>
#include <ui/files/text/nerim_remote_text_document.h>

namespace nerim {

// The disk side of the remote text cache: per host, one content file and one metadata file
// per remote path, named by the SHA-256 of the path's bytes (so no path from a server can
// name a file outside the folder). Folders are made 0700, files 0600, every file is written
// through a hidden side file and renamed into place. Every function blocks on the disk: run
// them on the blocking pool. Any thread; no state of their own.

inline constexpr std::uint64_t remoteTextLargestFile = 5'242'880;
inline constexpr std::uint64_t remoteTextDiskBudget = 268'435'456;

struct NerimRemoteTextDiskMetadata {
    std::string version;
    std::string encodingName;
    std::optional<std::string> scope;
    friend bool operator==(const NerimRemoteTextDiskMetadata&,
                           const NerimRemoteTextDiskMetadata&) = default;
};

// The metadata as compact JSON ("version" and "scope" in padded base64), and back: anything
// that is not an object with string "version" and "encodingName", a string or null "scope"
// and valid base64 gives none. Unknown keys are ignored. Pure.
std::string encodeRemoteTextDiskMetadata(const NerimRemoteTextDiskMetadata& metadata);
std::optional<NerimRemoteTextDiskMetadata> decodeRemoteTextDiskMetadata(std::string_view json);

// Where the folders lie; the application takes them from the environment, tests give their
// own.
struct NerimRemoteTextFolders {
    std::filesystem::path caches;  // the program's caches folder ("…/nerim-shell")
    std::filesystem::path runtime; // a private folder for downloads

    // $XDG_CACHE_HOME/nerim-shell (else ~/.cache/nerim-shell), and
    // $XDG_RUNTIME_DIR/nerim-shell/remote-text (else the system's temporary folder, with the
    // user id in the name). Nothing is created.
    static NerimRemoteTextFolders fromEnvironment();
};

// <caches>/RemoteTextV2/<host id in lower case>, created (0700) on every call; throws
// std::filesystem::filesystem_error.
std::filesystem::path remoteTextCacheDirectory(const NerimRemoteTextFolders& folders,
                                               const UUID& hostID);
// The runtime folder, created 0700.
std::filesystem::path remoteTextDownloadFolder(const NerimRemoteTextFolders& folders);

struct NerimRemoteTextCacheFiles {
    std::filesystem::path content;
    std::filesystem::path metadata;
};
// 64 lower-case hexadecimal digits of the SHA-256 of the path's bytes.
std::string remoteTextCacheBaseName(std::string_view remotePath);
NerimRemoteTextCacheFiles remoteTextCacheFiles(const NerimRemoteTextFolders& folders,
                                               const UUID& hostID, std::string_view remotePath);

// The copy of a path when its metadata reads, carries `scope` (which must be present) and,
// when one is expected, that version; its content file is at most 5 MiB. Decoding errors are
// thrown (NerimRemoteTextCacheError); a read copy gets the current time as its stamp.
std::optional<NerimRemoteTextDocument>
readRemoteTextDiskCopy(const NerimRemoteTextFolders& folders, const UUID& hostID,
                       std::string_view remotePath, const std::optional<std::string>& scope,
                       const std::optional<std::string>& expectedVersion);
// Writes `bytes` as the content file, atomically.
void writeRemoteTextContent(const NerimRemoteTextFolders& folders, const UUID& hostID,
                            std::string_view remotePath, std::string_view bytes);
// Writes the metadata of a document whose content file was just written, atomically; without
// a scope the "scope" key is left out.
void writeRemoteTextDiskMetadata(const NerimRemoteTextFolders& folders, const UUID& hostID,
                                 std::string_view remotePath,
                                 const NerimRemoteTextDocument& document,
                                 const std::optional<std::string>& scope);
// The bytes of a finished download, at most 5 MiB: a file that grew past the limit after the
// server told its size throws NerimRemoteTextCacheError(tooLarge) with the size found.
std::string readRemoteTextDownload(const std::filesystem::path& file);
// Removes a download destination and its two partial-download companions; never fails.
void removeRemoteTextDownload(const std::filesystem::path& destination) noexcept;
// Trims the host's folder to `budget` bytes of content files, oldest stamps first.
void pruneRemoteTextDisk(const NerimRemoteTextFolders& folders, const UUID& hostID,
                         std::uint64_t budget = remoteTextDiskBudget);
// Removes the host's RemoteTextV2 and RemotePreviews folders (a deleted host); never fails.
void removeHostFileCaches(const NerimRemoteTextFolders& folders, const UUID& hostID) noexcept;

// Writes `bytes` to `path` through a hidden side file in the same folder (mode 0600),
// synchronised, then renamed over `path`. Throws std::filesystem::filesystem_error.
void writeFileAtomically(const std::filesystem::path& path, std::string_view bytes);
// The whole file with read(2), or none when it is missing, unreadable or larger than `limit`.
std::optional<std::string> readSmallFile(const std::filesystem::path& path, std::uint64_t limit);

} // namespace nerim
