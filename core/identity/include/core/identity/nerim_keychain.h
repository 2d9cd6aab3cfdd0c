#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include <core/identity/nerim_identity.h>
#include <core/identity/nerim_key_algorithm.h>
#include <core/identity/nerim_key_record.h>
#include <core/identity/secret_item_store.h>
#include <core/identity/user_presence_gate.h>
#include <core/identity/uuid.h>
#include <core/platform/blocking_pool.h>

namespace nerim {

// The key store of the user's SSH-style keys on the Secret Service: one
// private-key item (the key as an unencrypted OpenSSH file, in the item's
// secret only) and one record item (the JSON of its NerimKeyRecord) per key.
// Every operation is awaited; its Secret Service calls run on the blocking
// pool, never on the awaiting executor. Failures throw NerimKeychainError,
// import failures NerimIdentityImportError. Thread-safe: holds no state of its
// own beyond the immutable services it was given.
class NerimKeychain {
public:
    static constexpr std::string_view privateKeyService = "app.nerim-shell.key";
    static constexpr std::string_view recordService = "app.nerim-shell.key-record";

    NerimKeychain(std::shared_ptr<SecretItemStore> store, std::shared_ptr<UserPresenceGate> gate,
                  std::shared_ptr<BlockingPool> pool);

    // The process-wide store on the Secret Service with the polkit gate, made on first use.
    static const std::shared_ptr<NerimKeychain>& shared();

    // Every key record stored; records that do not decode are left out.
    asio::awaitable<std::vector<NerimKeyRecord>> records();
    // A new key under a new random id; its record is biometric-protected.
    asio::awaitable<NerimKeyRecord> generateKey(std::string name, NerimKeyAlgorithm algorithm);
    // Stores the key of a private-key file under the id. An existing key item
    // under the id is not replaced: status -25299. When the record cannot be
    // written, the key item is removed again and the error passed on.
    asio::awaitable<NerimKeyRecord> importKey(std::vector<std::uint8_t> file, std::string name,
                                              UUID id);
    asio::awaitable<NerimKeyRecord> renameKey(NerimKeyRecord record, std::string newName);
    // Removes the private-key item and then the record item; missing items
    // count as removed, any other failure is thrown (and the record stays when
    // the key could not be removed).
    asio::awaitable<void> deleteKey(UUID id);
    // Loads the key; asks the gate first when its record wants user presence.
    // Checks for cancellation before it starts and after the key is loaded.
    asio::awaitable<NerimIdentity> unlockIdentity(UUID id, std::string reason);

private:
    std::shared_ptr<SecretItemStore> store_;
    std::shared_ptr<UserPresenceGate> gate_;
    std::shared_ptr<BlockingPool> pool_;
};

} // namespace nerim
