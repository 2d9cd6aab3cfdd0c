/*
 * Selects, saves and deletes hosts and manages the workspace that belongs to each. The workspaces_
 * map holds at most one workspace per host id, created when the host is first selected and rebuilt
 * when an existing host is saved. A workspace that must go leaves the map in one of two ways:
 * retireWorkspace waits for its disconnect, while dropWorkspace lets that run in the background.
 * Saving and deleting also update the host's sync entry, persist both lists and schedule a
 * synchronization.
 */
#include <algorithm>
#include <variant>

#include <core/text/localized_name_order.h>
#include <ui/files/model/nerim_remote_project_store.h>
#include <ui/model/nerim_app_model.h>

namespace nerim {

// The id is stored even when no workspace can be shown for it. A workspace already in the map is
// reused, so selecting another host and coming back does not cost the connection.
void NerimAppModel::selectHost(std::optional<UUID> id) {
    setSelectedHostID(id);
    if (!id) {
        setSelectedWorkspace(nullptr);
        return;
    }
    const auto host =
        std::find_if(hosts_.begin(), hosts_.end(),
                     [&](const NerimHostProfile& profile) { return profile.id == *id; });
    // While the old workspace is still disconnecting, a new one for the same host would exist
    // beside it. The selection stays without a workspace until saveHost or applyHostSyncEntries
    // selects again after the wait.
    if (host == hosts_.end() || retiringWorkspaceIDs_.contains(*id)) {
        setSelectedWorkspace(nullptr);
        return;
    }
    if (auto live = workspaces_.find(*id); live != workspaces_.end()) {
        setSelectedWorkspace(live->second);
        return;
    }
    auto workspace = workspaceFor(*host);
    workspaces_[*id] = workspace;
    setSelectedWorkspace(std::move(workspace));
}

// Combines the optional per-host services with the model's own. The four assignments below
// override whatever the factory supplied, while the project store and localization are filled in
// only where it left them empty.
std::shared_ptr<NerimHostWorkspace> NerimAppModel::workspaceFor(const NerimHostProfile& profile) {
    auto services = services_.workspaceServices ? services_.workspaceServices(profile)
                                                : NerimHostWorkspaceServices{};
    services.mainExecutor = services_.mainExecutor;
    services.keychain = services_.keychain;
    services.blockingPool = services_.blockingPool;
    services.knownHosts = knownHosts_;
    if (!services.projectStore && services_.defaults) {
        services.projectStore = std::make_shared<NerimRemoteProjectStore>(services_.defaults);
    }
    if (!services.localization) {
        services.localization = services_.localization;
    }
    // The model holds the workspace, so a strong handle here would form a cycle and neither would
    // be destroyed. The captured name is the one at creation; a saved rename builds a new
    // workspace and with it a new callback.
    services.identityUnlocked = [owner = weak_from_this(),
                                 hostName = profile.name](UUID keyID, std::string authorizedKey) {
        if (auto model = owner.lock()) {
            model->recordUnlockedKey(keyID, std::move(authorizedKey), hostName);
        }
    };
    auto workspace = NerimHostWorkspace::make(profile, std::move(services));
    // Passes the workspace's changes on to the model's own observers, so that views watching only
    // the model also notice a new connection status.
    workspaceSubscriptions_[profile.id] =
        workspace->observers().observe([owner = weak_from_this()] {
            if (auto model = owner.lock()) {
                model->changed_.willChange();
            }
        });
    return workspace;
}

// Adds or replaces a host by id. An existing host has its old workspace disconnected first and
// gets a new one built from the new profile; a new host gets its workspace from selectHost at the
// end.
asio::awaitable<void> NerimAppModel::saveHost(NerimHostProfile profile) {
    auto self = shared_from_this();
    const auto id = profile.id;
    const bool existed = std::any_of(hosts_.begin(), hosts_.end(),
                                     [&](const NerimHostProfile& host) { return host.id == id; });
    // A working copy: the edit and the sort happen on it, and setHosts then publishes the result
    // as a single change.
    auto hosts = hosts_;
    if (existed) {
        co_await retireWorkspace(id);
        // Other work (a synchronization, another save) may have changed the list meanwhile: the
        // id is found again, and a list without it gets the profile appended.
        hosts = hosts_;
        const auto position =
            std::find_if(hosts.begin(), hosts.end(),
                         [&](const NerimHostProfile& host) { return host.id == id; });
        if (position != hosts.end()) {
            *position = profile;
        } else {
            hosts.push_back(profile);
        }
        // A workspace another save made during the wait must not be dropped while connected.
        dropWorkspace(id);
        // This has to follow dropWorkspace: workspaceFor stores its subscription under the same
        // id, and a later drop would erase it again.
        workspaces_[id] = workspaceFor(profile);
    } else {
        hosts.push_back(profile);
    }
    sortByLocalizedName(hosts,
                        [](const NerimHostProfile& host) -> std::string_view { return host.name; });
    setHosts(std::move(hosts));
    // Replaces any earlier entry for the id as a whole. The current time and a fresh mutation id
    // mark this save as a change of its own for the merge.
    hostSyncEntries_[id] = NerimHostSyncEntry{profile, referenceDateNow(), UUID::random(), false};
    persistHosts();
    selectHost(id);
    scheduleHostSync();
}

// Positions refer to hosts_ as it is at the call, and those past the end are ignored. With hosts
// A, B, C and positions 1 and 7, B is removed and A, C remain.
void NerimAppModel::deleteHosts(const std::set<std::size_t>& positions) {
    std::vector<NerimHostProfile> removed;
    std::vector<NerimHostProfile> remaining;
    for (std::size_t index = 0; index < hosts_.size(); ++index) {
        (positions.contains(index) ? removed : remaining).push_back(hosts_[index]);
    }
    if (removed.empty()) {
        return;
    }
    setHosts(std::move(remaining));
    const auto now = referenceDateNow();
    for (const auto& profile : removed) {
        // A host without a sync entry still needs one to carry the deletion; the empty id given
        // here is replaced just below.
        auto entry = hostSyncEntries_.contains(profile.id)
                         ? hostSyncEntries_.at(profile.id)
                         : NerimHostSyncEntry{profile, now, UUID(), false};
        entry.modifiedAt = now;
        entry.mutationID = UUID::random();
        // The entry stays in the map as a deletion mark, so both the stored snapshot and the next
        // synchronization carry it. Erasing it would leave nothing to tell the store that the host
        // is gone.
        entry.isDeleted = true;
        hostSyncEntries_[profile.id] = std::move(entry);
    }
    for (const auto& profile : removed) {
        dropWorkspace(profile.id);
        removeHostFiles(profile.id);
    }
    persistHosts();
    // dropWorkspace clears the selected workspace but not the selected id, so the id can still be
    // compared here. By now hosts_ holds only the remaining hosts: its first takes over, or
    // nothing is selected when it is empty.
    if (selectedHostID_ &&
        std::any_of(removed.begin(), removed.end(), [&](const NerimHostProfile& profile) {
            return profile.id == *selectedHostID_;
        })) {
        selectHost(hosts_.empty() ? std::nullopt : std::optional<UUID>(hosts_.front().id));
    }
    scheduleHostSync();
}

void NerimAppModel::removeHostFiles(const UUID& id) {
    if (!services_.removeHostFiles) {
        return;
    }
    // Copies of remote files may hold secrets: they go with their host, off the main thread.
    auto remove = [pool = services_.blockingPool, removal = services_.removeHostFiles,
                   id]() -> asio::awaitable<void> {
        auto call = [removal, id] { removal(id); };
        try {
            co_await pool->run(std::move(call));
        } catch (...) {
            // Leftovers are the caches' to prune; a failure here changes nothing else.
        }
    };
    // The job holds the pool, the removal function and the id but not the model, and nobody waits
    // for it.
    Task<void>::spawn(services_.mainExecutor, std::move(remove));
}

// Returns at once and leaves the disconnect to a task; use retireWorkspace where the next step has
// to wait for the connection to end.
void NerimAppModel::dropWorkspace(const UUID& id) {
    workspaceSubscriptions_.erase(id);
    auto found = workspaces_.find(id);
    if (found == workspaces_.end()) {
        return;
    }
    // Taken out before the erase, so the object outlives its map entry for the comparison below
    // and for the task.
    auto workspace = std::move(found->second);
    workspaces_.erase(found);
    if (selectedWorkspace_ == workspace) {
        setSelectedWorkspace(nullptr);
    }
    // A forgotten workspace would keep its client, its attachments' input leases and its
    // forward listeners alive: it is disconnected in the background.
    std::erase_if(droppedDisconnects_, [](const Task<void>& task) { return task.isFinished(); });
    // The handle is kept so that flush can wait for the disconnect. Pruning finished tasks on each
    // drop keeps the list from growing with every workspace ever dropped.
    droppedDisconnects_.push_back(
        Task<void>::spawn(services_.mainExecutor,
                          [workspace = std::move(workspace)] { return workspace->disconnect(); }));
}

// Does all its bookkeeping before the wait, so other work that runs meanwhile finds no workspace
// for this id. The selected workspace may be cleared here, and the caller selects again
// afterwards.
asio::awaitable<void> NerimAppModel::retireWorkspace(UUID id) {
    auto self = shared_from_this();
    auto found = workspaces_.find(id);
    if (found == workspaces_.end()) {
        co_return;
    }
    auto workspace = std::move(found->second);
    workspaces_.erase(found);
    workspaceSubscriptions_.erase(id);
    // Makes selectHost refuse to build a replacement until the disconnect below has finished.
    retiringWorkspaceIDs_.insert(id);
    if (selectedWorkspace_ == workspace) {
        setSelectedWorkspace(nullptr);
    }
    co_await workspace->disconnect();
    retiringWorkspaceIDs_.erase(id);
}

asio::awaitable<void> NerimAppModel::disconnectHost(UUID id) {
    if (auto found = workspaces_.find(id); found != workspaces_.end()) {
        // This copy keeps the workspace alive across the wait even if it is dropped from the map
        // meanwhile. The two cancel methods below do the same; none of the three removes the
        // workspace.
        auto workspace = found->second;
        co_await workspace->disconnect();
    }
}

asio::awaitable<void> NerimAppModel::cancelReconnect(UUID id) {
    if (auto found = workspaces_.find(id); found != workspaces_.end()) {
        auto workspace = found->second;
        co_await workspace->cancelReconnect();
    }
}

asio::awaitable<void> NerimAppModel::cancelConnect(UUID id) {
    if (auto found = workspaces_.find(id); found != workspaces_.end()) {
        auto workspace = found->second;
        co_await workspace->cancelConnect();
    }
}

// A host that has no workspace counts as not connected; the queries below answer false in the same
// case.
bool NerimAppModel::isConnected(const UUID& id) const {
    auto found = workspaces_.find(id);
    return found != workspaces_.end() &&
           std::holds_alternative<NerimWorkspaceConnected>(found->second->status());
}

bool NerimAppModel::canUseNerimClient(const UUID& id) const {
    auto found = workspaces_.find(id);
    return found != workspaces_.end() && found->second->canUseNerimClient();
}

bool NerimAppModel::isReconnecting(const UUID& id) const {
    auto found = workspaces_.find(id);
    return found != workspaces_.end() && found->second->isReconnecting();
}

bool NerimAppModel::isConnecting(const UUID& id) const {
    auto found = workspaces_.find(id);
    return found != workspaces_.end() && found->second->isConnecting();
}

// An empty result means that the host has no workspace, which the yes-or-no queries above cannot
// tell apart from an idle one.
std::optional<NerimWorkspaceStatus> NerimAppModel::workspaceStatus(const UUID& id) const {
    auto found = workspaces_.find(id);
    if (found == workspaces_.end()) {
        return std::nullopt;
    }
    return found->second->status();
}

} // namespace nerim
