#include <algorithm>
#include <chrono>
#include <exception>
#include <utility>

#include <core/platform/cancellation.h>
#include <ui/model/nerim_app_model.h>

namespace nerim {
namespace {

constexpr std::chrono::seconds hostSyncPeriod{30};
constexpr std::chrono::milliseconds hostSyncDelayAfterChange{250};

} // namespace

std::vector<NerimHostSyncEntry> NerimAppModel::hostSyncEntryList() const {
    // The map's order is that of the ids' upper-case strings.
    std::vector<NerimHostSyncEntry> entries;
    entries.reserve(hostSyncEntries_.size());
    for (const auto& [id, entry] : hostSyncEntries_) {
        entries.push_back(entry);
    }
    return entries;
}

asio::awaitable<void> NerimAppModel::runHostSyncLoop() {
    const auto owner = weak_from_this();
    const auto clock = continuousClock_;
    for (;;) {
        if (co_await isTaskCancelled()) {
            co_return;
        }
        if (auto model = owner.lock()) {
            co_await model->synchronizeHosts();
            co_await model->reloadKeysInBackground();
        } else {
            co_return;
        }
        try {
            co_await clock->sleep(hostSyncPeriod);
        } catch (const CancellationError&) {
            co_return;
        }
    }
}

void NerimAppModel::scheduleHostSync() {
    hostSyncChangeUnsent_ = true;
    // No handle is kept: every change starts its own task, and single flight folds them.
    Task<void>::spawn(services_.mainExecutor, weak_from_this(),
                      [clock = continuousClock_](Weak owner) {
                          return delayedHostSync(std::move(owner), clock);
                      });
}

asio::awaitable<void> NerimAppModel::delayedHostSync(Weak owner,
                                                     std::shared_ptr<const ContinuousClock> clock) {
    try {
        co_await clock->sleep(hostSyncDelayAfterChange);
    } catch (const CancellationError&) {
        // The pass runs all the same.
    }
    if (auto model = owner.lock()) {
        co_await model->synchronizeHosts();
    }
}

asio::awaitable<void> NerimAppModel::synchronizeHosts() {
    if (!services_.hostSyncStore) {
        co_return;
    }
    if (hostSyncInProgress_) {
        hostSyncPending_ = true;
        co_return;
    }
    auto self = shared_from_this();
    hostSyncInProgress_ = true;
    // A pass of a cancelled task (the loop's, when the window goes) may end at any await: the
    // flight ends all the same, and its waiters go on.
    std::exception_ptr escaped;
    try {
        co_await runHostSyncPasses();
    } catch (...) {
        escaped = std::current_exception();
    }
    hostSyncInProgress_ = false;
    for (auto& waiter : std::exchange(hostSyncEndWaiters_, {})) {
        waiter->resume();
    }
    if (escaped) {
        std::rethrow_exception(escaped);
    }
}

asio::awaitable<void> NerimAppModel::runHostSyncPasses() {
    do {
        hostSyncPending_ = false;
        // This pass sends every change made so far; a pass that does not end well gives the
        // mark back.
        const bool sending = std::exchange(hostSyncChangeUnsent_, false);
        setHostSyncStatus(NerimHostSyncSyncing{});
        auto store = services_.hostSyncStore;
        std::vector<NerimHostSyncEntry> merged;
        std::exception_ptr error;
        try {
            merged = co_await store->synchronize(hostSyncEntryList());
        } catch (...) {
            error = std::current_exception();
        }
        if (error) {
            hostSyncChangeUnsent_ = hostSyncChangeUnsent_ || sending;
        }
        if (error && isCancellation(error)) {
            // The store's work was cut short with the task: nothing to report, nothing applied.
            break;
        }
        if (error) {
            auto text = keyFailureText(error);
            setHostSyncStatus(NerimHostSyncUnavailable{text});
            hostSyncLogger_.log(LogLevel::error, "Host Keychain synchronization failed: " + text);
            continue;
        }
        // A list naming a host twice keeps the version the merge would choose.
        merged = mergeHostSyncEntries(merged, {});
        // Changes made while the store worked survive when newer; on a complete tie the store's
        // version wins.
        auto current = mergeHostSyncEntries(merged, hostSyncEntryList());
        if (current != merged) {
            hostSyncPending_ = true;
        }
        co_await applyHostSyncEntries(std::move(current));
        setHostSyncStatus(NerimHostSyncReady{});
        hostSyncLogger_.log(LogLevel::info,
                            "Host configuration written to synchronizable Keychain");
    } while (hostSyncPending_);
}

asio::awaitable<void> NerimAppModel::writePendingChanges() {
    auto self = shared_from_this();
    while (hostSyncInProgress_) {
        auto ended = OneShotContinuation<void>::make();
        hostSyncEndWaiters_.push_back(ended);
        co_await ended->wait();
    }
    if (hostSyncChangeUnsent_) {
        co_await synchronizeHosts();
    }
    co_await flush();
}

asio::awaitable<void> NerimAppModel::applyHostSyncEntries(std::vector<NerimHostSyncEntry> entries) {
    auto self = shared_from_this();
    std::map<UUID, NerimHostProfile> before;
    for (const auto& host : hosts_) {
        before.emplace(host.id, host);
    }
    hostSyncEntries_.clear();
    for (const auto& entry : entries) {
        hostSyncEntries_.insert_or_assign(entry.profile.id, entry);
    }
    setHosts(visibleHostProfiles(entries));
    std::map<UUID, const NerimHostProfile*> visible;
    for (const auto& host : hosts_) {
        visible.emplace(host.id, &host);
    }
    std::vector<UUID> retire;
    for (const auto& [id, workspace] : workspaces_) {
        const auto now = visible.find(id);
        const auto was = before.find(id);
        if (now == visible.end() || was == before.end() || !(was->second == *now->second)) {
            retire.push_back(id);
        }
    }
    // One after another: each disconnect is awaited before the next starts.
    for (const auto& id : retire) {
        if (workspaces_.contains(id)) {
            co_await retireWorkspace(id);
        }
    }
    persistHosts();
    const auto isVisible = [this](const UUID& id) {
        return std::any_of(hosts_.begin(), hosts_.end(),
                           [&](const NerimHostProfile& host) { return host.id == id; });
    };
    if (selectedHostID_ && !isVisible(*selectedHostID_)) {
        selectHost(hosts_.empty() ? std::nullopt : std::optional<UUID>(hosts_.front().id));
    } else if (selectedHostID_ && !workspaces_.contains(*selectedHostID_)) {
        selectHost(selectedHostID_);
    }
    initializeKeyMetadataIfNeeded(true);
    co_await reloadKeysInBackground();
}

} // namespace nerim
