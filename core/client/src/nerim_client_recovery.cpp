// Input recovery: the scope of this connection in the device's recovery vault.
#include <algorithm>
#include <cctype>

#include <core/client/nerim_client.h>
#include <protocol/protocol_capability.h>

namespace nerim {

using Self = std::shared_ptr<NerimClient>;

// Prefers the ID in the stored vault and asks the store for one if there is no snapshot. A failure
// is recorded in the flag and not thrown, so unreadable storage does not fail the connect.
void NerimClient::readInstanceIDIsolated() {
    try {
        auto snapshot = recoveryStore_->readData();
        std::string id = snapshot ? NerimInputRecoveryStore::decodeVault(*snapshot).instanceID
                                  : recoveryStore_->instanceID();
        recoveryInstanceID_ = std::move(id);
        inputRecoveryStorageUnavailable_ = false;
    } catch (...) {
        inputRecoveryStorageUnavailable_ = true;
    }
}

void NerimClient::enableInputRecoveryIsolated(const NerimConnectionProfile& profile,
                                              const NerimIdentity& identity,
                                              std::shared_ptr<NerimInputRecoveryStore> store) {
    // Without a store or the negotiated capability, recovery stays off and the fields below keep
    // their values.
    if (!store || !supportsIsolated(NerimProtocolCapability::inputResume, 1)) {
        return;
    }
    recoveryStore_ = std::move(store);
    // Cleared before the read, so on failure the ID stays empty and does not carry over from an
    // earlier store.
    recoveryInstanceID_.clear();
    // Lowercased so that MyHost and myhost share one scope; the lambda takes unsigned char because
    // tolower is undefined for negative values other than EOF.
    std::string host = profile.host;
    std::transform(host.begin(), host.end(), host.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // The server instance is part of the key, so the handshake must have set
    // authenticatedServerInstance_ before this runs.
    recoveryScope_ = NerimInputRecoveryStore::recordKey({host, std::to_string(profile.port),
                                                         profile.username, identity.authorizedKey(),
                                                         authenticatedServerInstance_});
    readInstanceIDIsolated();
}

asio::awaitable<void>
NerimClient::enableInputRecovery(NerimConnectionProfile profile, NerimIdentity identity,
                                 std::shared_ptr<NerimInputRecoveryStore> store) {
    return onStrand([profile = std::move(profile), identity = std::move(identity),
                     store = std::move(store)](Self self) mutable -> asio::awaitable<void> {
        self->enableInputRecoveryIsolated(profile, identity, std::move(store));
        co_return;
    });
}

} // namespace nerim
