#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <core/client/nerim_remote_file_records.h>

namespace nerim {

class NerimRemoteFileDisplayOrder;

// Orders of remote entries and byte paths. Bytes compare as unsigned values and a proper
// prefix comes first. Pure functions.

// The number of "/" bytes anywhere in the path, a trailing one included.
std::size_t remotePathSlashCount(std::string_view path);
// Fewer "/" bytes first; paths with equal counts are equal (a stable sort keeps them).
bool remotePathShallowFirstOrder(std::string_view lhs, std::string_view rhs);
// Fewer "/" bytes first, then byte order: parents before children, siblings by their bytes.
bool remotePathDepthOrder(std::string_view lhs, std::string_view rhs);

// Whether `path` equals `root` or lies below it by whole components (every path starting with
// "/" is below "/"; /a/bc is not below /a/b).
bool remotePathIsAtOrBelow(std::string_view path, std::string_view root);

// The folder that holds `path`, by its last "/" (a trailing one included): "/" for a path
// whose only "/" is the first byte; without any "/", the root when the root is "." and none
// otherwise.
std::optional<std::string_view> remoteParentDirectory(std::string_view path, std::string_view root);

// A directory's entry order: directories first, then the display names under the locale's
// collation (case-insensitive at first, digit runs by value), then the path bytes.
bool remoteFileTreeOrder(const NerimRemoteFile& lhs, const NerimRemoteFile& rhs,
                         const NerimRemoteFileDisplayOrder& collation);

// One entry's place in remoteFileTreeOrder as bytes: comparing two keys as unsigned bytes
// gives the order, so a listing keeps the keys of its entries and a new page is keyed alone.
std::string remoteFileTreeSortKey(const NerimRemoteFile& file,
                                  const NerimRemoteFileDisplayOrder& collation);

// Every byte as two lower-case hexadecimal digits.
std::string remoteHexForm(std::string_view bytes);

} // namespace nerim
