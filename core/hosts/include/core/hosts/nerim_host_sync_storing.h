#pragma once

#include <vector>

#include <asio/awaitable.hpp>

#include <core/hosts/nerim_host_sync_entry.h>

namespace nerim {

// The store of synchronized host entries as the application model holds it: one awaited
// exchange that takes the local entries and returns the merged ones.
// Thread safety: awaited from the main executor; the store runs its work elsewhere.
class NerimHostSyncStoring {
public:
    virtual ~NerimHostSyncStoring() = default;
    virtual asio::awaitable<std::vector<NerimHostSyncEntry>>
    synchronize(std::vector<NerimHostSyncEntry> local) = 0;
};

} // namespace nerim
