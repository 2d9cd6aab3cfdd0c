/*
 * Builds the application model from its services and carries hosts, sync entries and key records
 * between memory and the defaults store. Startup reads the store directly and in a fixed order:
 * sync entries are restored against the loaded hosts, and the seeding of key records needs both
 * the hosts and the stored records. Later changes go the other way: a persist method turns the
 * state into JSON, and a queued job writes it on the blocking pool, so the writes keep the order
 * of the changes. The setters at the end replace one piece of state each and then notify through
 * changed_.
 */
#include <cassert>
#include <system_error>

#include <nlohmann/json.hpp>

#include <core/hosts/known_hosts_location.h>
#include <core/text/localized_name_order.h>
#include <ui/model/nerim_app_model.h>

namespace nerim {
namespace {

// A store given by the services wins. The fallback uses the aliasing constructor over an empty
// shared_ptr: the pointer is not null but has no control block, so dropping the last copy deletes
// nothing.
std::shared_ptr<NerimKnownHosts> knownHostsOf(const NerimAppModelServices& services) {
    if (services.knownHosts) {
        return services.knownHosts;
    }
    // The process-wide store lives as long as the process: a handle that owns nothing.
    return std::shared_ptr<NerimKnownHosts>(std::shared_ptr<void>(),
                                            &sharedKnownHosts(services.coreExecutor));
}

} // namespace

// Loading and selecting run here and not in the constructor, because workspaces and key jobs take
// a weak handle to the model, and that works only once a shared_ptr owns it.
std::shared_ptr<NerimAppModel> NerimAppModel::make(NerimAppModelServices services) {
    auto model = std::make_shared<NerimAppModel>(Private{}, std::move(services));
    model->loadHosts();
    model->loadHostSyncState();
    model->loadKeyMetadata();
    model->initializeKeyMetadataIfNeeded(false);
    // The window paints before the key store answers: the reload only waits in the key queue.
    // Its failure is the one the synchronization loop's reloads then do not repeat.
    model->keyQueue_.enqueue(
        [owner = std::weak_ptr<NerimAppModel>(model)] { return reloadKeysNow(owner, true); });
    // This comes after the loads, since loadHostSyncState may replace hosts_, and selecting a host
    // also creates its workspace.
    if (!model->hosts_.empty()) {
        model->selectHost(model->hosts_.front().id);
    }
    return model;
}

// The initializers read services_ because the parameter has been moved from; services_ must
// therefore stay declared before the members built from it.
NerimAppModel::NerimAppModel(Private, NerimAppModelServices services)
    : services_(std::move(services)), knownHosts_(knownHostsOf(services_)),
      logger_("HostStore", services_.logSink), hostSyncLogger_("HostSync", services_.logSink),
      continuousClock_(services_.continuousClock
                           ? services_.continuousClock
                           : std::make_shared<SystemContinuousClock>(services_.coreExecutor)),
      keyQueue_(services_.mainExecutor), defaultsQueue_(services_.mainExecutor) {
    // These four are required: loading, writing, key jobs and key naming dereference them
    // directly. A missing clock or known-hosts store gets a fallback above instead.
    assert(services_.defaults && services_.blockingPool && services_.keychain &&
           services_.localization);
}

// Leaves hosts_ as it is when nothing usable is stored; otherwise the readable profiles replace it
// in stored order. A stored list of A, an unreadable element, B and A again gives A, B and two log
// lines.
void NerimAppModel::loadHosts() {
    auto stored = services_.defaults->value(std::string(hostsKey));
    if (!stored) {
        return;
    }
    if (!stored->is_array()) {
        logger_.log(LogLevel::error, "the stored host list is not a JSON array; no host loaded");
        return;
    }
    // Element by element: one profile a later version wrote must not cost the others.
    std::vector<NerimHostProfile> hosts;
    std::set<UUID> seen;
    for (std::size_t index = 0; index < stored->size(); ++index) {
        NerimHostProfile profile;
        try {
            profile = (*stored)[index].get<NerimHostProfile>();
        } catch (const std::exception& error) {
            logger_.log(LogLevel::error,
                        "stored host " + std::to_string(index) + " left out: " + error.what());
            continue;
        }
        // The id is recorded only after a successful read, so an unreadable element cannot push
        // out a later readable one with the same id.
        if (!seen.insert(profile.id).second) {
            logger_.log(LogLevel::error, "stored host " + std::to_string(index) +
                                             " left out: it repeats the id " +
                                             profile.id.uppercaseString());
            continue;
        }
        hosts.push_back(std::move(profile));
    }
    hosts_ = std::move(hosts);
}

// Derives the host list from the sync entries: what was restored is merged to one entry per id,
// and the visible profiles then replace the hosts_ that loadHosts filled.
void NerimAppModel::loadHostSyncState() {
    const auto current = services_.defaults->value(std::string(hostSyncStateKey));
    const auto legacy = services_.defaults->value(std::string(legacyHostCloudStateKey));
    auto snapshot = restoreHostSyncEntries(current, legacy, hosts_, referenceDateNow());
    const auto& restored = snapshot.entries;
    if (!snapshot.unreadable.empty()) {
        logger_.log(LogLevel::error, std::to_string(snapshot.unreadable.size()) +
                                         " stored sync entries left out and kept as stored: "
                                         "this version cannot read them");
    }
    // Held in memory so that persistHosts can put these entries back into each snapshot it writes;
    // without that the next write would erase them.
    unreadableHostSyncEntries_ = std::move(snapshot.unreadable);
    // A host listed twice keeps the version the merge itself would choose, in its place in the
    // stored order (which orders hosts of equal names).
    for (auto& entry : mergeHostSyncEntries(restored, {})) {
        hostSyncEntries_.emplace(entry.profile.id, std::move(entry));
    }
    if (hostSyncEntries_.size() != restored.size()) {
        logger_.log(LogLevel::error, "stored sync entries repeat a host id; one version kept");
    }
    std::vector<NerimHostSyncEntry> kept;
    std::set<UUID> placed;
    // Walks the stored order and keeps only the merge's choice. With A1, B, A2 stored and A2
    // chosen, A1 differs from the map's entry and is skipped, which gives B, A2. The placed set
    // handles identical copies, which would all pass the comparison.
    for (const auto& entry : restored) {
        if (entry == hostSyncEntries_.at(entry.profile.id) &&
            placed.insert(entry.profile.id).second) {
            kept.push_back(entry);
        }
    }
    hosts_ = visibleHostProfiles(kept);
    // Writes back at once, so state found under the legacy key moves to the current one during
    // startup.
    persistHosts();
}

void NerimAppModel::loadKeyMetadata() {
    auto stored = services_.defaults->value(std::string(keysKey));
    if (!stored) {
        return;
    }
    if (!stored->is_array()) {
        logger_.log(LogLevel::error, "the stored key list is not a JSON array; no record loaded");
        return;
    }
    for (std::size_t index = 0; index < stored->size(); ++index) {
        NerimKeyRecord record;
        try {
            record = (*stored)[index].get<NerimKeyRecord>();
        } catch (const std::exception& error) {
            logger_.log(LogLevel::error, "stored key record " + std::to_string(index) +
                                             " left out: " + error.what());
            continue;
        }
        // Copied first because the log line below still needs the id after the record has been
        // moved into emplace.
        const auto id = record.id;
        if (!keyMetadata_.emplace(id, std::move(record)).second) {
            logger_.log(LogLevel::error, "stored key record " + std::to_string(index) +
                                             " left out: it repeats the id " +
                                             id.uppercaseString());
        }
    }
}

// Gives each host's key a record even before the key store has answered. Without force this
// happens once per defaults store, guarded by a stored flag; applyHostSyncEntries passes true
// because synchronization can bring hosts with keys not yet known here.
void NerimAppModel::initializeKeyMetadataIfNeeded(bool force) {
    if (!force) {
        const auto done = services_.defaults->value(std::string(keyMetadataInitializedKey));
        if (done && done->is_boolean() && done->get<bool>()) {
            return;
        }
    }
    for (const auto& host : hosts_) {
        // Existing records keep their name and public key. When several hosts share a key, the
        // first in list order names it.
        if (keyMetadata_.contains(host.keyID)) {
            continue;
        }
        // The public key stays empty until the key is unlocked, imported or reloaded;
        // importedKeyID treats an empty one as not yet known.
        keyMetadata_.emplace(
            host.keyID,
            NerimKeyRecord{host.keyID, services_.localization->format("%@ 的 Key", {host.name}), "",
                           true});
    }
    persistKeyMetadata();
    writeDefault(keyMetadataInitializedKey, true);
}

// Queues up to three steps in this order: host list, sync snapshot, removal of the legacy key. A
// refused value ends the sequence, so the legacy state is not removed unless its replacement was
// queued ahead of it.
void NerimAppModel::persistHosts() {
    if (!writeDefault(hostsKey, nlohmann::json(hosts_))) {
        return;
    }
    // The map's order is that of the ids' upper-case strings: the bytes in order, as hex digits.
    NerimHostSyncSnapshot snapshot;
    for (const auto& [id, entry] : hostSyncEntries_) {
        snapshot.entries.push_back(entry);
    }
    snapshot.unreadable = unreadableHostSyncEntries_;
    if (!writeDefault(hostSyncStateKey, nlohmann::json(snapshot))) {
        return;
    }
    removeDefault(legacyHostCloudStateKey);
}

void NerimAppModel::persistKeyMetadata() {
    // Sorted by id string, as the map's order is.
    auto records = nlohmann::json::array();
    for (const auto& [id, record] : keyMetadata_) {
        records.push_back(record);
    }
    writeDefault(keysKey, std::move(records));
}

// True means the value was accepted and queued, not that it is on disk: a failure of the later
// write is only logged.
bool NerimAppModel::writeDefault(std::string_view key, nlohmann::json value) {
    try {
        // The whole file is one JSON text: a value that cannot be written out (text that is not
        // UTF-8) would fail every later write, so it is refused here.
        (void)value.dump();
    } catch (const nlohmann::json::exception& error) {
        logger_.log(LogLevel::error, "not written under " + std::string(key) + ": " + error.what());
        return false;
    }
    // The job captures shared handles and copies instead of the model, so it writes the value as
    // it was at the time of the call.
    defaultsQueue_.enqueue([defaults = services_.defaults, pool = services_.blockingPool,
                            logger = logger_, key = std::string(key),
                            value = std::move(value)]() -> asio::awaitable<void> {
        return pool->run([defaults, logger, key, value] {
            try {
                defaults->setValue(key, value);
            } catch (const std::system_error& error) {
                logger.log(LogLevel::error, "not written under " + key + ": " + error.what());
            }
        });
    });
    return true;
}

// Uses the same queue as writeDefault, so a removal cannot overtake a write queued before it.
void NerimAppModel::removeDefault(std::string_view key) {
    defaultsQueue_.enqueue([defaults = services_.defaults, pool = services_.blockingPool,
                            logger = logger_, key = std::string(key)]() {
        return pool->run([defaults, logger, key] {
            try {
                defaults->removeValue(key);
            } catch (const std::system_error& error) {
                logger.log(LogLevel::error, "not removed: " + key + ": " + error.what());
            }
        });
    });
}

// Returns once the key and defaults work queued before the call is done and the background
// disconnects have ended. An empty job run through a queue finishes only after the jobs ahead of
// it.
asio::awaitable<void> NerimAppModel::flush() {
    auto self = shared_from_this();
    const SerialWorkQueue::Job nothing = []() -> asio::awaitable<void> { co_return; };
    co_await keyQueue_.run(nothing);
    // Key operations write too: the defaults queue is waited for after them.
    co_await defaultsQueue_.run(nothing);
    while (!droppedDisconnects_.empty()) {
        // The task leaves the list before the wait: dropWorkspace may add or prune elements while
        // this coroutine is suspended, which would invalidate a reference into the vector.
        auto task = std::move(droppedDisconnects_.back());
        droppedDisconnects_.pop_back();
        co_await task.join();
    }
}

// As in the setters below, the value is stored before changed_ is told, so an observer that reads
// the model sees the new state.
void NerimAppModel::setHosts(std::vector<NerimHostProfile> hosts) {
    hosts_ = std::move(hosts);
    changed_.willChange();
}
void NerimAppModel::setKeys(std::vector<NerimKeyRecord> keys) {
    keys_ = std::move(keys);
    changed_.willChange();
}
void NerimAppModel::setSelectedHostID(std::optional<UUID> id) {
    selectedHostID_ = id;
    changed_.willChange();
}
void NerimAppModel::setSelectedWorkspace(std::shared_ptr<NerimHostWorkspace> workspace) {
    selectedWorkspace_ = std::move(workspace);
    changed_.willChange();
}
void NerimAppModel::setErrorMessage(std::optional<std::string> message) {
    errorMessage_ = std::move(message);
    changed_.willChange();
}
void NerimAppModel::setHostSyncStatus(NerimHostSyncStatus status) {
    hostSyncStatus_ = std::move(status);
    changed_.willChange();
}

} // namespace nerim
