/*
 * Edits a project's open files and its selected path. Each edit looks up what it needs first and
 * returns with no notice and no save when that fails; otherwise it tells the observers, changes
 * the state and saves. The scroll position differs, as its save is deferred. The edits keep
 * selectedFilePath either empty or naming a file in the list.
 */
#include <algorithm>
#include <optional>

#include <ui/files/model/remote_byte_paths.h>
#include <ui/model/nerim_host_workspace.h>

namespace nerim {
namespace {

using OpenFiles = std::vector<NerimRemoteOpenFileState>;

OpenFiles::iterator findOpenFile(OpenFiles& files, const std::string& path) {
    return std::find_if(files.begin(), files.end(),
                        [&](const auto& file) { return file.path == path; });
}

// The project's first open file with the path; none when the project or the file is missing.
std::optional<OpenFiles::iterator> findOpenFile(NerimRemoteProjectState* project,
                                                const std::string& path) {
    // A null project is accepted, so callers pass the result of findRemoteProject straight in; a
    // value in the result therefore also proves the project exists.
    if (!project) {
        return std::nullopt;
    }
    auto file = findOpenFile(project->openFiles, path);
    return file == project->openFiles.end() ? std::nullopt : std::optional(file);
}

} // namespace

void NerimHostWorkspace::openRemoteFile(UUID projectID, std::string path) {
    auto* project = findRemoteProject(projectID);
    // A path outside the project's root is refused before observers are told.
    if (!project || !remotePathIsInside(path, project->rootPath)) {
        return;
    }
    observers_.willChange();
    // A path that is already open is only selected, which keeps paths unique in the list.
    if (findOpenFile(project->openFiles, path) == project->openFiles.end()) {
        NerimRemoteOpenFileState file;
        file.path = path;
        project->openFiles.push_back(std::move(file));
    }
    project->selectedFilePath = std::move(path);
    saveRemoteWorkspace();
}

void NerimHostWorkspace::selectOpenFile(UUID projectID, std::optional<std::string> path) {
    auto* project = findRemoteProject(projectID);
    if (!project) {
        return;
    }
    observers_.willChange();
    // Worked out before the move below empties path. No path, or one that is not open, clears the
    // selection.
    const bool open = path && findOpenFile(project->openFiles, *path) != project->openFiles.end();
    project->selectedFilePath = open ? std::move(path) : std::nullopt;
    saveRemoteWorkspace();
}

void NerimHostWorkspace::updateOpenFileState(UUID projectID, const std::string& path,
                                             std::int64_t topVisibleLine) {
    auto file = findOpenFile(findRemoteProject(projectID), path);
    if (!file) {
        return;
    }
    observers_.willChange();
    (*file)->topVisibleLine = std::max<std::int64_t>(topVisibleLine, 0);
    // The viewer reports every change of its top line: writing the whole defaults file each
    // time would stall scrolling, so these writes wait and are merged. The write is held by a
    // member, so it never runs after the workspace is gone (and the destructor flushes it).
    remoteProjectSave_.request(services_.mainExecutor, services_.remoteProjectSaveInterval,
                               [this] { saveRemoteWorkspace(); });
}

void NerimHostWorkspace::closeOpenFile(UUID projectID, std::string path) {
    auto* project = findRemoteProject(projectID);
    auto file = findOpenFile(project, path);
    if (!file) {
        return;
    }
    // Taken before the erase, which invalidates the iterator. With a, b, c open, closing b gives
    // index 1, which then holds c; closing c gives 2, past the end, so b is chosen.
    const auto index = static_cast<std::size_t>(*file - project->openFiles.begin());
    observers_.willChange();
    project->openFiles.erase(*file);
    // Closing a file that is not selected leaves the selection alone.
    if (project->selectedFilePath == path) {
        // The tab that followed, else the new last one.
        const auto& files = project->openFiles;
        if (index < files.size()) {
            project->selectedFilePath = files[index].path;
        } else if (!files.empty()) {
            project->selectedFilePath = files.back().path;
        } else {
            project->selectedFilePath.reset();
        }
    }
    saveRemoteWorkspace();
}

void NerimHostWorkspace::closeOtherOpenFiles(UUID projectID, std::string path) {
    auto* project = findRemoteProject(projectID);
    if (!project || findOpenFile(project->openFiles, path) == project->openFiles.end()) {
        return;
    }
    observers_.willChange();
    // The path is a by-value parameter, so it stays valid even if the caller passed a string held
    // by an erased entry.
    std::erase_if(project->openFiles, [&](const auto& file) { return file.path != path; });
    project->selectedFilePath = path;
    saveRemoteWorkspace();
}

void NerimHostWorkspace::closeOpenFilesToRight(UUID projectID, std::string path) {
    auto* project = findRemoteProject(projectID);
    auto file = findOpenFile(project, path);
    // The last file has nothing to its right: no notice, no save.
    if (!file || std::next(*file) == project->openFiles.end()) {
        return;
    }
    auto& files = project->openFiles;
    observers_.willChange();
    files.erase(std::next(*file), files.end());
    // The selection moves only if its file was erased. With a, b, c open and c selected, closing
    // to the right of a selects a; had a been selected, it would stay so.
    if (project->selectedFilePath &&
        findOpenFile(files, *project->selectedFilePath) == files.end()) {
        project->selectedFilePath = path;
    }
    saveRemoteWorkspace();
}

} // namespace nerim
