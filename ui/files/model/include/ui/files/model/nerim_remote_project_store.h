#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <core/identity/uuid.h>
#include <core/platform/log.h>
#include <core/platform/user_defaults.h>
#include <ui/files/model/nerim_remote_project_state.h>

namespace nerim {

// The remote projects of one host in the user defaults: one snapshot object under
// "nerim.remote-projects.v1." followed by the host id in lower case. It keeps no projects itself.
// Threads: used by its host workspace on the GUI thread; reads and writes are synchronous.
class NerimRemoteProjectStore {
public:
    static constexpr std::string_view legacyKeyPrefix = "nerim.remote-projects.v1.";

    explicit NerimRemoteProjectStore(std::shared_ptr<UserDefaults> defaults,
                                     Logger logger = Logger("remote-projects"));

    static std::string key(const UUID& hostId);

    // The host's normalised snapshot, or the empty one when nothing usable is stored (nothing
    // there, not an object, members that do not decode, a version above 1). Projects that do not
    // decode are dropped alone and logged. The stored value is never changed here.
    NerimRemoteWorkspaceSnapshot load(const UUID& hostId) const;

    // Stores the normalised snapshot under `key`, replacing what was there. An encoding or
    // write failure keeps the previous value and is logged, not reported.
    void save(const NerimRemoteWorkspaceSnapshot& snapshot, const std::string& key) const;

private:
    std::shared_ptr<UserDefaults> defaults_;
    Logger logger_;
};

} // namespace nerim
