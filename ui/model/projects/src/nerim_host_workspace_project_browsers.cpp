/*
 * Keeps one file browser per project, made on first request and reused until it is retired. All of
 * a workspace's browsers share one directory budget. What a browser reports comes back through
 * weak callbacks to the methods that record the project's directory and expansion.
 */
#include <ui/files/browser/nerim_remote_directory_budget.h>
#include <ui/files/browser/nerim_remote_file_browser_model.h>
#include <ui/model/nerim_host_workspace.h>

namespace nerim {

// The given state is used only to make the browser; later calls return the existing one whatever
// the state now holds.
std::shared_ptr<NerimRemoteFileBrowserModel>
NerimHostWorkspace::fileBrowser(const NerimRemoteProjectState& project) {
    if (auto existing = remoteFileBrowsers_.find(project.id);
        existing != remoteFileBrowsers_.end()) {
        return existing->second;
    }
    if (!remoteDirectoryBudget_) {
        remoteDirectoryBudget_ = std::make_shared<NerimRemoteDirectoryBudget>();
    }
    // The workspace owns its browsers: their callbacks must not keep it alive.
    const auto id = project.id;
    // The id is captured rather than the project, whose reference may dangle once the project list
    // changes.
    auto directoryChanged = [owner = weak_from_this(), id](const std::string& directory) {
        if (auto workspace = owner.lock()) {
            workspace->recordProjectDirectory(id, directory);
        }
    };
    auto expansionChanged = [owner = weak_from_this(), id](const std::set<std::string>& expanded) {
        if (auto workspace = owner.lock()) {
            workspace->recordProjectExpansion(id, expanded);
        }
    };
    NerimRemoteFileBrowserEnvironment environment{
        services_.mainExecutor, services_.localization, services_.blockingPool, {}};
    auto browser = NerimRemoteFileBrowserModel::make(
        project, remoteDirectoryBudget_, std::move(directoryChanged), std::move(expansionChanged),
        nullptr, std::move(environment));
    remoteFileBrowsers_.emplace(id, browser);
    return browser;
}

void NerimHostWorkspace::retireFileBrowser(UUID projectID) {
    auto found = remoteFileBrowsers_.find(projectID);
    if (found == remoteFileBrowsers_.end()) {
        return;
    }
    // Taken out of the map before it is retired, so a lookup made meanwhile no longer finds it.
    auto browser = std::move(found->second);
    remoteFileBrowsers_.erase(found);
    browser->retire();
}

// Looks first for directory children in an existing browser, then for a cached document of an open
// file. It never makes a browser.
bool NerimHostWorkspace::projectHasLoadedContent(UUID projectID) const {
    if (auto browser = remoteFileBrowsers_.find(projectID);
        browser != remoteFileBrowsers_.end() && !browser->second->childrenByDirectory().empty()) {
        return true;
    }
    const auto* project = findRemoteProject(projectID);
    if (!project || !services_.remoteTextCache) {
        return false;
    }
    for (const auto& file : project->openFiles) {
        if (services_.remoteTextCache->holdsDocument(file.path)) {
            return true;
        }
    }
    return false;
}

} // namespace nerim
