/*
 * Holds the browser's state and publishes it: the trail, the listings by directory, the expanded
 * folders and the files of the current directory. Listings land in children_, from which the tree
 * rows are built directly, while files_ is a separate copy for the current directory and needs
 * publishCurrentFiles to catch up. The loading methods catch errors, leave cancellations
 * unreported and turn the rest into a message. Retiring stops the listings and gives back the
 * shared budget.
 */
#include <algorithm>

#include <core/platform/cancellation.h>
#include <ui/files/browser/nerim_remote_file_browser_model.h>
#include <ui/files/browser/remote_file_error_text.h>
#include <ui/files/browser/remote_path_orders.h>
#include <ui/files/model/remote_byte_paths.h>

namespace nerim {

std::shared_ptr<NerimRemoteFileBrowserModel> NerimRemoteFileBrowserModel::make(
    const NerimRemoteProjectState& project, std::shared_ptr<NerimRemoteDirectoryBudget> budget,
    DirectoryChanged directoryChanged, ExpansionChanged expansionChanged, PageLoader pageLoader,
    NerimRemoteFileBrowserEnvironment environment) {
    // make_shared needs a public constructor, and the Private tag keeps callers to this function.
    // Shared ownership is required, since the coroutines call shared_from_this.
    return std::make_shared<NerimRemoteFileBrowserModel>(
        Private{}, project, std::move(budget), std::move(directoryChanged),
        std::move(expansionChanged), std::move(pageLoader), std::move(environment));
}

NerimRemoteFileBrowserModel::NerimRemoteFileBrowserModel(
    Private, const NerimRemoteProjectState& project,
    std::shared_ptr<NerimRemoteDirectoryBudget> budget, DirectoryChanged directoryChanged,
    ExpansionChanged expansionChanged, PageLoader pageLoader,
    NerimRemoteFileBrowserEnvironment environment)
    : environment_(std::move(environment)), expanded_(project.expandedDirectories),
      directoryChanged_(std::move(directoryChanged)),
      expansionChanged_(std::move(expansionChanged)), pageLoader_(std::move(pageLoader)),
      rootPath_(project.rootPath), budget_(std::move(budget)) {
    // Filled directly rather than through setLocations, as no one can be observing during
    // construction.
    for (auto& crumb : remoteProjectBreadcrumbs(project)) {
        locations_.push_back({std::move(crumb.title), std::move(crumb.path)});
    }
}

NerimRemoteFileBrowserModel::~NerimRemoteFileBrowserModel() {
    // A browser dropped without a retire still stops its listings.
    for (const auto& [path, task] : tasks_) {
        task.task.cancel();
    }
    directoryRefreshTask_.cancel();
}

// --- Publishing setters: the change first, then its signal ---

void NerimRemoteFileBrowserModel::setErrorMessage(std::optional<std::string> message) {
    signals_.errorMessage.assign(errorMessage_, std::move(message));
}

void NerimRemoteFileBrowserModel::setPreviewURL(std::optional<std::filesystem::path> url) {
    signals_.previewURL.assign(previewURL_, std::move(url));
}

void NerimRemoteFileBrowserModel::setTreeTopItem(std::optional<TreeItem::ID> item) {
    signals_.treeTopItem.assign(treeTopItem_, std::move(item));
}

void NerimRemoteFileBrowserModel::setLocations(std::vector<Location> locations) {
    signals_.locations.assign(locations_, std::move(locations));
}

void NerimRemoteFileBrowserModel::setFiles(std::vector<NerimRemoteFile> files) {
    signals_.files.assign(files_, std::move(files));
}

void NerimRemoteFileBrowserModel::setExpanded(std::set<std::string> expanded) {
    signals_.expandedDirectories.assign(expanded_, std::move(expanded));
}

void NerimRemoteFileBrowserModel::setLoadingDirectory(const std::string& path, bool loading) {
    // insert and erase both tell whether the set really changed, so marking a directory twice
    // notifies once.
    const bool changed =
        loading ? loadingDirectories_.insert(path).second : loadingDirectories_.erase(path) > 0;
    if (changed) {
        signals_.loadingDirectories.notify();
    }
}

void NerimRemoteFileBrowserModel::setLoading(bool loading) {
    if (loading_ != loading) {
        loading_ = loading;
        signals_.loading.notify();
    }
}

void NerimRemoteFileBrowserModel::setTransfer(std::optional<Transfer> transfer) {
    signals_.transfer.assign(transfer_, std::move(transfer));
}

void NerimRemoteFileBrowserModel::setGitStatus(std::optional<NerimGitRepositoryStatus> status) {
    signals_.gitStatus.assign(gitStatus_, std::move(status));
}

void NerimRemoteFileBrowserModel::setGitStatusError(std::optional<std::string> text) {
    signals_.gitStatusError.assign(gitStatusError_, std::move(text));
}

std::string NerimRemoteFileBrowserModel::errorText(const std::exception_ptr& error) const {
    return remoteFileErrorText(error, environment_.localization.get());
}

// --- Tree rows ---

void NerimRemoteFileBrowserModel::appendTreeItems(const std::string& directory, int depth,
                                                  std::vector<TreeItem>& rows) const {
    appendRows(directory, depth, rows);
}

void NerimRemoteFileBrowserModel::appendRows(const std::string& directory, int depth,
                                             std::vector<TreeItem>& rows) const {
    // A directory not yet listed adds no file rows, even if it is expanded.
    if (const auto listing = children_.find(directory); listing != children_.end()) {
        for (const auto& child : listing->second) {
            // The row points into children_ instead of copying the record, so rows must be rebuilt
            // once that listing is replaced.
            rows.push_back({TreeItem::Kind::file, &child, child.path, depth});
            // Depth first: a folder's contents follow it at once, one level deeper. With the
            // root's children at depth 0, a file inside an expanded folder gets depth 1.
            if (child.kind == NerimRemoteFileKind::directory && expanded_.contains(child.path)) {
                appendRows(child.path, depth + 1, rows);
            }
        }
    }
    // The map's own key: it outlives the caller's string.
    if (const auto cursor = cursors_.find(directory);
        cursor != cursors_.end() && !cursor->second.empty()) {
        // Comes after the directory's own entries, at their depth, and only while a cursor for a
        // further page remains.
        rows.push_back({TreeItem::Kind::loadMore, nullptr, cursor->first, depth});
    }
}

// --- Navigation ---

std::vector<NerimRemoteFileBrowserModel::Location>
NerimRemoteFileBrowserModel::breadcrumbs(const std::string& current,
                                         const std::string& name) const {
    // The first crumb's title is carried over, so the top keeps its name wherever the user goes;
    // the name passed in serves only an empty trail.
    const auto title = locations_.empty() ? name : locations_.front().title;
    // A throwaway project whose sole use is to reuse the breadcrumb rules, so a random id will do.
    const auto project = NerimRemoteProjectState::make(UUID::random(), rootPath_, title, current);
    std::vector<Location> trail;
    for (auto& crumb : remoteProjectBreadcrumbs(project)) {
        trail.push_back({std::move(crumb.title), std::move(crumb.path)});
    }
    return trail;
}

// The trail is replaced before the callback, which can therefore read the new current location.
void NerimRemoteFileBrowserModel::showDirectory(const std::string& path, const std::string& name) {
    setLocations(breadcrumbs(path, name));
    if (directoryChanged_) {
        directoryChanged_(path);
    }
}

void NerimRemoteFileBrowserModel::publishCurrentFiles() {
    const auto listing = children_.find(currentLocation().path);
    // A directory without a listing publishes an empty list, so the previous directory's files do
    // not linger.
    setFiles(listing == children_.end() ? std::vector<NerimRemoteFile>{} : listing->second);
}

asio::awaitable<void> NerimRemoteFileBrowserModel::refresh(Workspace workspace, bool force) {
    auto self = shared_from_this();
    setLoading(true);
    // Fixed before the await: a navigation during the load does not change which directory is
    // loaded.
    const auto path = currentLocation().path;
    std::exception_ptr error;
    try {
        // Force reloads a directory even when it is listed; otherwise an existing listing is
        // enough and the server is not asked.
        if (force) {
            co_await loadDirectory(path, workspace, true);
        } else {
            co_await ensureLoaded(path, workspace);
        }
    } catch (...) {
        error = std::current_exception();
    }
    if (!error) {
        // The directory current now: the user may have moved meanwhile.
        publishCurrentFiles();
    } else if (!isCancellation(error)) {
        setErrorMessage(errorText(error));
    }
    // Reached on success, error and cancellation alike, since the exception was caught above.
    setLoading(false);
}

asio::awaitable<void> NerimRemoteFileBrowserModel::ensureLoaded(std::string path,
                                                                Workspace workspace) {
    auto self = shared_from_this();
    // An empty listing counts as loaded too, because the test is for the key and not for entries.
    if (children_.contains(path)) {
        co_return;
    }
    co_await loadDirectory(std::move(path), std::move(workspace), false);
}

// Loads the root and then the expanded folders that have no listing yet, one after another. The
// first failure ends the walk, and what was loaded before it stays.
asio::awaitable<void> NerimRemoteFileBrowserModel::loadTree(Workspace workspace) {
    auto self = shared_from_this();
    std::exception_ptr error;
    try {
        co_await ensureLoaded(rootPath_, workspace);
    } catch (...) {
        error = std::current_exception();
    }
    if (error) {
        if (!isCancellation(error)) {
            setErrorMessage(errorText(error));
        }
        co_return;
    }
    // A copy, because the user may expand or collapse folders during the awaits below, which would
    // upset a loop over expanded_ itself.
    std::vector<std::string> snapshot(expanded_.begin(), expanded_.end());
    std::sort(snapshot.begin(), snapshot.end(), [](const std::string& a, const std::string& b) {
        return remotePathDepthOrder(a, b);
    });
    for (const auto& directory : snapshot) {
        // The root was loaded above, so it is passed over here.
        if (directory == rootPath_) {
            continue;
        }
        // Asked before each folder, so a cancelled walk stops without starting another listing.
        const bool cancelled = co_await isTaskCancelled();
        if (cancelled) {
            co_return;
        }
        // Checked at each turn rather than when the snapshot is taken, as another call may have
        // listed the folder meanwhile.
        if (children_.contains(directory)) {
            continue;
        }
        try {
            co_await loadDirectory(directory, workspace, false);
        } catch (...) {
            error = std::current_exception();
        }
        if (error) {
            if (!isCancellation(error)) {
                setErrorMessage(errorText(error));
            }
            co_return;
        }
    }
}

asio::awaitable<void> NerimRemoteFileBrowserModel::toggleDirectory(NerimRemoteFile entry,
                                                                   Workspace workspace) {
    auto self = shared_from_this();
    if (entry.kind != NerimRemoteFileKind::directory) {
        co_return;
    }
    // Runs for collapsing as well as expanding: either way the toggled folder becomes the current
    // one.
    showDirectory(entry.path, entry.name());
    if (expanded_.contains(entry.path)) {
        auto expanded = expanded_;
        // Only the expanded mark goes. The listing stays in children_, and so do the marks of
        // folders below, which show again when this one is reopened.
        expanded.erase(entry.path);
        setExpanded(std::move(expanded));
        if (expansionChanged_) {
            expansionChanged_(expanded_);
        }
        co_return;
    }
    auto expanded = expanded_;
    expanded.insert(entry.path);
    // Published before the load, so the folder opens at once and its rows follow when the listing
    // arrives.
    setExpanded(std::move(expanded));
    std::exception_ptr error;
    try {
        // A folder listed earlier is reloaded on opening, since its contents may have changed
        // while it was closed.
        if (children_.contains(entry.path)) {
            co_await loadDirectory(entry.path, workspace, true);
        } else {
            co_await ensureLoaded(entry.path, workspace);
        }
    } catch (...) {
        error = std::current_exception();
    }
    if (error && isCancellation(error)) {
        co_return;
    }
    if (error) {
        setErrorMessage(errorText(error));
    }
    // A load that failed still reports the expansion, because the folder remains in expanded_.
    if (expansionChanged_) {
        expansionChanged_(expanded_);
    }
}

asio::awaitable<void> NerimRemoteFileBrowserModel::loadNextPage(std::string directory,
                                                                Workspace workspace) {
    auto self = shared_from_this();
    std::exception_ptr error;
    try {
        // Calls loadDirectory directly: the directory already has a listing, so ensureLoaded would
        // return without fetching anything.
        co_await loadDirectory(std::move(directory), std::move(workspace), false);
    } catch (...) {
        error = std::current_exception();
    }
    if (error && !isCancellation(error)) {
        setErrorMessage(errorText(error));
    }
}

asio::awaitable<void> NerimRemoteFileBrowserModel::refreshGitStatus(Workspace workspace) {
    auto self = shared_from_this();
    // Remembered before the await and compared after it, to tell whether the answer belongs to the
    // same connection.
    const auto lifecycle = workspace->fileLifecycle();
    std::optional<NerimGitRepositoryStatus> status;
    std::exception_ptr error;
    try {
        status = co_await workspace->remoteGitStatus(rootPath_);
    } catch (...) {
        error = std::current_exception();
    }
    const bool cancelled = co_await isTaskCancelled();
    // A status of a connection since left, or of a retired browser, is dropped.
    const bool current = !retired_ && !cancelled && workspace->fileLifecycle() == lifecycle;
    // Tested before the error is looked at, so a failure from an outdated request is dropped just
    // like an outdated status.
    if (!current || (error && isCancellation(error))) {
        co_return;
    }
    if (error) {
        // The last good status is left in place beside the error text.
        setGitStatusError(errorText(error));
        co_return;
    }
    setGitStatus(std::move(status));
    // A success removes the text of an earlier failure.
    setGitStatusError(std::nullopt);
}

void NerimRemoteFileBrowserModel::retire() {
    // Set first; refreshGitStatus reads it after its await, so an answer that arrives later is not
    // published.
    retired_ = true;
    cancelDirectoryRefresh();
    for (const auto& [path, task] : tasks_) {
        // The tasks are cancelled while the map still holds them; clearing it first would leave
        // nothing to cancel.
        task.task.cancel();
    }
    // Frees this browser's whole share, so others using the same budget can list more.
    budget_->releaseAll(cacheID_);
    tasks_.clear();
    pending_.clear();
}

std::optional<std::string>
NerimRemoteFileBrowserModel::parentDirectory(const std::string& path) const {
    // Gives nothing when the path has no parent under the root. rename then falls back to the
    // current directory, and remove names no extra folder to reload.
    const auto parent = remoteParentDirectory(path, rootPath_);
    return parent ? std::optional<std::string>(*parent) : std::nullopt;
}

} // namespace nerim
