/*
 * Splits, joins and compares remote paths, and derives the texts shown for them. Containment and
 * breadcrumbs work on resolved component lists, while joining and display names use the path as
 * written. Component lists lose the leading "/", so absoluteness is checked separately.
 */
#include <algorithm>

#include <core/client/utf8_lossy.h>
#include <ui/files/model/remote_byte_paths.h>

namespace nerim {
namespace {

// The non-empty pieces between "/" bytes.
std::vector<std::string_view> pieces(std::string_view path) {
    std::vector<std::string_view> result;
    std::size_t start = 0;
    // start may equal the size, where find() is still valid and yields an empty piece that is
    // skipped. For "a/b" start goes 0, 2, 4 and the loop ends.
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) {
            end = path.size();
        }
        if (end > start) {
            result.push_back(path.substr(start, end - start));
        }
        start = end + 1;
    }
    return result;
}

bool isAbsolute(std::string_view path) {
    return !path.empty() && path.front() == '/';
}

} // namespace

std::string appendingRemotePathComponent(std::string_view base, std::string_view name) {
    if (base.empty() || base == ".") {
        return std::string(name);
    }
    std::string path(base);
    if (path.back() != '/') {
        path += '/';
    }
    path += name;
    return path;
}

std::optional<std::vector<std::string>> remotePathComponents(std::string_view path) {
    std::vector<std::string> components;
    for (auto piece : pieces(path)) {
        if (piece == ".") {
            continue;
        }
        if (piece == "..") {
            // A ".." with nothing left to remove fails the whole path, even an absolute one.
            // "/a/../b" gives "b", but "a/../.." gives nothing.
            if (components.empty()) {
                return std::nullopt;
            }
            components.pop_back();
            continue;
        }
        components.emplace_back(piece);
    }
    return components;
}

bool remotePathIsInside(std::string_view path, std::string_view root) {
    auto pathComponents = remotePathComponents(path);
    auto rootComponents = remotePathComponents(root);
    if (!pathComponents || !rootComponents) {
        return false;
    }
    // Relative paths count as inside the starting folder; those that climb out of it were rejected
    // above.
    if (root == ".") {
        return !isAbsolute(path);
    }
    // Without this check "/srv/app" and "srv/app" would match, as their components are the same.
    if (isAbsolute(path) != isAbsolute(root)) {
        return false;
    }
    // The size test must come first, because std::equal would otherwise read past the end of a
    // shorter path. "/srv2" is outside "/srv", as whole components are compared.
    return rootComponents->size() <= pathComponents->size() &&
           std::equal(rootComponents->begin(), rootComponents->end(), pathComponents->begin());
}

std::string remotePathDisplayName(std::string_view path) {
    auto all = pieces(path);
    if (!all.empty()) {
        std::string name = decodeUTF8Lossy(all.back());
        return name == "." ? "~" : name;
    }
    return isAbsolute(path) ? "/" : "~";
}

std::vector<NerimRemoteBreadcrumb>
remoteProjectBreadcrumbs(const NerimRemoteProjectState& project) {
    std::vector<NerimRemoteBreadcrumb> trail{{project.displayName, project.rootPath}};
    if (!remotePathIsInside(project.currentDirectory, project.rootPath) ||
        project.currentDirectory == project.rootPath) {
        return trail;
    }
    auto components =
        remotePathComponents(project.currentDirectory).value_or(std::vector<std::string>{});
    // The root's components are already covered by the first crumb. With root "/srv" and directory
    // "/srv/app/src", one is skipped and the crumbs are "/srv", "/srv/app" and "/srv/app/src".
    const std::size_t skip =
        remotePathComponents(project.rootPath).value_or(std::vector<std::string>{}).size();
    std::string running = project.rootPath;
    for (std::size_t i = std::min(skip, components.size()); i < components.size(); ++i) {
        const std::string& component = components[i];
        // Below "." the first crumb is "app" rather than "./app".
        if (running == ".") {
            running = component;
        } else {
            if (running.empty() || running.back() != '/') {
                running += '/';
            }
            running += component;
        }
        // The title is decoded for display, but the path keeps the raw bytes so that it still
        // names the remote folder.
        trail.push_back({decodeUTF8Lossy(component), running});
    }
    return trail;
}

} // namespace nerim
