/*
 * Backs a picker that walks remote folders and shows only directories. The caller changes the
 * trail with goTo, goUp or append and then calls load, which lists the last location; moving does
 * not load by itself. State is published through setters and checks that notify only on a real
 * change, so an observer may read the new value as soon as it is told.
 */
#include <algorithm>

#include <core/platform/cancellation.h>
#include <ui/files/browser/nerim_remote_directory_picker_model.h>
#include <ui/files/browser/remote_file_error_text.h>

namespace nerim {

NerimRemoteDirectoryPickerModel::NerimRemoteDirectoryPickerModel(
    std::shared_ptr<const NerimLocalization> localization)
    : localization_(std::move(localization)) {}

void NerimRemoteDirectoryPickerModel::setLocations(std::vector<Location> locations) {
    if (locations_ != locations) {
        locations_ = std::move(locations);
        signals_.locations.notify();
    }
}

void NerimRemoteDirectoryPickerModel::setLoading(bool loading) {
    if (loading_ != loading) {
        loading_ = loading;
        signals_.loading.notify();
    }
}

asio::awaitable<void>
NerimRemoteDirectoryPickerModel::load(std::shared_ptr<NerimHostWorkspace> workspace) {
    // Keeps the picker alive until the listing returns.
    auto self = shared_from_this();
    setLoading(true);
    std::vector<NerimRemoteFile> entries;
    // Held outside the handler so that success, failure and cancellation all reach the
    // setLoading(false) at the end.
    std::exception_ptr error;
    try {
        entries = co_await workspace->listRemoteDirectory(currentLocation().path);
    } catch (...) {
        error = std::current_exception();
    }
    if (!error) {
        // Files are dropped here, and copy_if keeps the folders in the order the server gave.
        std::vector<NerimRemoteFile> folders;
        std::copy_if(entries.begin(), entries.end(), std::back_inserter(folders),
                     [](const NerimRemoteFile& entry) {
                         return entry.kind == NerimRemoteFileKind::directory;
                     });
        // On an error this is not reached, so the last good folders stay on show.
        if (directories_ != folders) {
            directories_ = std::move(folders);
            signals_.directories.notify();
        }
    } else if (!isCancellation(error)) {
        // Nothing clears the text: a later success leaves it in place.
        auto text = remoteFileErrorText(error, localization_.get());
        if (errorMessage_ != text) {
            errorMessage_ = std::move(text);
            signals_.errorMessage.notify();
        }
    }
    setLoading(false);
}

void NerimRemoteDirectoryPickerModel::goTo(const Location& location) {
    const auto found = std::find(locations_.begin(), locations_.end(), location);
    // An unknown location changes nothing; a known one becomes the last of the trail, and those
    // after it are cut off.
    if (found != locations_.end()) {
        setLocations(std::vector<Location>(locations_.begin(), std::next(found)));
    }
}

void NerimRemoteDirectoryPickerModel::goUp() {
    // The first location cannot be left, so the trail never becomes empty here.
    if (locations_.size() >= 2) {
        setLocations(std::vector<Location>(locations_.begin(), std::prev(locations_.end())));
    }
}

void NerimRemoteDirectoryPickerModel::append(Location location) {
    // Works on a copy, because setLocations compares the new trail with the stored one to decide
    // whether to notify.
    auto locations = locations_;
    locations.push_back(std::move(location));
    setLocations(std::move(locations));
}

void NerimRemoteDirectoryPickerModel::clearErrorMessage() {
    if (errorMessage_) {
        errorMessage_.reset();
        signals_.errorMessage.notify();
    }
}

} // namespace nerim
