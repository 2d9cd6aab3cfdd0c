/*
 * Maintains the host's project list, the hidden set and the selection, and writes them out. Edits
 * tell the observers, change the state and then call saveRemoteWorkspace. Closing a project only
 * hides it and keeps its entry, while deleting removes the entry. The hidden set is not put into
 * the saved snapshot.
 */
#include <algorithm>

#include <core/text/unicode_text.h>
#include <ui/files/model/nerim_remote_project_store.h>
#include <ui/files/model/remote_byte_paths.h>
#include <ui/model/nerim_host_workspace.h>

namespace nerim {

// The pointer refers into the vector, so adding or erasing a project may invalidate it.
NerimRemoteProjectState* NerimHostWorkspace::findRemoteProject(const UUID& projectID) {
    auto found = std::find_if(remoteProjects_.begin(), remoteProjects_.end(),
                              [&](const auto& project) { return project.id == projectID; });
    return found == remoteProjects_.end() ? nullptr : &*found;
}

const NerimRemoteProjectState* NerimHostWorkspace::findRemoteProject(const UUID& projectID) const {
    return const_cast<NerimHostWorkspace*>(this)->findRemoteProject(projectID);
}

// Writes the whole state at once. The text cache is told the open paths even when there is no
// store to write to.
void NerimHostWorkspace::saveRemoteWorkspace() {
    // Whatever waited for the coalesced save is part of this one.
    remoteProjectSave_.cancel();
    std::set<std::string> openPaths;
    for (const auto& project : remoteProjects_) {
        // Files of hidden projects are left out, but a path also open in a visible project still
        // gets into the set.
        if (hiddenRemoteProjectIDs_.contains(project.id)) {
            continue;
        }
        for (const auto& file : project.openFiles) {
            openPaths.insert(file.path);
        }
    }
    if (services_.remoteTextCache) {
        services_.remoteTextCache->discardStates(openPaths);
    }
    if (!services_.projectStore) {
        return;
    }
    NerimRemoteWorkspaceSnapshot snapshot;
    snapshot.version = 1;
    // Hidden projects are saved too, with their open files.
    snapshot.projects = remoteProjects_;
    snapshot.selectedProjectID = selectedRemoteProjectID_;
    services_.projectStore->save(snapshot, NerimRemoteProjectStore::key(host_.id));
}

void NerimHostWorkspace::flushRemoteWorkspace() {
    // Does nothing unless a deferred save is waiting.
    remoteProjectSave_.flush();
}

// The root path identifies a project: opening a known root unhides and selects its entry, and the
// given display name is then ignored.
UUID NerimHostWorkspace::openRemoteProject(std::string root, std::string displayName) {
    auto existing = std::find_if(remoteProjects_.begin(), remoteProjects_.end(),
                                 [&](const auto& project) { return project.rootPath == root; });
    observers_.willChange();
    if (existing != remoteProjects_.end()) {
        const auto id = existing->id;
        hiddenRemoteProjectIDs_.erase(id);
        selectedRemoteProjectID_ = id;
        saveRemoteWorkspace();
        return id;
    }
    NerimRemoteProjectState project;
    project.id = UUID::random();
    // The name and current directory are taken from root before it is moved into rootPath.
    project.displayName =
        displayName.empty() ? remotePathDisplayName(root) : std::move(displayName);
    project.currentDirectory = root;
    project.rootPath = std::move(root);
    const auto id = project.id;
    remoteProjects_.push_back(std::move(project));
    selectedRemoteProjectID_ = id;
    saveRemoteWorkspace();
    return id;
}

void NerimHostWorkspace::renameRemoteProject(UUID projectID, std::string_view name) {
    auto* project = findRemoteProject(projectID);
    if (!project) {
        return;
    }
    // A name of nothing but whitespace brings back the one derived from the root path.
    auto trimmed = trimmedWhitespace(name);
    observers_.willChange();
    project->displayName =
        trimmed.empty() ? remotePathDisplayName(project->rootPath) : std::move(trimmed);
    saveRemoteWorkspace();
}

void NerimHostWorkspace::closeRemoteProject(UUID projectID) {
    if (!findRemoteProject(projectID)) {
        return;
    }
    retireFileBrowser(projectID);
    observers_.willChange();
    // Hidden before the search below, so the project being closed cannot be picked as its own
    // successor. The first visible project in list order is chosen: with A, B, C all visible and B
    // closed, that is A.
    hiddenRemoteProjectIDs_.insert(projectID);
    if (selectedRemoteProjectID_ == projectID) {
        auto visible =
            std::find_if(remoteProjects_.begin(), remoteProjects_.end(), [&](const auto& project) {
                return !hiddenRemoteProjectIDs_.contains(project.id);
            });
        selectedRemoteProjectID_ =
            visible == remoteProjects_.end() ? std::nullopt : std::optional<UUID>(visible->id);
    }
    saveRemoteWorkspace();
}

// Selecting a hidden project shows it again; no id, or an unknown one, clears the selection.
void NerimHostWorkspace::selectRemoteProject(std::optional<UUID> projectID) {
    observers_.willChange();
    if (projectID) {
        hiddenRemoteProjectIDs_.erase(*projectID);
    }
    selectedRemoteProjectID_ =
        projectID && findRemoteProject(*projectID) ? projectID : std::nullopt;
    saveRemoteWorkspace();
}

void NerimHostWorkspace::deleteRemoteProject(UUID projectID) {
    auto found = std::find_if(remoteProjects_.begin(), remoteProjects_.end(),
                              [&](const auto& project) { return project.id == projectID; });
    if (found == remoteProjects_.end()) {
        return;
    }
    // Taken before the erase. With A, B, C, deleting a selected B gives index 1, now C; deleting a
    // selected C gives 2, past the end, so B is selected.
    const auto index = static_cast<std::size_t>(found - remoteProjects_.begin());
    retireFileBrowser(projectID);
    observers_.willChange();
    hiddenRemoteProjectIDs_.erase(projectID);
    remoteProjects_.erase(found);
    if (selectedRemoteProjectID_ == projectID) {
        // The project that followed, hidden or not; else the new last one.
        if (index < remoteProjects_.size()) {
            selectedRemoteProjectID_ = remoteProjects_[index].id;
        } else if (!remoteProjects_.empty()) {
            selectedRemoteProjectID_ = remoteProjects_.back().id;
        } else {
            selectedRemoteProjectID_.reset();
        }
    }
    saveRemoteWorkspace();
}

void NerimHostWorkspace::recordProjectDirectory(UUID projectID, std::string directory) {
    auto* project = findRemoteProject(projectID);
    // A directory outside the root is dropped without notice, so currentDirectory keeps its last
    // value.
    if (!project || !remotePathIsInside(directory, project->rootPath)) {
        return;
    }
    observers_.willChange();
    project->currentDirectory = std::move(directory);
    saveRemoteWorkspace();
}

// Replaces the recorded set instead of adding to it, so collapsed directories disappear. Paths
// outside the root are filtered out first.
void NerimHostWorkspace::recordProjectExpansion(UUID projectID,
                                                const std::set<std::string>& directories) {
    auto* project = findRemoteProject(projectID);
    if (!project) {
        return;
    }
    std::set<std::string> inside;
    for (const auto& directory : directories) {
        if (remotePathIsInside(directory, project->rootPath)) {
            inside.insert(directory);
        }
    }
    observers_.willChange();
    project->expandedDirectories = std::move(inside);
    saveRemoteWorkspace();
}

} // namespace nerim
