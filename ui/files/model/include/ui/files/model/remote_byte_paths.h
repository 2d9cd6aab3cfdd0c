#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <ui/files/model/nerim_remote_project_state.h>

namespace nerim {

// Remote paths are byte strings: "/" separates components, which are compared byte for byte;
// "." alone is the remote user's starting folder, shown as "~". Only display texts are decoded
// (invalid UTF-8 becomes U+FFFD). Pure functions; any thread.

// The components with "." skipped and ".." resolved; nothing when the path climbs above its
// start. Whether the path is absolute is not part of the result.
std::optional<std::vector<std::string>> remotePathComponents(std::string_view path);

// The child `name` of `base`: the name alone for an empty base or ".", else the base, a "/"
// unless it ends with one, and the name. Nothing else is normalised.
std::string appendingRemotePathComponent(std::string_view base, std::string_view name);

// Whether `path` is `root` itself or lies below it, by whole components.
bool remotePathIsInside(std::string_view path, std::string_view root);

// The name shown for a path: its last piece, "~" for "." and the empty path, "/" for separators
// only.
std::string remotePathDisplayName(std::string_view path);

struct NerimRemoteBreadcrumb {
    std::string title;
    std::string path;

    bool operator==(const NerimRemoteBreadcrumb&) const = default;
};

// The trail from the project's root (titled with its display name) to its current directory;
// the root alone when the current directory is the root or lies outside it.
std::vector<NerimRemoteBreadcrumb> remoteProjectBreadcrumbs(const NerimRemoteProjectState& project);

} // namespace nerim
