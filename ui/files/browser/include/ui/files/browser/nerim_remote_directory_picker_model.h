#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include <core/client/nerim_remote_file_records.h>
#include <core/text/nerim_localization.h>
#include <ui/files/browser/nerim_remote_file_browser_model.h>
#include <ui/model/nerim_change_signal.h>
#include <ui/model/nerim_host_workspace.h>

namespace nerim {

// The folder picker's model: a breadcrumb starting at "~" (the path ".", the server's current
// folder), the folders of its last location as listed, a loading flag and the last error. It
// caches nothing; the picker asks for a load after every change of the current folder. Loads
// are not serialised: the one that ends last decides what shows.
// Owning executor: the workspace's main executor.
class NerimRemoteDirectoryPickerModel
    : public std::enable_shared_from_this<NerimRemoteDirectoryPickerModel> {
public:
    using Location = NerimRemoteFileBrowserModel::Location;

    explicit NerimRemoteDirectoryPickerModel(std::shared_ptr<const NerimLocalization> localization);

    const std::vector<Location>& locations() const { return locations_; }
    const std::vector<NerimRemoteFile>& directories() const { return directories_; }
    bool loading() const { return loading_; }
    const std::optional<std::string>& errorMessage() const { return errorMessage_; }
    const Location& currentLocation() const { return locations_.back(); }

    struct Signals {
        NerimChangeSignal locations, directories, loading, errorMessage;
    };
    Signals& changes() { return signals_; }

    // Lists the current folder completely; never throws. A failure keeps the folders shown.
    asio::awaitable<void> load(std::shared_ptr<NerimHostWorkspace> workspace);
    void goTo(const Location& location);
    void goUp();
    // The picker opens a folder.
    void append(Location location);
    // The picker's alert was dismissed.
    void clearErrorMessage();

private:
    void setLocations(std::vector<Location> locations);
    void setLoading(bool loading);

    const std::shared_ptr<const NerimLocalization> localization_;
    Signals signals_;
    std::vector<Location> locations_{Location{"~", "."}};
    std::vector<NerimRemoteFile> directories_;
    bool loading_ = false;
    std::optional<std::string> errorMessage_;
};

} // namespace nerim
