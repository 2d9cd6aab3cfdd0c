// GCC 12 misreads the coroutine frame's own operator delete as a mismatch (see
// ui/model/src/nerim_host_workspace_connect.cpp).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <algorithm>
#include <numeric>
#include <variant>

#include <core/platform/cancellation.h>
#include <ui/files/browser/nerim_remote_file_browser_model.h>
#include <ui/files/browser/remote_path_orders.h>
#include <ui/files/model/nerim_remote_directory_cache_error.h>
#include <ui/files/workspace/remote_file_display_order.h>

namespace nerim {

namespace {

using CacheError = NerimRemoteDirectoryCacheError;

// New entries in tree order with their keys.
struct SortedEntries {
    // Parallel vectors: keys[i] is the sort key of entries[i], so whatever reorders or drops an
    // entry must do the same to its key.
    std::vector<NerimRemoteFile> entries;
    std::vector<std::string> keys;
};

// Computes each key once and sorts an index array by the keys, so no collation runs inside the
// comparator and the records move only once, into their final places. Comparing std::string values
// compares bytes as unsigned, which is what the keys rely on.
SortedEntries sortByTreeOrder(std::vector<NerimRemoteFile> entries, const std::string& locale) {
    const NerimRemoteFileDisplayOrder collation(locale);
    std::vector<std::string> keys;
    keys.reserve(entries.size());
    for (const auto& entry : entries) {
        keys.push_back(remoteFileTreeSortKey(entry, collation));
    }
    std::vector<std::size_t> order(entries.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::sort(order.begin(), order.end(),
              [&keys](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
    SortedEntries sorted;
    sorted.entries.reserve(entries.size());
    sorted.keys.reserve(entries.size());
    for (const auto index : order) {
        sorted.entries.push_back(std::move(entries[index]));
        sorted.keys.push_back(std::move(keys[index]));
    }
    return sorted;
}

asio::awaitable<SortedEntries> sortEntries(std::vector<NerimRemoteFile> entries, std::string locale,
                                           std::shared_ptr<BlockingPool> pool) {
    // Small batches are sorted inline without a suspension; a missing pool has the same effect at
    // any size.
    if (!pool || entries.size() <= NerimRemoteFileBrowserModel::sortOnPoolAbove) {
        co_return sortByTreeOrder(std::move(entries), locale);
    }
    // Keying thousands of names takes milliseconds: off the main thread, same result.
    auto sort = [entries = std::move(entries), locale]() mutable {
        return sortByTreeOrder(std::move(entries), locale);
    };
    co_return co_await pool->run(std::move(sort));
}

bool isConnected(const NerimHostWorkspace& workspace) {
    return std::holds_alternative<NerimWorkspaceConnected>(workspace.status());
}

} // namespace

// Joins the task already registered for the path or starts one, so concurrent callers share a
// single run. The caller that starts a task gets its outcome as it is, cancellation included,
// while a caller that joined one may go round the loop again.
asio::awaitable<void>
NerimRemoteFileBrowserModel::loadDirectory(std::string path, Workspace workspace, bool refresh) {
    auto self = shared_from_this();
    for (;;) {
        co_await checkCancellation();
        if (retired_) {
            throw CancellationError();
        }
        // The mark is set on every pass, since a cancelled task may already have consumed the
        // earlier one. A task that has not begun yet turns into a refresh because of it, and a
        // running one sees it after its commit and runs again. A joined task that ends without an
        // error has therefore served this refresh too.
        if (refresh) {
            pending_.insert(path);
        }
        const auto running = tasks_.find(path);
        if (running == tasks_.end()) {
            const auto id = UUID::random();
            // The body holds only weak references, so a running load keeps neither the model nor
            // the workspace alive. The lifecycle value is taken here, and a later difference from
            // the workspace's own tells the run that it is stale.
            auto body = [weak = Weak(self), owner = std::weak_ptr<NerimHostWorkspace>(workspace),
                         path, id, lifecycle = workspace->fileLifecycle()] {
                return runDirectoryTask(weak, owner, path, id, lifecycle);
            };
            // Registered before it is created, in the same turn: an executor that runs the
            // body at once (an io_context's does) finds it, and a second caller joins it.
            tasks_[path] = DirectoryTask{id, {}};
            auto task = Task<void>::spawn(environment_.mainExecutor, std::move(body));
            // A body that ran to its end inside spawn has already removed its registration.
            // Storing the handle without this check would bring back an entry that nobody
            // finishes, and later callers would join a dead task.
            if (const auto registered = tasks_.find(path);
                registered != tasks_.end() && registered->second.id == id) {
                registered->second.task = task;
            }
            co_await task.value();
            co_return;
        }
        // The handle is copied because the registration may be erased during the wait, which would
        // leave the iterator dangling.
        const auto joined = running->second.task;
        // A handler may not contain co_await, so the error is carried out of the catch block and
        // examined after it.
        std::exception_ptr error;
        try {
            co_await joined.value();
        } catch (...) {
            error = std::current_exception();
        }
        if (!error) {
            co_return;
        }
        // A genuine failure is shared by everyone who joined; only a cancellation leads to another
        // attempt.
        if (!isCancellation(error)) {
            std::rethrow_exception(error);
        }
        // The joined task went stale (a replaced connection): start over on the live one.
        const bool cancelled = co_await isTaskCancelled();
        // Starting over makes sense only while this caller is not cancelled itself, the model is
        // in use and the workspace is connected. Otherwise the cancellation is passed on.
        if (retired_ || cancelled || !isConnected(*workspace)) {
            throw CancellationError();
        }
    }
}

// Called again after suspensions, because anything may have changed meanwhile: the task cancelled,
// the model or workspace destroyed, the path handed to another task, or the connection replaced.
// Each of these ends the run as a cancellation, not as an error to show. The result is a strong
// reference for the next request.
asio::awaitable<NerimRemoteFileBrowserModel::Workspace>
NerimRemoteFileBrowserModel::requireCurrentRun(const Weak& weak,
                                               const std::weak_ptr<NerimHostWorkspace>& owner,
                                               const std::string& path, const UUID& id,
                                               const NerimHostWorkspace::FileLifecycle& lifecycle) {
    const bool cancelled = co_await isTaskCancelled();
    auto model = weak.lock();
    auto workspace = owner.lock();
    if (cancelled || !model || !workspace || model->retired_) {
        throw CancellationError();
    }
    const auto registration = model->tasks_.find(path);
    if (registration == model->tasks_.end() || registration->second.id != id ||
        workspace->fileLifecycle() != lifecycle) {
        throw CancellationError();
    }
    co_return workspace;
}

// Loads one directory and publishes it. A plain run fetches the one page after the stored cursor;
// a refresh starts at the first page and replaces the listing. The model is locked only in short
// scopes, so that it is not kept alive while a request waits.
asio::awaitable<void>
NerimRemoteFileBrowserModel::runDirectoryTask(Weak weak, std::weak_ptr<NerimHostWorkspace> owner,
                                              std::string path, UUID id,
                                              NerimHostWorkspace::FileLifecycle lifecycle) {
    bool refreshRun = false;
    {
        auto model = weak.lock();
        if (!model || owner.expired()) {
            throw CancellationError();
        }
        // Taking the mark decides the kind of run. One set after this point is found after the
        // commit.
        refreshRun = model->pending_.erase(path) > 0;
        if (!refreshRun) {
            // A complete listing: nothing to request and nothing to publish.
            const auto cursor = model->cursors_.find(path);
            // A stored empty cursor means that the last page was reached, whereas no stored cursor
            // means that the directory was never listed and the first page is due.
            if (cursor != model->cursors_.end() && cursor->second.empty()) {
                model->finishDirectoryTask(path, id);
                co_return;
            }
        }
        model->setLoadingDirectory(path, true);
    }
    std::exception_ptr failure;
    try {
        for (;;) {
            std::vector<NerimRemoteFile> baseline;
            std::string cursor;
            std::string locale = "en_US";
            std::shared_ptr<BlockingPool> pool;
            PageLoader loader;
            {
                auto model = weak.lock();
                if (!model) {
                    throw CancellationError();
                }
                const auto stored = model->children_.find(path);
                // The old listing is copied for two later uses: its size says how far a refresh
                // must read, and its directories are compared with the new ones to find those that
                // vanished.
                if (refreshRun && stored != model->children_.end()) {
                    baseline = stored->second;
                }
                if (!refreshRun) {
                    const auto next = model->cursors_.find(path);
                    cursor = next == model->cursors_.end() ? std::string() : next->second;
                }
                if (model->environment_.localization) {
                    locale = remoteFileDisplayLocale(*model->environment_.localization);
                }
                pool = model->environment_.blockingPool;
                loader = model->pageLoader_;
            }
            // A refresh reads at least as many entries as were listed before, so a scrolled list
            // does not shrink to one page. With 250 stored entries and pages of 100 it stops after
            // the third page, at 300, and keeps that page's cursor. The minimum of 1 makes it read
            // past empty pages that still carry a cursor.
            const std::size_t target = std::max<std::size_t>(baseline.size(), 1);
            Collected collected;
            std::set<std::string> requested;
            for (;;) {
                auto workspace = co_await requireCurrentRun(weak, owner, path, id, lifecycle);
                // A cursor that comes back within one run would make the refresh request the same
                // pages in a circle.
                if (!requested.insert(cursor).second) {
                    throw CacheError(CacheError::Kind::repeatedCursor);
                }
                NerimClient::FileListPage page;
                std::exception_ptr requestError;
                try {
                    if (loader) {
                        page = co_await loader(path, cursor, pageSize);
                    } else {
                        page = co_await workspace->listRemoteDirectoryPage(path, cursor, pageSize);
                    }
                } catch (...) {
                    requestError = std::current_exception();
                }
                if (requestError) {
                    // An error that arrives after the run lost its model, its task or its
                    // connection is a consequence of that loss. Reported as a cancellation, it
                    // lets joined callers retry on the live connection and shows no message.
                    const bool cancelled = co_await isTaskCancelled();
                    auto model = weak.lock();
                    const bool live = model && !model->retired_ && !cancelled &&
                                      workspace->fileLifecycle() == lifecycle;
                    if (!live) {
                        throw CancellationError();
                    }
                    std::rethrow_exception(requestError);
                }
                co_await requireCurrentRun(weak, owner, path, id, lifecycle);
                // Duplicates of the stored listing are found by key when the page is merged.
                for (auto& entry : page.entries) {
                    // A path repeated across pages of one run is kept once, in its first form. The
                    // set stays complete for the later search for vanished directories.
                    if (collected.paths.insert(entry.path).second) {
                        collected.entries.push_back(std::move(entry));
                    }
                }
                // Exceeding a limit fails the run before anything is published, so a listing is
                // never silently cut short. A plain run's entry total is checked in commitListing,
                // where the stored entries are counted as well.
                if ((refreshRun && collected.entries.size() > entriesPerRun) ||
                    requested.size() > pagesPerRun) {
                    throw CacheError(CacheError::Kind::capacity);
                }
                cursor = std::move(page.nextCursor);
                if (refreshRun && !cursor.empty() && collected.entries.size() < target) {
                    continue;
                }
                break;
            }
            auto sorted = co_await sortEntries(std::move(collected.entries), locale, pool);
            // Sorting may have waited on the pool, so the run has to prove itself current once
            // more before it changes the model.
            co_await requireCurrentRun(weak, owner, path, id, lifecycle);
            auto model = weak.lock();
            model->commitListing(path, std::move(sorted.entries), std::move(sorted.keys),
                                 std::move(collected.paths), refreshRun, std::move(cursor),
                                 baseline);
            // Nothing suspends between the commit, this test and the removal of the registration.
            // A refresh request thus either leaves its mark in time to be seen here or finds no
            // task and starts a new one.
            if (model->pending_.erase(path) > 0) {
                // A refresh asked during this run: again from the first page, same task.
                refreshRun = true;
                continue;
            }
            model->finishDirectoryTask(path, id);
            co_return;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // Clears the registration and the loading mark after a failure. If another task has taken over
    // the path, the id differs and its state is left alone.
    if (auto model = weak.lock()) {
        model->finishDirectoryTask(path, id);
    }
    std::rethrow_exception(failure);
}

// Merges a page into the stored listing, or replaces the listing on a refresh, keeping the entries
// and their key index parallel and sorted. Limits are checked before the stored data changes, so a
// refused commit leaves an existing listing as it was.
void NerimRemoteFileBrowserModel::commitListing(const std::string& path,
                                                std::vector<NerimRemoteFile> entries,
                                                std::vector<std::string> keys,
                                                std::unordered_set<std::string> paths, bool replace,
                                                std::string nextCursor,
                                                const std::vector<NerimRemoteFile>& baseline) {
    // Must be read before the subscripts below, which create empty entries for an unknown path.
    const bool existed = children_.contains(path);
    auto& stored = children_[path];
    auto& index = indexes_[path];
    const auto forgetNew = [&] {
        if (!existed) {
            // Never listed: leave no empty listing behind.
            children_.erase(path);
            indexes_.erase(path);
        }
    };
    if (!replace && !stored.empty()) {
        // Entries the listing holds already: the same path has the same name, so its key
        // differs at most in the leading kind byte.
        std::size_t kept = 0;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            auto other = keys[i];
            // The kind byte is flipped to find a path whose kind changed between pages: an entry
            // stored with 0 in front is also found when the page brings it with 1. In both cases
            // the stored entry stays and the new one is dropped.
            other[0] = other[0] == '\x00' ? '\x01' : '\x00';
            const bool known = std::binary_search(index.keys.begin(), index.keys.end(), keys[i]) ||
                               std::binary_search(index.keys.begin(), index.keys.end(), other);
            if (!known) {
                // Skips moving an element onto itself while nothing has been dropped yet.
                if (kept != i) {
                    entries[kept] = std::move(entries[i]);
                    keys[kept] = std::move(keys[i]);
                }
                ++kept;
            }
        }
        entries.resize(kept);
        keys.resize(kept);
    }
    // The size the listing will have. With 300 stored entries and a page of 100 of which 20 were
    // known, 80 remain and the count is 380.
    const auto count = replace ? entries.size() : stored.size() + entries.size();
    try {
        if (count > entriesPerRun) {
            throw CacheError(CacheError::Kind::capacity);
        }
        budget_->reserve(cacheID_, path, static_cast<std::int64_t>(count));
    } catch (...) {
        forgetNew();
        throw;
    }
    // A first listing counts as a change even when it is empty, so that observers learn the
    // directory has been read.
    bool changed = !existed;
    if (replace) {
        changed = changed || stored != entries;
        if (changed) {
            stored = std::move(entries);
        }
        // The keys are replaced even if the entries are equal, since they depend on the locale
        // used for this run.
        index.keys = std::move(keys);
    } else if (!entries.empty()) {
        // Both sides are sorted by key: each new entry finds its place by binary search, so
        // the listing's own keys are compared about log n times per new entry.
        std::vector<NerimRemoteFile> merged;
        std::vector<std::string> mergedKeys;
        merged.reserve(count);
        mergedKeys.reserve(count);
        auto from = index.keys.begin();
        for (std::size_t fresh = 0; fresh < entries.size(); ++fresh) {
            // The search starts where the last one ended, which is valid because the new keys
            // ascend. For stored b, d, f and new c, e, the passes append b c and then d e, and the
            // tail after the loop adds f.
            const auto until = std::upper_bound(from, index.keys.end(), keys[fresh]);
            // One offset serves both vectors, which works only while entries and keys have the
            // same length and order.
            std::move(stored.begin() + (from - index.keys.begin()),
                      stored.begin() + (until - index.keys.begin()), std::back_inserter(merged));
            std::move(from, until, std::back_inserter(mergedKeys));
            merged.push_back(std::move(entries[fresh]));
            mergedKeys.push_back(std::move(keys[fresh]));
            from = until;
        }
        std::move(stored.begin() + (from - index.keys.begin()), stored.end(),
                  std::back_inserter(merged));
        std::move(from, index.keys.end(), std::back_inserter(mergedKeys));
        stored = std::move(merged);
        index.keys = std::move(mergedKeys);
        changed = true;
    }
    if (changed) {
        signals_.childrenByDirectory.notify();
    }
    const auto cursor = cursors_.find(path);
    if (cursor == cursors_.end() || cursor->second != nextCursor) {
        cursors_[path] = nextCursor;
        signals_.nextCursorByDirectory.notify();
    }
    // Only a refresh that reached the last page proves that a directory is gone; before that, a
    // missing one may be on a page not yet read.
    if (replace && nextCursor.empty()) {
        pruneRemovedDirectories(baseline, paths);
    }
    setErrorMessage(std::nullopt);
}

void NerimRemoteFileBrowserModel::finishDirectoryTask(const std::string& path, const UUID& id) {
    const auto registration = tasks_.find(path);
    // This makes the call harmless for a task that was pruned or replaced: it can neither remove
    // its successor's registration nor clear its loading mark.
    if (registration == tasks_.end() || registration->second.id != id) {
        return; // a newer task owns the directory
    }
    tasks_.erase(registration);
    setLoadingDirectory(path, false);
}

// Drops everything held for directories that were in the old listing but not in the new one,
// together with all that lies below them.
void NerimRemoteFileBrowserModel::pruneRemovedDirectories(
    const std::vector<NerimRemoteFile>& baseline, const std::unordered_set<std::string>& fresh) {
    std::vector<std::string> removed;
    for (const auto& entry : baseline) {
        if (entry.kind == NerimRemoteFileKind::directory && !fresh.contains(entry.path)) {
            removed.push_back(entry.path);
        }
    }
    if (removed.empty()) {
        return;
    }
    // Matches whole path components: with /a/b removed, /a/b/c goes too, but /a/bc stays.
    const auto vanished = [&removed](const std::string& path) {
        return std::any_of(removed.begin(), removed.end(), [&path](const std::string& root) {
            return remotePathIsAtOrBelow(path, root);
        });
    };
    std::set<std::string> expanded;
    for (const auto& directory : expanded_) {
        if (!vanished(directory)) {
            expanded.insert(directory);
        }
    }
    // Paths are gathered from several containers because a directory may be in just one of them,
    // such as one whose first load is still running. Collecting them first also allows erasing in
    // the loop below.
    std::set<std::string> candidates;
    for (const auto& [directory, listing] : children_) {
        candidates.insert(directory);
    }
    for (const auto& [directory, task] : tasks_) {
        candidates.insert(directory);
    }
    candidates.insert(pending_.begin(), pending_.end());
    candidates.insert(queued_.begin(), queued_.end());
    bool listings = false;
    bool cursors = false;
    bool loadingMarks = false;
    std::vector<Task<void>> stopped;
    for (const auto& candidate : candidates) {
        if (!vanished(candidate)) {
            continue;
        }
        // The erase stands on the left of the || on purpose: with the flag first, short-circuiting
        // would skip every erase after the first hit.
        listings = children_.erase(candidate) > 0 || listings;
        indexes_.erase(candidate);
        cursors = cursors_.erase(candidate) > 0 || cursors;
        if (const auto task = tasks_.find(candidate); task != tasks_.end()) {
            stopped.push_back(task->second.task);
            tasks_.erase(task);
        }
        loadingMarks = loadingDirectories_.erase(candidate) > 0 || loadingMarks;
        budget_->release(cacheID_, candidate);
        pending_.erase(candidate);
        queued_.erase(candidate);
    }
    // Cancelled only after the registrations are gone, so the tasks' own cleanup finds nothing to
    // do; their loading marks were removed above.
    for (const auto& task : stopped) {
        task.cancel();
    }
    // Observers are notified once per kind of change, after the loop, so they do not see a
    // half-pruned state.
    if (listings) {
        signals_.childrenByDirectory.notify();
    }
    if (cursors) {
        signals_.nextCursorByDirectory.notify();
    }
    if (loadingMarks) {
        signals_.loadingDirectories.notify();
    }
    if (expanded != expanded_) {
        setExpanded(std::move(expanded));
        // The callback receives the reduced set after it has been stored, and is not called when
        // no expanded directory vanished.
        if (expansionChanged_) {
            expansionChanged_(expanded_);
        }
    }
}

} // namespace nerim
