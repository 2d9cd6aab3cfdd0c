/*
 * Fills stat and list requests, joins entry names onto directories and reduces a two-column git
 * status to one badge, all without validating the input.
 */
#include <protocol/file_operations.h>

namespace nerim::NerimFileOperations {

namespace {

bool unchanged(const std::string& column) {
    return column.empty() || column == ".";
}

} // namespace

v1::FileStatRequest makeStat(std::string_view path) {
    v1::FileStatRequest request;
    request.set_path(std::string(path));
    request.set_follow_symlinks(true);
    return request;
}

v1::FileListRequest makeListPage(std::string_view path, std::string_view cursor) {
    v1::FileListRequest request;
    request.set_path(std::string(path));
    request.set_cursor(std::string(cursor));
    request.set_limit(listPageLimit);
    return request;
}

std::string joinPath(std::string_view directory, std::string_view name) {
    if (directory.empty() || directory == ".") {
        return std::string(name);
    }
    std::string path(directory);
    // The directory is not empty here, so back() is valid; "/" and "etc" give "/etc", not "//etc".
    if (path.back() != '/') {
        path.push_back('/');
    }
    path.append(name);
    return path;
}

std::string gitBadge(const v1::GitFileStatus& entry) {
    if (entry.index_status() == "?" || entry.worktree_status() == "?") {
        return "?";
    }
    // The worktree column wins over the index: index "A" with worktree "D" gives "D".
    if (!unchanged(entry.worktree_status())) {
        return entry.worktree_status();
    }
    if (!unchanged(entry.index_status())) {
        return entry.index_status();
    }
    // Reached when both columns are empty or ".", so the badge is never empty.
    return "M";
}

} // namespace nerim::NerimFileOperations
