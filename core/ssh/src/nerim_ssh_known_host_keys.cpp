/*
 * Pins one host key per endpoint: the first key presented is stored, and a different one later is
 * refused. Keys live in the shared defaults store, while a table of weak mutexes makes checks of
 * one endpoint take turns.
 */
#include <core/ssh/nerim_ssh_error.h>
#include <core/ssh/nerim_ssh_known_host_keys.h>

namespace nerim {

NerimSSHKnownHostKeys::NerimSSHKnownHostKeys(std::shared_ptr<UserDefaults> defaults)
    : defaults_(std::move(defaults)) {}

std::string NerimSSHKnownHostKeys::defaultsKey(std::string_view endpoint) {
    return std::string(keyPrefix) + std::string(endpoint);
}

// The table holds weak pointers only, so a mutex lives as long as some caller keeps it. Expired
// entries are swept on each call, which bounds the table.
std::shared_ptr<std::mutex> NerimSSHKnownHostKeys::lockFor(const std::string& endpoint) {
    std::lock_guard guard(tableLock_);
    for (auto it = endpointLocks_.begin(); it != endpointLocks_.end();) {
        it = it->second.expired() ? endpointLocks_.erase(it) : std::next(it);
    }
    auto& slot = endpointLocks_[endpoint];
    auto lock = slot.lock();
    if (!lock) {
        lock = std::make_shared<std::mutex>();
        slot = lock;
    }
    return lock;
}

void NerimSSHKnownHostKeys::trust(const std::string& endpoint, const std::string& presented) {
    const auto key = defaultsKey(endpoint);
    const auto lock = lockFor(endpoint);
    std::lock_guard guard(*lock);
    // Read again under the lock: a connection that held it may have stored its key meanwhile.
    if (auto stored = defaults_->value(key)) {
        if (!stored->is_string() || stored->get<std::string>() != presented) {
            throw NerimSSHError::hostKeyChanged(endpoint);
        }
        return;
    }
    // Another writer may not share these locks, so the returned value decides.
    const auto kept = defaults_->setValueIfAbsent(key, presented);
    if (!kept.is_string() || kept.get<std::string>() != presented) {
        throw NerimSSHError::hostKeyChanged(endpoint);
    }
}

} // namespace nerim
