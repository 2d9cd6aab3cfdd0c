#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nerim/v1/files.pb.h>

namespace nerim {

// What the client puts into the file requests, and how it reads a Git status entry. Paths are
// raw bytes with "/" as separator. Pure functions: safe on any thread.
namespace NerimFileOperations {

inline constexpr std::uint32_t listPageLimit = 500;

[[nodiscard]] v1::FileStatRequest makeStat(std::string_view path);

// One page of a directory listing; `cursor` is empty for the first page.
[[nodiscard]] v1::FileListRequest makeListPage(std::string_view path, std::string_view cursor);

// A path inside a directory: the name alone for an empty directory or ".", else the directory,
// a "/" unless it ends with one, and the name.
[[nodiscard]] std::string joinPath(std::string_view directory, std::string_view name);

// The badge of a Git entry: "?" when either column is "?", else the worktree column, else the
// index column (a column of "." or nothing counts as unchanged), else "M".
[[nodiscard]] std::string gitBadge(const v1::GitFileStatus& entry);

} // namespace NerimFileOperations

} // namespace nerim
