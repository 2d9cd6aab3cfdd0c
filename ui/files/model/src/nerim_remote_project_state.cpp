/*
 * Builds, normalises and hashes the plain records that describe a host's remote projects. The make
 * functions apply defaults and lower bounds to records created in code, while normalized() settles
 * duplicates and the selection for a whole snapshot.
 */
#include <algorithm>
#include <functional>

#include <ui/files/model/nerim_remote_project_state.h>

namespace nerim {

NerimRemoteOpenFileState NerimRemoteOpenFileState::make(std::string path, std::int64_t cursorLine,
                                                        std::int64_t cursorColumn,
                                                        std::int64_t topVisibleLine) {
    return {std::move(path), std::max<std::int64_t>(cursorLine, 0),
            std::max<std::int64_t>(cursorColumn, 0), std::max<std::int64_t>(topVisibleLine, 0)};
}

NerimRemoteProjectState NerimRemoteProjectState::make(
    UUID id, std::string rootPath, std::string displayName,
    std::optional<std::string> currentDirectory, std::set<std::string> expandedDirectories,
    std::vector<NerimRemoteOpenFileState> openFiles, std::optional<std::string> selectedFilePath) {
    // Must run before the return statement, which moves rootPath away; the fallback needs its own
    // copy.
    std::string current = currentDirectory ? std::move(*currentDirectory) : rootPath;
    return {id,
            std::move(rootPath),
            std::move(displayName),
            std::move(current),
            std::move(expandedDirectories),
            std::move(openFiles),
            std::move(selectedFilePath)};
}

NerimRemoteWorkspaceSnapshot NerimRemoteWorkspaceSnapshot::normalized() const {
    NerimRemoteWorkspaceSnapshot result;
    std::set<UUID> seen;
    for (const auto& project : projects) {
        // The insert succeeds for the first project of an id. Ids A, B, A therefore keep the first
        // A and B, in their original order.
        if (seen.insert(project.id).second) {
            result.projects.push_back(project);
        }
    }
    // A selected id without a project falls back to the first one: C selected among A and B
    // becomes A.
    if (selectedProjectID && seen.contains(*selectedProjectID)) {
        result.selectedProjectID = selectedProjectID;
    } else if (!result.projects.empty()) {
        result.selectedProjectID = result.projects.front().id;
    }
    result.version = 1;
    return result;
}

} // namespace nerim

std::size_t std::hash<nerim::NerimRemoteOpenFileState>::operator()(
    const nerim::NerimRemoteOpenFileState& state) const noexcept {
    std::size_t seed = std::hash<std::string>{}(state.path);
    // Covers the same four fields as operator==, so equal states hash alike. Each step mixes in
    // the previous seed, which makes the order of the numbers matter.
    for (std::int64_t number : {state.cursorLine, state.cursorColumn, state.topVisibleLine}) {
        seed ^=
            std::hash<std::int64_t>{}(number) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
    }
    return seed;
}
