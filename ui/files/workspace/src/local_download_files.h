#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include <base/unique_fd.h>

namespace nerim {

// The local side of a download. Every function blocks on the disk: run them on the blocking
// pool. Failures throw std::filesystem::filesystem_error.

// The partial file and its snapshot companion beside a destination.
std::filesystem::path partialFileOf(const std::filesystem::path& destination);
std::filesystem::path snapshotCompanionOf(const std::filesystem::path& destination);
std::filesystem::path sftpTemporaryOf(const std::filesystem::path& destination);

struct OpenedPartialFile {
    UniqueFd file;
    std::uint64_t offset = 0; // where the download resumes
};

// Creates the destination's folder, keeps the partial file only when its companion names
// `snapshot`, records `snapshot` in the companion (atomically), opens the partial file with an
// exclusive lock (another process downloading there fails it) and truncates it when it is
// longer than `size`.
OpenedPartialFile openPartialFile(const std::filesystem::path& destination,
                                  const std::string& snapshot, std::uint64_t size);

void writeAt(const UniqueFd& file, std::uint64_t offset, std::string_view data,
             const std::filesystem::path& path);
void synchronise(const UniqueFd& file, const std::filesystem::path& path);

// Writes `bytes` to a temporary file in the same folder, synchronises it and renames it over
// `path`.
void writeAtomically(const std::filesystem::path& path, std::string_view bytes);

// The permissions a downloaded file gets: the remote mode without execute bits, masked by
// the process's umask.
std::uint32_t downloadedFileMode(std::uint32_t remoteMode);
void setPermissions(const std::filesystem::path& path, std::uint32_t mode);

// Moves `from` to `to`: replacing an existing `to`, or failing with errc::file_exists.
void placeFile(const std::filesystem::path& from, const std::filesystem::path& to, bool replacing);

// Removes a file; a missing one or a failure is ignored.
void removeQuietly(const std::filesystem::path& path) noexcept;

} // namespace nerim
