/*
 * Carries out what the user does in the remote file browser: moving along the breadcrumbs,
 * creating, renaming, removing, uploading and previewing. The changing actions await the workspace
 * first and then reload listings by force, because the cached ones no longer match the server.
 * Failures end up in the error message, and uploads and removals first pass through the failure
 * texts for clearer words. Upload and preview also publish a transfer while they run and clear it
 * before they report an outcome.
 */
#include <core/platform/cancellation.h>
#include <core/platform/user_folders.h>
#include <ui/files/browser/nerim_remote_file_browser_model.h>
#include <ui/files/browser/remote_preview_cache.h>
#include <ui/files/model/remote_byte_paths.h>

#include "browser_failure_texts.h"

namespace nerim {

namespace {

constexpr std::string_view uploadingTitle = "正在上传 %@";
constexpr std::string_view preparingTitle = "正在准备 %@";

// A transfer's title in the interface language: what is done, then the file's name.
std::string transferTitle(const NerimLocalization* localization, std::string_view key,
                          const std::string& name) {
    // A named local, because the span only points at it and it must live until formatText returns.
    const FormatArgument argument(name);
    return localization ? localization->format(key, {argument})
                        : formatText(key, std::span(&argument, 1));
}

} // namespace

void NerimRemoteFileBrowserModel::goTo(const Location& location) {
    // A location outside the trail is ignored. In a trail A, B, C, going to B keeps A and B, since
    // the range runs to one past the match.
    const auto found = std::find(locations_.begin(), locations_.end(), location);
    if (found == locations_.end()) {
        return;
    }
    setLocations(std::vector<Location>(locations_.begin(), std::next(found)));
    if (directoryChanged_) {
        directoryChanged_(location.path);
    }
}

void NerimRemoteFileBrowserModel::goUp() {
    // The first location is the top, so a trail of one stays as it is.
    if (locations_.size() < 2) {
        return;
    }
    setLocations(std::vector<Location>(locations_.begin(), std::prev(locations_.end())));
    // Called after the trail is replaced, so currentLocation() is already the parent.
    if (directoryChanged_) {
        directoryChanged_(currentLocation().path);
    }
}

// Takes no reference to the model itself: rename and remove hold one across this await, and a new
// caller must do the same.
asio::awaitable<void> NerimRemoteFileBrowserModel::afterChange(Workspace workspace,
                                                               std::vector<std::string> parents) {
    // An entry of another listed folder (the tree shows every expanded one): its own folder is
    // reloaded too, before the current directory's files are published.
    for (const auto& parent : parents) {
        // The current directory is skipped because the refresh below reloads it, and a folder
        // never listed has no stale rows to replace.
        if (parent == currentLocation().path || !children_.contains(parent)) {
            continue;
        }
        std::exception_ptr error;
        try {
            co_await loadDirectory(parent, workspace, true);
        } catch (...) {
            error = std::current_exception();
        }
        // A parent that fails to load is reported, but the loop goes on and the refresh still
        // runs.
        if (error && !isCancellation(error)) {
            setErrorMessage(errorText(error));
        }
    }
    co_await refresh(std::move(workspace), true);
}

asio::awaitable<void> NerimRemoteFileBrowserModel::createFolder(std::string name,
                                                                Workspace workspace) {
    // The coroutine frame keeps the model alive while it is suspended, even if the view drops its
    // own reference.
    auto self = shared_from_this();
    if (name.empty()) {
        co_return;
    }
    std::exception_ptr error;
    try {
        co_await workspace->createRemoteDirectory(currentLocation().path, name);
    } catch (...) {
        error = std::current_exception();
    }
    if (error) {
        setErrorMessage(errorText(error));
        co_return;
    }
    // Forced, since the directory is usually listed already and an unforced refresh would return
    // the cached listing without the new folder.
    co_await refresh(workspace, true);
}

asio::awaitable<void> NerimRemoteFileBrowserModel::rename(NerimRemoteFile entry,
                                                          std::string newName,
                                                          Workspace workspace) {
    auto self = shared_from_this();
    if (newName.empty()) {
        co_return;
    }
    // The entry's own folder, not the current directory: the tree shows entries of every
    // expanded folder, and the current one is only the last toggled.
    const auto parent = parentDirectory(entry.path).value_or(currentLocation().path);
    std::exception_ptr error;
    try {
        co_await workspace->renameRemoteItem(entry, parent, newName);
    } catch (...) {
        error = std::current_exception();
    }
    if (error) {
        setErrorMessage(errorText(error));
        co_return;
    }
    // The same parent serves the rename and the reload, so both concern the folder the entry
    // really sits in, even when the user navigates during the await.
    std::vector<std::string> parents{parent};
    co_await afterChange(workspace, std::move(parents));
}

asio::awaitable<void> NerimRemoteFileBrowserModel::remove(NerimRemoteFile entry,
                                                          Workspace workspace) {
    auto self = shared_from_this();
    // C++ does not allow co_await inside a catch handler, so the error is carried out to where
    // removalFailureText can be awaited.
    std::exception_ptr error;
    try {
        co_await workspace->removeRemoteItem(entry);
    } catch (...) {
        error = std::current_exception();
    }
    if (error) {
        setErrorMessage(co_await removalFailureText(entry, workspace, errorText(error),
                                                    environment_.localization.get()));
        co_return;
    }
    // Stays empty when the entry has no parent within the root; afterChange then only refreshes
    // the current directory.
    std::vector<std::string> parents;
    if (auto parent = parentDirectory(entry.path)) {
        parents.push_back(std::move(*parent));
    }
    co_await afterChange(workspace, std::move(parents));
}

NerimHostWorkspace::TransferProgress
NerimRemoteFileBrowserModel::updateTransfer(std::string title) {
    // The workspace may hold this callback longer than the model lives, so it captures a weak
    // pointer and does nothing once the model is gone. The title is copied in because each report
    // publishes a whole new Transfer.
    return [weak = Weak(weak_from_this()), title = std::move(title)](std::uint64_t completed,
                                                                     std::uint64_t total) {
        if (auto model = weak.lock()) {
            model->setTransfer(Transfer{title, completed, total});
        }
    };
}

asio::awaitable<void> NerimRemoteFileBrowserModel::upload(std::vector<std::filesystem::path> files,
                                                          Workspace workspace) {
    auto self = shared_from_this();
    // With no files, any transfer shown is cleared and the listing is simply reloaded.
    if (files.empty()) {
        setTransfer(std::nullopt);
        co_await refresh(workspace, true);
        co_return;
    }
    std::exception_ptr error;
    std::string failedPath;
    for (const auto& file : files) {
        // Security-scoped access to picked files has no counterpart here: nothing to start.
        const auto title = transferTitle(environment_.localization.get(), uploadingTitle,
                                         file.filename().string());
        // Both numbers are zero until the first progress report brings the real total.
        setTransfer(Transfer{title, 0, 0});
        // Taken now: a navigation during the batch sends the later files to the new folder.
        const auto directory = currentLocation().path;
        auto progress = updateTransfer(title);
        try {
            co_await workspace->uploadFile(file, directory, false, std::move(progress));
        } catch (...) {
            error = std::current_exception();
        }
        if (error) {
            // Built from the directory this file was sent to, not from the current one, so the
            // later stat asks about the right path after a navigation. The break leaves the
            // remaining files untried.
            failedPath = appendingRemotePathComponent(directory, file.filename().string());
            break;
        }
    }
    // Cleared before the failure text is awaited, so no transfer stays on show while the server is
    // asked again.
    setTransfer(std::nullopt);
    if (error) {
        if (!isCancellation(error)) {
            setErrorMessage(co_await uploadFailureText(
                error, workspace, failedPath, errorText(error), environment_.localization.get()));
        }
        co_return;
    }
    co_await refresh(workspace, true);
}

std::filesystem::path NerimRemoteFileBrowserModel::previewCacheURL(const NerimRemoteFile& entry,
                                                                   const UUID& hostID) const {
    // A folder set in the environment takes precedence over the user's own caches folder.
    const auto caches =
        environment_.cachesFolder.empty() ? userCachesFolder() : environment_.cachesFolder;
    return remotePreviewFile(caches, hostID, entry);
}

asio::awaitable<void> NerimRemoteFileBrowserModel::preview(NerimRemoteFile entry,
                                                           Workspace workspace) {
    auto self = shared_from_this();
    if (entry.kind == NerimRemoteFileKind::directory) {
        co_return;
    }
    // With a pool, the path preparation and the permission change run there, away from the
    // coroutine's own thread; without one they run in place.
    const auto pool = environment_.blockingPool;
    std::filesystem::path destination;
    std::exception_ptr error;
    try {
        // Everything is captured by value, and the host's id is read before the hop, so the pool's
        // thread does not touch the workspace.
        auto makeFolder = [self, entry, host = workspace->id()] {
            return self->previewCacheURL(entry, host);
        };
        if (pool) {
            destination = co_await pool->run(std::move(makeFolder));
        } else {
            destination = makeFolder();
        }
    } catch (...) {
        error = std::current_exception();
    }
    // A failure to prepare the destination skips the download and falls through to the shared
    // clean-up and report below.
    if (!error) {
        const auto title =
            transferTitle(environment_.localization.get(), preparingTitle, entry.name());
        // The listing already knows the size, so the total can be shown before the first report.
        setTransfer(Transfer{title, 0, entry.size});
        auto progress = updateTransfer(title);
        try {
            co_await workspace->downloadRemoteFileReportingProgress(entry, destination, true,
                                                                    std::move(progress));
            // Replaces the mode with read and write for the owner alone. The error_code overload
            // keeps a file system that refuses this from turning a finished download into a failed
            // preview.
            auto tighten = [destination] {
                std::error_code ignored;
                std::filesystem::permissions(destination,
                                             std::filesystem::perms::owner_read |
                                                 std::filesystem::perms::owner_write,
                                             std::filesystem::perm_options::replace, ignored);
            };
            if (pool) {
                co_await pool->run(std::move(tighten));
            } else {
                tighten();
            }
        } catch (...) {
            error = std::current_exception();
        }
    }
    setTransfer(std::nullopt);
    if (error) {
        if (!isCancellation(error)) {
            setErrorMessage(errorText(error));
        }
        co_return;
    }
    // Published last, so an observer that opens the file finds the download complete and its
    // permissions already handled.
    setPreviewURL(destination);
}

asio::awaitable<void> NerimRemoteFileBrowserModel::previewPath(std::string path,
                                                               Workspace workspace) {
    auto self = shared_from_this();
    // A bare path carries neither kind nor size, which preview needs, so the record is fetched
    // first. A directory then ends quietly inside preview, which also reports its own errors.
    NerimRemoteFile entry;
    std::exception_ptr error;
    try {
        entry = co_await workspace->statRemoteFile(path);
    } catch (...) {
        error = std::current_exception();
    }
    if (error) {
        if (!isCancellation(error)) {
            setErrorMessage(errorText(error));
        }
        co_return;
    }
    co_await preview(std::move(entry), std::move(workspace));
}

} // namespace nerim
