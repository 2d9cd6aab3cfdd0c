#include <cstdint>
#include <map>
#include <optional>
#include <set>

#include <nlohmann/json.hpp>

#include <core/hosts/nerim_host_keychain_store.h>
#include <core/hosts/nerim_host_sync_error.h>
#include <core/identity/nerim_keychain_error.h>
#include <core/identity/secret_service_store.h>

namespace nerim {
namespace {

// What a blocking call gives back to the strand. A Secret Service failure comes back as its
// status, not as the exception: the error is made on the strand, and no exception object is
// shared between the pool thread and the strand.
struct ListOutcome {
    std::vector<SecretItemStore::Item> items;
    std::optional<std::int32_t> failure;
};

} // namespace

NerimHostKeychainStore::NerimHostKeychainStore(
    const asio::any_io_executor& coreExecutor, std::shared_ptr<SecretItemStore> items,
    std::shared_ptr<BlockingPool> pool, std::shared_ptr<const NerimLocalization> localization,
    std::string service)
    : Actor(coreExecutor), items_(std::move(items)), pool_(std::move(pool)),
      localization_(std::move(localization)), service_(std::move(service)) {}

asio::awaitable<std::vector<NerimHostSyncEntry>>
NerimHostKeychainStore::synchronize(std::vector<NerimHostSyncEntry> local) {
    // Lambdas are named before they reach a co_await expression (GCC 12).
    auto exchange =
        [this, local = std::move(local)]() -> asio::awaitable<std::vector<NerimHostSyncEntry>> {
        assertIsolated();
        const auto [stored, unreadable] = co_await loadAll();
        auto merged = mergeHostSyncEntries(local, stored);
        // A host stored twice is compared against the copy the merge itself would keep.
        const auto survivors = mergeHostSyncEntries(stored, {});
        std::map<std::string, const NerimHostSyncEntry*> storedByID;
        for (const auto& entry : survivors) {
            storedByID.emplace(hostSyncID(entry), &entry);
        }
        for (const auto& entry : merged) {
            const auto id = hostSyncID(entry);
            // A later version's copy of this host is never overwritten by this version's.
            if (unreadable.contains(id)) {
                continue;
            }
            const auto found = storedByID.find(id);
            if (found == storedByID.end() || !(*found->second == entry)) {
                co_await save(entry);
            }
        }
        co_return merged;
    };
    co_return co_await isolated(std::move(exchange));
}

asio::awaitable<NerimHostKeychainStore::Loaded> NerimHostKeychainStore::loadAll() const {
    auto list = [items = items_, service = service_]() -> ListOutcome {
        try {
            return {items->all(service), std::nullopt};
        } catch (const SecretServiceError& error) {
            return {{}, error.status()};
        }
    };
    const auto listed = co_await pool_->run(std::move(list));
    if (listed.failure && *listed.failure != keychain_status::itemNotFound) {
        throw NerimHostSyncError::fromStatus(*listed.failure, *localization_);
    }
    const auto& found = listed.items;
    Loaded loaded;
    loaded.entries.reserve(found.size());
    for (const auto& item : found) {
        NerimHostSyncEntry entry;
        try {
            entry =
                nlohmann::json::parse(item.data.begin(), item.data.end()).get<NerimHostSyncEntry>();
        } catch (const nlohmann::json::exception&) {
            throw NerimHostSyncError::invalidRecord(*localization_);
        } catch (const NerimHostProfileDecodingError&) {
            // A well-formed entry whose profile this version cannot read (a later version's
            // host): left as it is.
            loaded.unreadable.insert(item.account);
            continue;
        }
        // Letter case included: an item under another spelling of the id is not this entry's.
        if (hostSyncID(entry) != item.account) {
            throw NerimHostSyncError::invalidRecord(*localization_);
        }
        loaded.entries.push_back(std::move(entry));
    }
    co_return loaded;
}

asio::awaitable<void> NerimHostKeychainStore::save(const NerimHostSyncEntry& entry) const {
    const auto text = encodeHostSyncEntry(entry);
    auto write = [items = items_, service = service_, account = hostSyncID(entry),
                  data = SecretBytes(text.begin(), text.end())]() -> std::optional<std::int32_t> {
        try {
            items->add(service, account, std::string(itemLabel), data, Synchronizable::yes);
            return std::nullopt;
        } catch (const SecretServiceError& error) {
            if (error.status() != keychain_status::duplicateItem) {
                return error.status();
            }
        }
        try {
            items->put(service, account, std::string(itemLabel), data, Synchronizable::yes);
            return std::nullopt;
        } catch (const SecretServiceError& error) {
            return error.status();
        }
    };
    const auto failure = co_await pool_->run(std::move(write));
    if (failure) {
        throw NerimHostSyncError::fromStatus(*failure, *localization_);
    }
}

} // namespace nerim
