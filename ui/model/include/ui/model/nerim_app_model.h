#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <core/hosts/nerim_host_profile.h>
#include <core/hosts/nerim_host_status.h>
#include <core/hosts/nerim_host_sync_entry.h>
#include <core/hosts/nerim_host_sync_storing.h>
#include <core/identity/nerim_key_algorithm.h>
#include <core/identity/nerim_key_record.h>
#include <core/identity/nerim_keychain.h>
#include <core/identity/nerim_known_hosts.h>
#include <core/platform/blocking_pool.h>
#include <core/platform/clock.h>
#include <core/platform/log.h>
#include <core/platform/one_shot_continuation.h>
#include <core/platform/task.h>
#include <core/platform/user_defaults.h>
#include <core/text/nerim_localization.h>
#include <ui/model/nerim_host_workspace.h>
#include <ui/model/nerim_host_workspace_services.h>
#include <ui/model/nerim_observers.h>
#include <ui/model/serial_work_queue.h>

namespace nerim {

// What the application model is made with.
struct NerimAppModelServices {
    // The executor the model and its workspaces live on (the GUI executor in the application).
    asio::any_io_executor mainExecutor;
    // The core executor, on which the process-wide known-hosts store is made when none is given.
    asio::any_io_executor coreExecutor;
    // Read once at construction; the model's writes run on `blockingPool`, in order.
    std::shared_ptr<UserDefaults> defaults;
    std::shared_ptr<BlockingPool> blockingPool;
    std::shared_ptr<NerimKeychain> keychain;
    // None: the model never synchronizes its hosts.
    std::shared_ptr<NerimHostSyncStoring> hostSyncStore;
    // The clock of the synchronization beat and of the pass after a local change; none: the
    // system's continuous clock on coreExecutor.
    std::shared_ptr<const ContinuousClock> continuousClock;
    // None: the process-wide store on the known_hosts file.
    std::shared_ptr<NerimKnownHosts> knownHosts;
    std::shared_ptr<const NerimLocalization> localization;
    // The per-host services of a new workspace; the model then sets its executor, key store,
    // known-hosts store and identity-unlocked callback.
    std::function<NerimHostWorkspaceServices(const NerimHostProfile&)> workspaceServices;
    // Removes what a deleted host's files left on disk (text copies, previews); it blocks on
    // the disk and runs on `blockingPool`. None: nothing is removed.
    std::function<void(const UUID& hostID)> removeHostFiles;
    std::shared_ptr<LogSink> logSink = systemLogSink();
};

// The root model of the window: the host profiles, the key records, the selected host and one
// workspace per opened host. Operations never throw to the views: key failures end in
// `errorMessage`. Key operations (reloadKeys included) run one after another in the order they
// were started, their key-store calls on the blocking pool; writes of the user defaults run
// there too, in order, so the main executor never waits on disk or D-Bus.
// Owning executor: services.mainExecutor; every member is called there.
class NerimAppModel : public std::enable_shared_from_this<NerimAppModel> {
    struct Private {};

public:
    static constexpr std::string_view hostsKey = "nerim.hosts.v1";
    static constexpr std::string_view hostSyncStateKey = "nerim.host-keychain-state.v1";
    static constexpr std::string_view legacyHostCloudStateKey = "nerim.host-cloud-state.v1";
    static constexpr std::string_view keysKey = "nerim.keys.v1";
    static constexpr std::string_view keyMetadataInitializedKey =
        "nerim.keys.metadata-initialized.v1";

    // Loads the stored state, selects the first host and queues the first key reload; returns
    // before the key store answers.
    static std::shared_ptr<NerimAppModel> make(NerimAppModelServices services);
    NerimAppModel(Private, NerimAppModelServices services);
    NerimAppModel(const NerimAppModel&) = delete;
    NerimAppModel& operator=(const NerimAppModel&) = delete;

    // Told after each change of a published field, and whenever a live workspace tells its own
    // observers (which it does before its change).
    NerimObservers& changed() { return changed_; }

    // Published state.
    const std::vector<NerimHostProfile>& hosts() const { return hosts_; }
    const std::vector<NerimKeyRecord>& keys() const { return keys_; }
    const std::optional<UUID>& selectedHostID() const { return selectedHostID_; }
    const std::shared_ptr<NerimHostWorkspace>& selectedWorkspace() const {
        return selectedWorkspace_;
    }
    const std::optional<std::string>& errorMessage() const { return errorMessage_; }
    const NerimHostSyncStatus& hostSyncStatus() const { return hostSyncStatus_; }
    void clearErrorMessage() { setErrorMessage(std::nullopt); }
    void setErrorMessage(std::optional<std::string> message);
    // Shows a failure's text in the interface language; the key manager reports the failures of
    // reading a chosen key file here.
    void failKeyOperation(std::exception_ptr error);

    // Other state.
    const std::map<UUID, std::shared_ptr<NerimHostWorkspace>>& workspaces() const {
        return workspaces_;
    }
    const std::set<UUID>& retiringWorkspaceIDs() const { return retiringWorkspaceIDs_; }
    const std::map<UUID, NerimKeyRecord>& keyMetadata() const { return keyMetadata_; }
    const std::map<UUID, NerimHostSyncEntry>& hostSyncEntries() const { return hostSyncEntries_; }
    const std::shared_ptr<NerimKnownHosts>& knownHosts() const { return knownHosts_; }
    const std::shared_ptr<NerimHostSyncStoring>& hostSyncStore() const {
        return services_.hostSyncStore;
    }
    bool hostSyncInProgress() const { return hostSyncInProgress_; }
    bool hostSyncPending() const { return hostSyncPending_; }

    // Host synchronization. The loop runs one pass at once and then every 30 seconds, each
    // followed by a key reload, until its task is cancelled. synchronizeHosts never fails (a
    // failure becomes hostSyncStatus) and runs one synchronization at a time: a call that
    // arrives meanwhile asks for one more pass. applyHostSyncEntries is a pass's last step.
    asio::awaitable<void> runHostSyncLoop();
    asio::awaitable<void> synchronizeHosts();
    asio::awaitable<void> applyHostSyncEntries(std::vector<NerimHostSyncEntry> entries);

    // Hosts, selection and workspaces.
    void selectHost(std::optional<UUID> id);
    // A new workspace for the profile, followed by the model; not stored in `workspaces`.
    std::shared_ptr<NerimHostWorkspace> workspaceFor(const NerimHostProfile& profile);
    asio::awaitable<void> saveHost(NerimHostProfile profile);
    // Positions in `hosts`; positions past the end are ignored.
    void deleteHosts(const std::set<std::size_t>& positions);
    asio::awaitable<void> retireWorkspace(UUID id);

    // Forwarded to the host's live workspace; nothing without one.
    asio::awaitable<void> disconnectHost(UUID id);
    asio::awaitable<void> cancelReconnect(UUID id);
    asio::awaitable<void> cancelConnect(UUID id);
    bool isConnected(const UUID& id) const;
    bool canUseNerimClient(const UUID& id) const;
    bool isReconnecting(const UUID& id) const;
    bool isConnecting(const UUID& id) const;
    std::optional<NerimWorkspaceStatus> workspaceStatus(const UUID& id) const;

    // Keys. Each returns once its turn in the key queue has run.
    asio::awaitable<void> reloadKeys();
    asio::awaitable<void> generateKey(std::string name, NerimKeyAlgorithm algorithm);
    asio::awaitable<void> importKey(std::vector<std::uint8_t> file, std::string name,
                                    std::optional<UUID> reimportID);
    asio::awaitable<void> renameKey(NerimKeyRecord record, std::string newName);
    asio::awaitable<void> deleteKey(UUID id);
    // Queued like the others; the caller does not wait.
    void recordUnlockedKey(UUID keyID, std::string publicKey, std::string hostName);
    // The id an imported key goes under; throws NerimKeychainError (importedKeyMismatch).
    UUID importedKeyID(const std::string& authorizedKey,
                       const std::optional<UUID>& reimportID) const;
    // The file's last path component trimmed, else "Imported Key".
    static std::string defaultImportedKeyName(const std::filesystem::path& file);

    // Start-up steps, public for the synchronization that applies a host list.
    void initializeKeyMetadataIfNeeded(bool force);
    void persistHosts();
    void persistKeyMetadata();

    // Returns once every key operation, every write of the user defaults and every disconnect of
    // a dropped workspace started before it has ended.
    asio::awaitable<void> flush();
    // Synchronizes a local host change that no pass has taken yet (after the pass running now,
    // if any, has ended), then flushes. The root view starts it when it goes, so that an edit
    // made just before quitting reaches the host sync store; the exit turns the GUI queue until
    // it has ended.
    asio::awaitable<void> writePendingChanges();

private:
    using Weak = std::weak_ptr<NerimAppModel>;

    void loadHosts();
    void loadHostSyncState();
    void loadKeyMetadata();
    // A background reload (the synchronization's) does not repeat the alert of the failure it
    // reported last; see failBackgroundKeyReload.
    static asio::awaitable<void> reloadKeysNow(Weak owner, bool background = false);
    // Awaits one change of the key store, then reports its failure, or records the record it
    // returns (none for a deletion, whose `removed` id goes), persists and reloads.
    static asio::awaitable<void>
    completeKeyChange(Weak owner, asio::awaitable<std::optional<NerimKeyRecord>> change,
                      std::optional<UUID> removed = std::nullopt);
    asio::awaitable<void> reloadKeysInBackground();
    // Starts a pass a quarter of a second from now, in a task that holds the model weakly.
    void scheduleHostSync();
    static asio::awaitable<void> delayedHostSync(Weak owner,
                                                 std::shared_ptr<const ContinuousClock> clock);
    // The passes of one synchronization, until none is pending.
    asio::awaitable<void> runHostSyncPasses();
    std::vector<NerimHostSyncEntry> hostSyncEntryList() const;
    void publishKeys();
    // Stores the value when it encodes; false (nothing written) when it does not.
    bool writeDefault(std::string_view key, nlohmann::json value);
    void removeDefault(std::string_view key);
    // Takes the host's workspace out of both maps and disconnects it in the background.
    void dropWorkspace(const UUID& id);
    void removeHostFiles(const UUID& id);
    void failBackgroundKeyReload(std::exception_ptr error);
    // A failure's text for the user, in the interface language.
    std::string keyFailureText(const std::exception_ptr& error) const;

    void setHosts(std::vector<NerimHostProfile> hosts);
    void setKeys(std::vector<NerimKeyRecord> keys);
    void setSelectedHostID(std::optional<UUID> id);
    void setSelectedWorkspace(std::shared_ptr<NerimHostWorkspace> workspace);
    void setHostSyncStatus(NerimHostSyncStatus status);

    const NerimAppModelServices services_;
    const std::shared_ptr<NerimKnownHosts> knownHosts_;
    const Logger logger_;
    const Logger hostSyncLogger_;
    const std::shared_ptr<const ContinuousClock> continuousClock_;
    NerimObservers changed_;
    SerialWorkQueue keyQueue_;
    SerialWorkQueue defaultsQueue_;
    std::vector<Task<void>> droppedDisconnects_;

    std::vector<NerimHostProfile> hosts_;
    std::vector<NerimKeyRecord> keys_;
    std::optional<UUID> selectedHostID_;
    std::shared_ptr<NerimHostWorkspace> selectedWorkspace_;
    std::optional<std::string> errorMessage_;
    NerimHostSyncStatus hostSyncStatus_ = NerimHostSyncLocalCache{};

    std::map<UUID, std::shared_ptr<NerimHostWorkspace>> workspaces_;
    std::map<UUID, NerimObservers::Subscription> workspaceSubscriptions_;
    std::set<UUID> retiringWorkspaceIDs_;
    std::map<UUID, NerimKeyRecord> keyMetadata_;
    std::map<UUID, NerimHostSyncEntry> hostSyncEntries_;
    // Stored entries this version cannot read, as they were stored: persistHosts writes them
    // back, and no synchronization sends them.
    std::vector<std::string> unreadableHostSyncEntries_;
    bool hostSyncInProgress_ = false;
    bool hostSyncPending_ = false;
    // A local change that no pass has taken to the store yet (a pass that fails gives it back).
    bool hostSyncChangeUnsent_ = false;
    // Waiters for the end of the running synchronization.
    std::vector<std::shared_ptr<OneShotContinuation<void>>> hostSyncEndWaiters_;
    // The text of the last key-reload failure a background reload reported; cleared by a
    // reload that succeeds.
    std::optional<std::string> lastBackgroundKeyFailure_;
};

} // namespace nerim
