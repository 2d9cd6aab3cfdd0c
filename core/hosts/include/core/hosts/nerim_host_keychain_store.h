#pragma once

#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <core/hosts/nerim_host_sync_entry.h>
#include <core/hosts/nerim_host_sync_storing.h>
#include <core/identity/secret_item_store.h>
#include <core/platform/actor.h>
#include <core/platform/blocking_pool.h>
#include <core/text/nerim_localization.h>

namespace nerim {

// The host sync store on the Secret Service: one synchronizable generic-password item per host
// (account the upper-case host id, label "Nerim Host", data the entry's JSON) in the item
// store's access group. "Synchronizable" is an attribute only: nothing leaves this machine, and
// the items are a second copy of the host list beside the user-defaults snapshot. Items are
// never removed; a deleted host stays as its tombstone.
//
// Failures throw NerimHostSyncError, texts in the language of `localization` at that moment;
// a profile that cannot be written as JSON throws the writer's error unchanged.
// Owning strand: executor(); every Secret Service call runs on the blocking pool and is awaited
// there, so neither the strand nor the awaiting (GUI) executor ever waits on D-Bus.
class NerimHostKeychainStore final : public Actor, public NerimHostSyncStoring {
public:
    static constexpr std::string_view defaultService = "app.nerim-shell.hosts.v1";
    static constexpr std::string_view itemLabel = "Nerim Host";

    NerimHostKeychainStore(const asio::any_io_executor& coreExecutor,
                           std::shared_ptr<SecretItemStore> items,
                           std::shared_ptr<BlockingPool> pool,
                           std::shared_ptr<const NerimLocalization> localization,
                           std::string service = std::string(defaultService));

    const std::string& service() const { return service_; }

    // Reads every item, merges `local` (first, so it wins complete ties) with them, writes each
    // merged entry whose stored copy is missing or differs, and returns the merged list sorted
    // by host id string. An item that is no entry, or not the entry of its account, fails the
    // whole exchange before anything is written; an entry whose profile this version cannot
    // read (a later version's host) is left out and its item never written. A failing write
    // ends the exchange, keeping what was written before.
    asio::awaitable<std::vector<NerimHostSyncEntry>>
    synchronize(std::vector<NerimHostSyncEntry> local) override;

private:
    struct Loaded {
        std::vector<NerimHostSyncEntry> entries;
        // The accounts of the items whose profile this version cannot read.
        std::set<std::string> unreadable;
    };

    asio::awaitable<Loaded> loadAll() const;
    asio::awaitable<void> save(const NerimHostSyncEntry& entry) const;

    const std::shared_ptr<SecretItemStore> items_;
    const std::shared_ptr<BlockingPool> pool_;
    const std::shared_ptr<const NerimLocalization> localization_;
    const std::string service_;
};

} // namespace nerim
