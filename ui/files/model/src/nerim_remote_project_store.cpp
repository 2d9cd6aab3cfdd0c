/*
 * Moves one host's snapshot between the user defaults and memory. Loading goes through the JSON
 * decoder and then normalized(); saving normalises first and then encodes. Failures handled here
 * end in an empty snapshot or a log line.
 */
#include <system_error>

#include <ui/files/model/nerim_remote_project_store.h>
#include <ui/files/model/remote_project_json.h>

namespace nerim {

NerimRemoteProjectStore::NerimRemoteProjectStore(std::shared_ptr<UserDefaults> defaults,
                                                 Logger logger)
    : defaults_(std::move(defaults)), logger_(std::move(logger)) {}

std::string NerimRemoteProjectStore::key(const UUID& hostId) {
    return std::string(legacyKeyPrefix) + hostId.lowercaseString();
}

NerimRemoteWorkspaceSnapshot NerimRemoteProjectStore::load(const UUID& hostId) const {
    auto stored = defaults_->value(key(hostId));
    if (!stored || !stored->is_object()) {
        return {};
    }
    auto decoding = decodeRemoteSnapshot(*stored);
    // Versions below 1 are accepted, and normalized() then sets them to 1. A newer version returns
    // before the loop, so its dropped projects are not logged.
    if (!decoding.snapshot || decoding.snapshot->version > 1) {
        return {};
    }
    for (const auto& dropped : decoding.droppedProjects) {
        logger_.log(LogLevel::error,
                    "remote projects of " + hostId.lowercaseString() + ": dropped " + dropped);
    }
    return decoding.snapshot->normalized();
}

void NerimRemoteProjectStore::save(const NerimRemoteWorkspaceSnapshot& snapshot,
                                   const std::string& key) const {
    nlohmann::json encoded;
    try {
        // Encoding finishes before the defaults are touched, so a display name that cannot be
        // written leaves the stored value alone.
        encoded = encodeRemoteSnapshot(snapshot.normalized());
    } catch (const nlohmann::json::exception& error) {
        logger_.log(LogLevel::error,
                    "remote projects not saved under " + key + ": " + error.what());
        return;
    }
    // Handles std::system_error alone; other exceptions from the write reach the caller.
    try {
        defaults_->setValue(key, std::move(encoded));
    } catch (const std::system_error& error) {
        logger_.log(LogLevel::error,
                    "remote projects not saved under " + key + ": " + error.what());
    }
}

} // namespace nerim
