/*
 * Brings a remote text file into its shared state, with concurrent requests for a path joining one
 * task. load starts or joins that task, loadTask repeats fetch while newer requests came in, and
 * fetchSteps tries the copy on disk, asks the host for the current version and downloads only when
 * no matching copy exists or the load is forced. Other work can run at every suspension, so
 * isStale is checked before a result is installed. Blocking file work goes to blockingPool.
 */
#include <core/platform/cancellation.h>
#include <ui/files/text/nerim_remote_text_cache.h>
#include <ui/files/text/nerim_remote_text_decoding.h>
#include <ui/files/text/nerim_remote_text_disk.h>

namespace nerim {

asio::awaitable<void> NerimRemoteTextCache::load(std::string path,
                                                 std::shared_ptr<NerimHostWorkspace> workspace,
                                                 bool force) {
    auto self = shared_from_this();
    auto state = self->state(path);
    // The marks are set before looking for a running load. loadTask finds the forced mark after
    // its current fetch and goes round again, so a forced request that joins an older load still
    // gets a fetch of its own.
    if (force) {
        self->forcedPaths_.insert(path);
        self->invalidatedPaths_.insert(path);
    }
    if (const auto running = self->loads_.find(path); running != self->loads_.end()) {
        // A copy, because loadTask can erase the map entry while this coroutine waits.
        const auto task = running->second.task;
        co_await task.join();
        co_return;
    }
    if (!force && state->document() && !self->invalidatedPaths_.contains(path)) {
        self->touch(path);
        co_return;
    }
    const auto id = UUID::random();
    // A queued load holds the cache and the workspace only weakly, so it keeps neither alive until
    // loadTask locks them.
    auto task = Task<void>::spawn(
        self->environment_.mainExecutor,
        [owner = std::weak_ptr(self), weakWorkspace = std::weak_ptr(workspace), state, path, id]() {
            return loadTask(owner, weakWorkspace, state, path, id);
        });
    // A task that ended before it was stored leaves no entry behind.
    if (!task.isFinished()) {
        self->loads_[path] = Loading{id, task};
    }
    co_await task.join();
}

asio::awaitable<void> NerimRemoteTextCache::loadTask(std::weak_ptr<NerimRemoteTextCache> owner,
                                                     std::weak_ptr<NerimHostWorkspace> workspace,
                                                     StatePointer state, std::string path,
                                                     UUID id) {
    auto self = owner.lock();
    auto host = workspace.lock();
    if (!self || !host) {
        co_return;
    }
    for (;;) {
        // Both are read before the fetch: a generation that differs afterwards shows a change in
        // between, and since the forced mark is used up here, one found later is a new request.
        const auto seen = state->generation();
        const bool forced = self->forcedPaths_.erase(path) > 0;
        co_await self->fetch(path, state, host, forced);
        const bool cancelled = co_await isTaskCancelled();
        // Generation 4 before and 5 after leads to another round; 4 and 4 with no new forced mark
        // ends the loop.
        if (cancelled || !self->isCurrentState(path, state) ||
            (state->generation() == seen && !self->forcedPaths_.contains(path))) {
            break;
        }
    }
    // The id tells this task's entry from one that a later load stored under the same path, which
    // must stay.
    if (const auto entry = self->loads_.find(path);
        entry != self->loads_.end() && entry->second.id == id) {
        self->loads_.erase(entry);
    }
}

asio::awaitable<void> NerimRemoteTextCache::fetch(std::string path, StatePointer state,
                                                  std::shared_ptr<NerimHostWorkspace> workspace,
                                                  bool forced) {
    // Taken before the first suspension, as the point of comparison for the later isStale checks.
    const FetchStart start{state->generation(), workspace->fileLifecycle(), identityScope_};
    std::exception_ptr failure;
    try {
        co_await fetchSteps(path, state, workspace, forced, start);
    } catch (...) {
        // A catch handler may not contain co_await, so the exception is kept and reported after
        // the block.
        failure = std::current_exception();
    }
    if (failure) {
        const bool cancelled = co_await isTaskCancelled();
        report(failure, cancelled, path, state, *workspace, start);
    }
    // Clears the flag after success, failure and cancellation alike, but leaves it alone when the
    // path has been given another state.
    if (isCurrentState(path, state)) {
        state->setIsLoading(false);
    }
}

asio::awaitable<std::optional<NerimRemoteTextDocument>>
NerimRemoteTextCache::readDiskCopy(std::string path, std::optional<std::string> expectedVersion) {
    // The lambda runs on the pool, so it takes values and does not touch the members of the cache
    // from there.
    auto read = [folders = environment_.folders, hostID = hostID_, path, scope = identityScope_,
                 expectedVersion]() -> std::optional<NerimRemoteTextDocument> {
        auto copy = readRemoteTextDiskCopy(folders, hostID, path, scope, expectedVersion);
        if (!copy) {
            return std::nullopt;
        }
        // Splitting very long lines into tokens is done here too, which keeps that cost off the
        // main executor.
        return copy->withLongLineRuns(syntaxLanguageForFileName(path));
    };
    co_return co_await environment_.blockingPool->run(std::move(read));
}

asio::awaitable<void>
NerimRemoteTextCache::fetchSteps(std::string path, StatePointer state,
                                 std::shared_ptr<NerimHostWorkspace> workspace, bool forced,
                                 FetchStart start) {
    // With nothing in memory, a disk copy of any version is shown first; the steps below confirm
    // or replace it once the host has answered.
    if (!state->document()) {
        std::optional<NerimRemoteTextDocument> copy;
        try {
            copy = co_await readDiskCopy(path, std::nullopt);
        } catch (...) {
            // An unreadable copy only means asking the server.
        }
        // The document is tested again because one may have been installed while the read was
        // suspended.
        if (copy && !state->document() && !isStale(path, state, *workspace, start)) {
            // A cache error from install is not final here: the load goes on to ask the host.
            try {
                install(std::move(*copy), path);
            } catch (const NerimRemoteTextCacheError&) {
            }
        }
    }
    // Only a path with nothing to show is marked as loading; a copy already in place is refreshed
    // without it.
    if (!state->document() && isCurrentState(path, state)) {
        state->setIsLoading(true);
    }

    std::optional<NerimDownloadDescriptor> descriptor;
    NerimRemoteFile file;
    std::string version;
    // With this protocol the descriptor brings the file data and a snapshot that serves as
    // version, and is kept for the download. Otherwise a stat supplies the file, and the version
    // is a hash of its size and time.
    if (workspace->host().connectionProtocol == NerimHostProtocol::nerim) {
        descriptor = co_await workspace->beginRemoteDownload(path);
        file = descriptor->file;
        version = descriptor->snapshot;
    } else {
        file = co_await workspace->statRemoteFile(path);
        version = sftpFileVersion(file);
    }
    const bool cancelled = co_await isTaskCancelled();
    if (cancelled || isStale(path, state, *workspace, start)) {
        co_return;
    }
    // Checked against the size the host reports, so an oversized file is refused before any
    // transfer.
    if (file.size > remoteTextLargestFile) {
        throw NerimRemoteTextCacheError::tooLarge(file.size);
    }
    // A forced load skips both shortcuts and downloads even when the version is unchanged.
    if (!forced) {
        if (state->document() && state->document()->version() == version) {
            // While the path stays in invalidatedPaths_, load does not accept the document in
            // memory, so the mark goes once the version is confirmed.
            invalidatedPaths_.erase(path);
            touch(path);
            state->setErrorMessage(std::nullopt);
            co_return;
        }
        // Unlike the first read, this one accepts only the version just reported by the host.
        auto copy = co_await readDiskCopy(path, version);
        const bool cancelledAfterRead = co_await isTaskCancelled();
        if (cancelledAfterRead || isStale(path, state, *workspace, start)) {
            co_return;
        }
        if (copy) {
            install(std::move(*copy), path);
            invalidatedPaths_.erase(path);
            co_return;
        }
    }
    co_await download(path, state, workspace, std::move(descriptor), std::move(file),
                      std::move(version), start);
}

asio::awaitable<void>
NerimRemoteTextCache::download(std::string path, StatePointer state,
                               std::shared_ptr<NerimHostWorkspace> workspace,
                               std::optional<NerimDownloadDescriptor> descriptor,
                               NerimRemoteFile file, std::string version, FetchStart start) {
    auto& pool = *environment_.blockingPool;
    // Runs on the pool since it creates and checks folders. The random name keeps simultaneous
    // downloads apart.
    auto makeDestination = [folders = environment_.folders] {
        return remoteTextDownloadFolder(folders) / UUID::random().lowercaseString();
    };
    const auto destination = co_await pool.run(std::move(makeDestination));
    auto remove = [destination] { removeRemoteTextDownload(destination); };

    std::exception_ptr failure;
    try {
        if (descriptor) {
            co_await workspace->downloadDescribedFile(std::move(*descriptor), destination, true);
        } else {
            co_await workspace->downloadRemoteFile(std::move(file), destination, true);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    const bool cancelled = co_await isTaskCancelled();
    if (failure || cancelled || isStale(path, state, *workspace, start)) {
        // The files are removed before the exception goes on, so a failed or abandoned transfer
        // leaves no partial download.
        co_await pool.run(remove);
        if (failure) {
            std::rethrow_exception(failure);
        }
        co_return;
    }

    // Off the main thread: read, decode, and store the disk copy (content, then metadata).
    auto store = [folders = environment_.folders, hostID = hostID_, path, destination, version,
                  scope = start.scope] {
        // Removes the download on every way out of the lambda, including an exception from
        // decoding or writing.
        struct Removal {
            std::filesystem::path file;
            ~Removal() { removeRemoteTextDownload(file); }
        } removal{destination};
        const auto bytes = readRemoteTextDownload(destination);
        // Decoding comes before the writes, so unsupported text throws before the disk copy is
        // touched.
        auto decoded = decodeRemoteText(bytes);
        NerimRemoteTextDocument document(std::move(decoded.lines), version,
                                         static_cast<std::int64_t>(bytes.size()),
                                         std::move(decoded.encodingName));
        // If work stops between the two writes, the old record still names the old version and
        // fails the check against a new one. In the reverse order old content would pass as the
        // new version.
        writeRemoteTextContent(folders, hostID, path, bytes);
        writeRemoteTextDiskMetadata(folders, hostID, path, document, scope);
        return document.withLongLineRuns(syntaxLanguageForFileName(path));
    };
    auto document = co_await pool.run(std::move(store));
    const bool cancelledAfterStore = co_await isTaskCancelled();
    // The stored copy stays on disk even when the result is no longer wanted here, as it carries
    // the version and scope it was fetched under.
    if (cancelledAfterStore || isStale(path, state, *workspace, start)) {
        co_return;
    }
    install(std::move(document), path);
    invalidatedPaths_.erase(path);
    // Only a download adds to the disk cache, so pruning starts here and not after a load served
    // from a copy.
    startPrune();
}

void NerimRemoteTextCache::startPrune() {
    auto prune = [pool = environment_.blockingPool, folders = environment_.folders,
                  hostID = hostID_]() -> asio::awaitable<void> {
        auto trim = [folders, hostID] { pruneRemoteTextDisk(folders, hostID); };
        try {
            co_await pool->run(std::move(trim));
        } catch (...) {
            // A failed prune leaves the folder for the next one.
        }
    };
    // Finished tasks are swept at each start, which keeps the list from growing.
    std::erase_if(prunes_, [](const Task<void>& task) { return task.isFinished(); });
    prunes_.push_back(Task<void>::spawn(environment_.mainExecutor, std::move(prune)));
}

// The result may include tasks that have finished since the last startPrune.
std::vector<Task<void>> NerimRemoteTextCache::runningPrunes() const {
    return prunes_;
}

} // namespace nerim
