/*
 * Pure helpers that order, relate and encode remote paths as raw bytes. Depth is measured by
 * counting "/" bytes, with no normalising, so a trailing or doubled slash counts as a level. The
 * file tree order compares byte keys that put directories before other entries.
 */
#include <algorithm>

#include <ui/files/browser/remote_path_orders.h>
#include <ui/files/workspace/remote_file_display_order.h>

namespace nerim {

std::size_t remotePathSlashCount(std::string_view path) {
    return static_cast<std::size_t>(std::count(path.begin(), path.end(), '/'));
}

// Paths of equal depth are equivalent here; remotePathDepthOrder also breaks those ties by bytes.
bool remotePathShallowFirstOrder(std::string_view lhs, std::string_view rhs) {
    return remotePathSlashCount(lhs) < remotePathSlashCount(rhs);
}

bool remotePathDepthOrder(std::string_view lhs, std::string_view rhs) {
    const auto left = remotePathSlashCount(lhs);
    const auto right = remotePathSlashCount(rhs);
    if (left != right) {
        return left < right;
    }
    // string_view compares with memcmp: unsigned bytes, a proper prefix first.
    return lhs < rhs;
}

bool remotePathIsAtOrBelow(std::string_view path, std::string_view root) {
    if (path == root) {
        return true;
    }
    // Past this check the path is longer than the root, so path[root.size()] below is in range.
    if (path.size() <= root.size() || path.substr(0, root.size()) != root) {
        return false;
    }
    // The match must end at a separator: "/a/bc" is not below "/a/b", as its next byte is "c". A
    // root such as "/" already ends with one.
    return (!root.empty() && root.back() == '/') || path[root.size()] == '/';
}

// The result is a view into one of the arguments, so their bytes must outlive it. "/a/b" gives
// "/a", and "a" gives "." if that is the root.
std::optional<std::string_view> remoteParentDirectory(std::string_view path,
                                                      std::string_view root) {
    const auto slash = path.rfind('/');
    if (slash == std::string_view::npos) {
        return root == "." ? std::optional<std::string_view>(root) : std::nullopt;
    }
    // "/" is its own parent, so a loop walking upwards needs its own stop.
    if (slash == 0) {
        return path.substr(0, 1);
    }
    return path.substr(0, slash);
}

std::string remoteFileTreeSortKey(const NerimRemoteFile& file,
                                  const NerimRemoteFileDisplayOrder& collation) {
    // A directory flag, the collation key (ICU's ends with its single 0 byte, so a shorter
    // name's key stops first), then the path that breaks ties.
    std::string key(1, file.kind == NerimRemoteFileKind::directory ? '\x00' : '\x01');
    std::u16string scratch;
    if (!collation.appendSortKey(file.nameBytes, key, scratch)) {
        // Cuts back to the directory flag, so nothing left by the failed attempt precedes the key
        // made from name().
        key.resize(1);
        collation.appendSortKey(file.name(), key, scratch);
    }
    key.append(file.path);
    return key;
}

bool remoteFileTreeOrder(const NerimRemoteFile& lhs, const NerimRemoteFile& rhs,
                         const NerimRemoteFileDisplayOrder& collation) {
    return remoteFileTreeSortKey(lhs, collation) < remoteFileTreeSortKey(rhs, collation);
}

std::string remoteHexForm(std::string_view bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (const auto byte : bytes) {
        // Where char is signed, a byte such as 0xAF would be negative and index outside the table;
        // as unsigned it gives "af".
        const auto value = static_cast<unsigned char>(byte);
        hex.push_back(digits[value >> 4]);
        hex.push_back(digits[value & 0x0F]);
    }
    return hex;
}

} // namespace nerim
