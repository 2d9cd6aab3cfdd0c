#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <core/client/nerim_client.h>
#include <core/client/nerim_remote_file_records.h>
#include <core/identity/uuid.h>
#include <core/platform/blocking_pool.h>
#include <core/platform/task.h>
#include <core/text/nerim_localization.h>
#include <ui/files/browser/nerim_remote_directory_budget.h>
#include <ui/files/model/nerim_remote_project_state.h>
#include <ui/model/nerim_change_signal.h>
#include <ui/model/nerim_host_workspace.h>

namespace nerim {

// What a browser runs on and reads besides its project.
struct NerimRemoteFileBrowserEnvironment {
    asio::any_io_executor mainExecutor; // the workspace's (the GUI executor in the application)
    std::shared_ptr<const NerimLocalization> localization;
    std::shared_ptr<BlockingPool> blockingPool;
    std::filesystem::path cachesFolder; // empty: the user's caches folder
};

// The lazily loaded directory tree of one remote project: the breadcrumb to the current
// directory, the listings loaded page by page within the host's shared budget, the expanded
// directories, the Git status, the running transfer and the last preview. Every published
// field has its own change signal, told only when the value changed. Operations never throw
// to the views (except ensureLoaded and loadDirectory, which pass the load's error on);
// failures show in errorMessage, cancellations never.
// Owning executor: environment.mainExecutor; every member is called there. Tasks hold the
// model and the workspace weakly.
class NerimRemoteFileBrowserModel
    : public std::enable_shared_from_this<NerimRemoteFileBrowserModel> {
    struct Private {};

public:
    static constexpr std::uint32_t pageSize = 500;
    static constexpr std::size_t entriesPerRun = 20'000;
    static constexpr std::size_t pagesPerRun = 40;
    // A publication that keys more new entries than this sorts on the blocking pool.
    static constexpr std::size_t sortOnPoolAbove = 2'000;

    struct Location {
        std::string title;
        std::string path;
        friend bool operator==(const Location&, const Location&) = default;
    };
    struct Transfer {
        std::string title;
        std::uint64_t completed = 0;
        std::uint64_t total = 0;
        friend bool operator==(const Transfer&, const Transfer&) = default;
    };
    // One row of the flattened tree. A row refers into childrenByDirectory and
    // nextCursorByDirectory instead of copying them (20,000 rows are rebuilt per
    // publication): it is valid until either changes; id() makes a lasting copy.
    struct TreeItem {
        enum class Kind { file, loadMore };
        struct ID {
            Kind kind = Kind::file;
            std::string path; // the entry's, or the directory's for loadMore
            friend bool operator==(const ID&, const ID&) = default;
        };
        Kind kind = Kind::file;
        const NerimRemoteFile* file = nullptr; // kind file only
        std::string_view path;                 // the entry's, or the directory's for loadMore
        int depth = 0;

        ID id() const { return {kind, std::string(path)}; }
        // The directory a loadMore row fetches the next page of.
        std::string_view directory() const { return path; }
    };
    using PageLoader = std::function<asio::awaitable<NerimClient::FileListPage>(
        std::string path, std::string cursor, std::uint32_t limit)>;
    using DirectoryChanged = std::function<void(const std::string& path)>;
    using ExpansionChanged = std::function<void(const std::set<std::string>& expanded)>;
    using Workspace = std::shared_ptr<NerimHostWorkspace>;

    static std::shared_ptr<NerimRemoteFileBrowserModel>
    make(const NerimRemoteProjectState& project, std::shared_ptr<NerimRemoteDirectoryBudget> budget,
         DirectoryChanged directoryChanged, ExpansionChanged expansionChanged,
         PageLoader pageLoader, NerimRemoteFileBrowserEnvironment environment);
    NerimRemoteFileBrowserModel(Private, const NerimRemoteProjectState& project,
                                std::shared_ptr<NerimRemoteDirectoryBudget> budget,
                                DirectoryChanged directoryChanged,
                                ExpansionChanged expansionChanged, PageLoader pageLoader,
                                NerimRemoteFileBrowserEnvironment environment);
    ~NerimRemoteFileBrowserModel();
    NerimRemoteFileBrowserModel(const NerimRemoteFileBrowserModel&) = delete;
    NerimRemoteFileBrowserModel& operator=(const NerimRemoteFileBrowserModel&) = delete;

    // --- Published state and its change signals ---
    const std::vector<Location>& locations() const { return locations_; }
    const std::vector<NerimRemoteFile>& files() const { return files_; }
    const std::map<std::string, std::vector<NerimRemoteFile>>& childrenByDirectory() const {
        return children_;
    }
    const std::map<std::string, std::string>& nextCursorByDirectory() const { return cursors_; }
    const std::set<std::string>& loadingDirectories() const { return loadingDirectories_; }
    const std::set<std::string>& expandedDirectories() const { return expanded_; }
    const std::optional<NerimGitRepositoryStatus>& gitStatus() const { return gitStatus_; }
    const std::optional<std::string>& gitStatusError() const { return gitStatusError_; }
    bool loading() const { return loading_; }
    const std::optional<Transfer>& transfer() const { return transfer_; }
    const std::optional<std::filesystem::path>& previewURL() const { return previewURL_; }
    const std::optional<std::string>& errorMessage() const { return errorMessage_; }
    const std::optional<TreeItem::ID>& treeTopItem() const { return treeTopItem_; }

    struct Signals {
        NerimChangeSignal locations, files, childrenByDirectory, nextCursorByDirectory,
            loadingDirectories, expandedDirectories, gitStatus, gitStatusError, loading, transfer,
            previewURL, errorMessage, treeTopItem;
    };
    Signals& changes() { return signals_; }

    // The views write these.
    void setErrorMessage(std::optional<std::string> message);
    void setPreviewURL(std::optional<std::filesystem::path> url);
    void setTreeTopItem(std::optional<TreeItem::ID> item);

    // --- Unpublished state ---
    const std::string& rootPath() const { return rootPath_; }
    bool retired() const { return retired_; }
    const UUID& cacheID() const { return cacheID_; }
    const std::shared_ptr<NerimRemoteDirectoryBudget>& budget() const { return budget_; }
    bool hasDirectoryTask(const std::string& path) const { return tasks_.contains(path); }
    std::size_t directoryTaskCount() const { return tasks_.size(); }
    const std::set<std::string>& pendingDirectoryRefreshes() const { return pending_; }
    std::set<std::string>& queuedDirectoryRefreshes() { return queued_; }
    const UUID& refreshTicket() const { return refreshTicket_; }

    // --- State, tree and navigation ---
    const Location& currentLocation() const { return locations_.back(); }
    bool showsInitialLoading() const { return loading_ && !children_.contains(rootPath_); }
    // Appends the rows below `directory` (its entries at `depth`, expanded directories'
    // entries below them, a load-more row after a directory with more pages).
    void appendTreeItems(const std::string& directory, int depth,
                         std::vector<TreeItem>& rows) const;
    asio::awaitable<void> refresh(Workspace workspace, bool force);
    asio::awaitable<void> ensureLoaded(std::string path, Workspace workspace);
    asio::awaitable<void> loadTree(Workspace workspace);
    asio::awaitable<void> toggleDirectory(NerimRemoteFile entry, Workspace workspace);
    void showDirectory(const std::string& path, const std::string& name);
    asio::awaitable<void> loadNextPage(std::string directory, Workspace workspace);
    asio::awaitable<void> refreshGitStatus(Workspace workspace);
    // Ends the browser's work and gives its budget back; the published fields stay.
    void retire();

    // --- Paged loading ---
    // Continues the directory's listing (refresh: from the first page), joining a running
    // load of the same path. Throws CancellationError for every stale outcome.
    asio::awaitable<void> loadDirectory(std::string path, Workspace workspace, bool refresh);

    // --- Coalesced refresh of watched changes ---
    // The window in which batches of changes gather before one reload.
    static constexpr std::chrono::milliseconds directoryRefreshDelay{500};
    // The loaded directories a batch touches, parents first: every one on a rescan or a
    // change of the root itself, else the loaded parents of the changed paths and the changed
    // paths that are loaded directories, without those at or below a removed path.
    static std::vector<std::string>
    directoriesAffected(std::string_view rootPath, const std::set<std::string>& loaded,
                        const std::vector<NerimRemoteFileChange>& changes, bool requiresRescan);
    // One batch of the project watch: its affected directories join the queue and the
    // refresh task is started when none runs.
    void queueDirectoryRefreshes(const std::vector<NerimRemoteFileChange>& changes,
                                 bool requiresRescan, Workspace workspace);
    void scheduleDirectoryRefresh(Workspace workspace);
    // Stops the refresh task (a reload in progress stops before its next directory) and
    // empties the queue; directory loads already running go on.
    void cancelDirectoryRefresh();
    bool hasDirectoryRefreshTask() const { return static_cast<bool>(directoryRefreshTask_); }
    // Reloads every loaded directory, parents first; does nothing while `loading` is set.
    asio::awaitable<void> refreshLoadedDirectories(Workspace workspace);
    // Reloads the directories still listed, in the given order; a failure shows in
    // errorMessage and the others go on. Never throws.
    asio::awaitable<void> reloadDirectories(std::vector<std::string> directories,
                                            Workspace workspace);

    // --- File actions, transfers and previews ---
    void goTo(const Location& location);
    void goUp();
    asio::awaitable<void> createFolder(std::string name, Workspace workspace);
    asio::awaitable<void> rename(NerimRemoteFile entry, std::string newName, Workspace workspace);
    asio::awaitable<void> remove(NerimRemoteFile entry, Workspace workspace);
    asio::awaitable<void> upload(std::vector<std::filesystem::path> files, Workspace workspace);
    asio::awaitable<void> preview(NerimRemoteFile entry, Workspace workspace);
    asio::awaitable<void> previewPath(std::string path, Workspace workspace);
    // The preview file of an entry, its folders made; throws a filesystem error. Disk work:
    // the actions call it on the blocking pool.
    std::filesystem::path previewCacheURL(const NerimRemoteFile& entry, const UUID& hostID) const;
    // The progress handler of a transfer titled `title`; holds the model weakly.
    NerimHostWorkspace::TransferProgress updateTransfer(std::string title);

    // The parent folder of an entry's path, by the last "/" (nothing without one: the
    // project's "." root holds it when the root is ".").
    std::optional<std::string> parentDirectory(const std::string& path) const;

private:
    using Weak = std::weak_ptr<NerimRemoteFileBrowserModel>;

    // Each entry's sort key, beside the listing: a page is merged in by binary search and
    // its duplicates found the same way (the key ends with the path).
    struct ListingIndex {
        std::vector<std::string> keys;
    };
    struct DirectoryTask {
        UUID id;
        Task<void> task;
    };
    struct Collected {
        std::vector<NerimRemoteFile> entries;
        std::unordered_set<std::string> paths;
    };

    static asio::awaitable<void> runDirectoryTask(Weak weak,
                                                  std::weak_ptr<NerimHostWorkspace> workspace,
                                                  std::string path, UUID id,
                                                  NerimHostWorkspace::FileLifecycle lifecycle);
    // Cancelled, retired, replaced or on another connection: CancellationError.
    static asio::awaitable<Workspace>
    requireCurrentRun(const Weak& weak, const std::weak_ptr<NerimHostWorkspace>& workspace,
                      const std::string& path, const UUID& id,
                      const NerimHostWorkspace::FileLifecycle& lifecycle);
    // Reserves the listing's size, then stores it: the sorted new entries in place of the
    // listing (`replace`) or merged into it; prunes after a complete refresh. Throws the
    // budget's refusal and changes nothing then.
    void commitListing(const std::string& path, std::vector<NerimRemoteFile> entries,
                       std::vector<std::string> keys, std::unordered_set<std::string> paths,
                       bool replace, std::string nextCursor,
                       const std::vector<NerimRemoteFile>& baseline);
    // The refresh task: after the window, reloads what was queued by then, and starts the
    // next task when more was queued meanwhile and `ticket` is still the browser's.
    static asio::awaitable<void> runDirectoryRefresh(Weak weak, UUID ticket, Workspace workspace);
    std::vector<std::string> loadedDirectories() const;
    void finishDirectoryTask(const std::string& path, const UUID& id);
    void pruneRemovedDirectories(const std::vector<NerimRemoteFile>& baseline,
                                 const std::unordered_set<std::string>& fresh);
    void publishCurrentFiles();

    asio::awaitable<void> afterChange(Workspace workspace, std::vector<std::string> parents);
    std::string errorText(const std::exception_ptr& error) const;
    void appendRows(const std::string& directory, int depth, std::vector<TreeItem>& rows) const;

    void setLocations(std::vector<Location> locations);
    void setFiles(std::vector<NerimRemoteFile> files);
    void setExpanded(std::set<std::string> expanded);
    void setLoadingDirectory(const std::string& path, bool loading);
    void setLoading(bool loading);
    void setTransfer(std::optional<Transfer> transfer);
    void setGitStatus(std::optional<NerimGitRepositoryStatus> status);
    void setGitStatusError(std::optional<std::string> text);
    std::vector<Location> breadcrumbs(const std::string& current, const std::string& name) const;

    const NerimRemoteFileBrowserEnvironment environment_;
    Signals signals_;

    std::vector<Location> locations_;
    std::vector<NerimRemoteFile> files_;
    std::map<std::string, std::vector<NerimRemoteFile>> children_;
    std::map<std::string, ListingIndex> indexes_;
    std::map<std::string, std::string> cursors_;
    std::set<std::string> loadingDirectories_;
    std::set<std::string> expanded_;
    std::optional<NerimGitRepositoryStatus> gitStatus_;
    std::optional<std::string> gitStatusError_;
    bool loading_ = false;
    std::optional<Transfer> transfer_;
    std::optional<std::filesystem::path> previewURL_;
    std::optional<std::string> errorMessage_;
    std::optional<TreeItem::ID> treeTopItem_;

    const DirectoryChanged directoryChanged_;
    const ExpansionChanged expansionChanged_;
    const PageLoader pageLoader_;
    const std::string rootPath_;
    bool retired_ = false;
    const UUID cacheID_ = UUID::random();
    const std::shared_ptr<NerimRemoteDirectoryBudget> budget_;
    std::map<std::string, DirectoryTask> tasks_;
    std::set<std::string> pending_;
    std::set<std::string> queued_;
    Task<void> directoryRefreshTask_;
    UUID refreshTicket_ = UUID::random();
};

} // namespace nerim
