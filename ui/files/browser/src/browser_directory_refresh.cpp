// GCC 12 misreads the coroutine frame's own operator delete as a mismatch (see
// ui/model/src/nerim_host_workspace_connect.cpp).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <algorithm>
#include <optional>
#include <unordered_set>

#include <core/platform/cancellation.h>
#include <ui/files/browser/nerim_remote_file_browser_model.h>
#include <ui/files/browser/remote_path_orders.h>

namespace nerim {

namespace {

constexpr std::string_view removedKind = "removed";

void sortByDepth(std::vector<std::string>& paths) {
    std::sort(paths.begin(), paths.end(), [](const std::string& a, const std::string& b) {
        return remotePathDepthOrder(a, b);
    });
}

std::vector<std::string> inDepthOrder(const std::set<std::string>& paths) {
    std::vector<std::string> sorted(paths.begin(), paths.end());
    sortByDepth(sorted);
    return sorted;
}

// Whether the directory is at or below one of the removed paths: only the directory itself
// and its prefixes that end at a "/" (with or without that "/") can be such a path, so a
// batch of thousands of removals costs a few lookups per directory.
bool belowRemoved(std::string_view directory, const std::unordered_set<std::string_view>& removed) {
    if (removed.contains(directory)) {
        return true;
    }
    for (std::size_t at = 0; at < directory.size(); ++at) {
        if (directory[at] != '/') {
            continue;
        }
        if (removed.contains(directory.substr(0, at)) ||
            (at + 1 < directory.size() && removed.contains(directory.substr(0, at + 1)))) {
            return true;
        }
    }
    return false;
}

} // namespace

std::vector<std::string> NerimRemoteFileBrowserModel::directoriesAffected(
    std::string_view rootPath, const std::set<std::string>& loaded,
    const std::vector<NerimRemoteFileChange>& changes, bool requiresRescan) {
    const auto rootChanged = std::any_of(
        changes.begin(), changes.end(),
        [rootPath](const NerimRemoteFileChange& change) { return change.path == rootPath; });
    if (requiresRescan || rootChanged) {
        return inDepthOrder(loaded);
    }
    std::unordered_set<std::string_view> removed;
    std::set<std::string> result;
    // Hashed views: a batch of thousands looks up each path without copying it.
    const std::unordered_set<std::string_view> loadedViews(loaded.begin(), loaded.end());
    const auto isLoaded = [&loadedViews](std::string_view path) {
        return loadedViews.contains(path);
    };
    for (const auto& change : changes) {
        const bool isRemoval = change.kind == removedKind;
        if (isRemoval) {
            removed.insert(change.path);
        }
        if (const auto parent = remoteParentDirectory(change.path, rootPath);
            parent && isLoaded(*parent)) {
            result.emplace(*parent);
        }
        if (!isRemoval && isLoaded(change.path)) {
            result.insert(change.path);
        }
    }
    std::vector<std::string> affected;
    affected.reserve(result.size());
    for (const auto& directory : result) {
        if (removed.empty() || !belowRemoved(directory, removed)) {
            affected.push_back(directory);
        }
    }
    sortByDepth(affected);
    return affected;
}

void NerimRemoteFileBrowserModel::queueDirectoryRefreshes(
    const std::vector<NerimRemoteFileChange>& changes, bool requiresRescan, Workspace workspace) {
    std::set<std::string> loaded;
    for (const auto& [directory, listing] : children_) {
        loaded.emplace_hint(loaded.end(), directory);
    }
    for (auto& directory : directoriesAffected(rootPath_, loaded, changes, requiresRescan)) {
        queued_.insert(std::move(directory));
    }
    scheduleDirectoryRefresh(std::move(workspace));
}

void NerimRemoteFileBrowserModel::scheduleDirectoryRefresh(Workspace workspace) {
    if (directoryRefreshTask_ || queued_.empty()) {
        return; // a running task takes up the queue
    }
    refreshTicket_ = UUID::random();
    auto body = [weak = weak_from_this(), ticket = refreshTicket_, workspace] {
        return runDirectoryRefresh(weak, ticket, workspace);
    };
    directoryRefreshTask_ = Task<void>::spawn(environment_.mainExecutor, std::move(body));
}

asio::awaitable<void> NerimRemoteFileBrowserModel::runDirectoryRefresh(Weak weak, UUID ticket,
                                                                       Workspace workspace) {
    try {
        co_await workspace->continuousClock().sleep(directoryRefreshDelay);
    } catch (...) {
        co_return; // cancelled: the queue keeps its directories
    }
    auto self = weak.lock();
    if (!self) {
        co_return;
    }
    auto directories = inDepthOrder(self->queued_);
    self->queued_.clear();
    co_await self->reloadDirectories(std::move(directories), workspace);
    // Whoever renewed the ticket has already replaced or cleared the handle.
    if (self->refreshTicket_ == ticket && !self->retired_) {
        self->directoryRefreshTask_ = {};
        self->scheduleDirectoryRefresh(workspace);
    }
}

void NerimRemoteFileBrowserModel::cancelDirectoryRefresh() {
    refreshTicket_ = UUID::random();
    if (directoryRefreshTask_) {
        directoryRefreshTask_.cancel();
        directoryRefreshTask_ = {};
    }
    queued_.clear();
}

std::vector<std::string> NerimRemoteFileBrowserModel::loadedDirectories() const {
    std::vector<std::string> directories;
    directories.reserve(children_.size());
    for (const auto& [directory, listing] : children_) {
        directories.push_back(directory);
    }
    sortByDepth(directories);
    return directories;
}

asio::awaitable<void> NerimRemoteFileBrowserModel::refreshLoadedDirectories(Workspace workspace) {
    auto self = shared_from_this();
    if (loading_) {
        co_return; // a refresh or another reload runs
    }
    setLoading(true);
    co_await reloadDirectories(loadedDirectories(), std::move(workspace));
    setLoading(false);
}

asio::awaitable<void>
NerimRemoteFileBrowserModel::reloadDirectories(std::vector<std::string> directories,
                                               Workspace workspace) {
    auto self = shared_from_this();
    // Each successful load clears errorMessage: a failure is shown again at the end, or a
    // later directory's success would hide it.
    std::optional<std::string> failure;
    for (auto& directory : directories) {
        const bool cancelled = co_await isTaskCancelled();
        if (cancelled || retired_) {
            co_return;
        }
        if (!children_.contains(directory)) {
            continue; // dropped by its parent's reload
        }
        std::exception_ptr error;
        try {
            co_await loadDirectory(std::move(directory), workspace, true);
        } catch (...) {
            error = std::current_exception();
        }
        if (error && isCancellation(error)) {
            co_return;
        }
        if (error) {
            failure = errorText(error);
            setErrorMessage(failure);
        }
    }
    publishCurrentFiles();
    if (failure) {
        setErrorMessage(std::move(failure));
    }
}

} // namespace nerim
