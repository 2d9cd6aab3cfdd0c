/*
 * Stores each key as two items under the same account, the uppercase id: the private key in one
 * service and a JSON record describing it in another. The public operations are coroutines that
 * hand the blocking store calls to a thread pool, and their lambdas hold their own reference to
 * the store. Failures of the store are turned into key-store errors on the way out. Unlocking
 * first checks that the key exists, then asks for the user's presence if the record calls for it,
 * and only then reads the private key.
 */
#include <nlohmann/json.hpp>

#include <core/identity/nerim_identity_import_error.h>
#include <core/identity/nerim_keychain.h>
#include <core/identity/nerim_keychain_error.h>
#include <core/identity/polkit_user_presence_gate.h>
#include <core/identity/secret_service_store.h>
#include <core/platform/cancellation.h>

#include "cancellation_check.h"

namespace nerim {
namespace {

// Built on first use, where a failed allocation reaches the caller.
const std::string& privateKeyServiceName() {
    static const std::string name(NerimKeychain::privateKeyService);
    return name;
}

const std::string& recordServiceName() {
    static const std::string name(NerimKeychain::recordService);
    return name;
}

// Item labels name the key by id or name only, never by anything secret.
std::string privateKeyLabel(const UUID& id) {
    return "Nerim Shell private key " + id.uppercaseString();
}
std::string recordLabel(const NerimKeyRecord& record) {
    return "Nerim Shell key: " + record.name;
}

// Runs a Secret Service call and turns its failure into the key-store error.
template <class F>
auto translated(F call) -> decltype(call()) {
    try {
        return call();
    } catch (const SecretServiceError& error) {
        // Only store failures are translated. A NerimKeychainError thrown inside the call passes
        // through unchanged, which unlockIdentity relies on.
        throw NerimKeychainError::fromStatus(error.status());
    }
}

SecretBytes encodeRecord(const NerimKeyRecord& record) {
    const std::string text = nlohmann::json(record).dump();
    return SecretBytes(text.begin(), text.end());
}

// Gives nothing for data that is not a valid record, so one bad item does not make a whole listing
// fail.
std::optional<NerimKeyRecord> decodeRecord(const SecretBytes& data) {
    try {
        return nlohmann::json::parse(data.begin(), data.end()).get<NerimKeyRecord>();
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

} // namespace

NerimKeychain::NerimKeychain(std::shared_ptr<SecretItemStore> store,
                             std::shared_ptr<UserPresenceGate> gate,
                             std::shared_ptr<BlockingPool> pool)
    : store_(std::move(store)), gate_(std::move(gate)), pool_(std::move(pool)) {}

const std::shared_ptr<NerimKeychain>& NerimKeychain::shared() {
    static const std::shared_ptr<NerimKeychain> instance = [] {
        // The same pool goes to the keychain and to its presence gate.
        auto pool = std::make_shared<BlockingPool>(ThreadCount{2});
        return std::make_shared<NerimKeychain>(std::make_shared<SecretServiceStore>(),
                                               std::make_shared<PolkitUserPresenceGate>(pool),
                                               pool);
    }();
    return instance;
}

namespace {

// Writes the private key first and the record second, so a record is never stored for a key that
// failed to be written. New keys are marked as protected, which makes unlockIdentity ask for
// presence.
NerimKeyRecord storeKey(SecretItemStore& items, const NerimIdentity& identity, std::string name,
                        UUID id) {
    const NerimKeyRecord record{id, std::move(name), identity.authorizedKey(), true};
    const std::string account = id.uppercaseString();
    translated([&] {
        items.add(privateKeyServiceName(), account, privateKeyLabel(id),
                  identity.openSSHPrivateKey());
    });
    try {
        translated([&] {
            items.put(recordServiceName(), account, recordLabel(record), encodeRecord(record));
        });
    } catch (...) {
        // A key item without its record would never be listed: take it back out.
        try {
            // A failure of this clean-up is swallowed, so that the throw below still passes on the
            // error that caused it.
            items.remove(privateKeyServiceName(), account);
        } catch (const SecretServiceError&) {
        }
        throw;
    }
    return record;
}

} // namespace

asio::awaitable<std::vector<NerimKeyRecord>> NerimKeychain::records() {
    // Lambdas are named before they reach a co_await expression: GCC 12 destroys a lambda
    // argument of such an expression twice.
    auto list = [store = store_] {
        return translated([&] {
            std::vector<NerimKeyRecord> out;
            for (const auto& item : store->all(recordServiceName())) {
                // Items that do not decode are left out of the list; their keys stay in the store.
                if (auto record = decodeRecord(item.data)) {
                    out.push_back(std::move(*record));
                }
            }
            return out;
        });
    };
    co_return co_await pool_->run(std::move(list));
}

asio::awaitable<NerimKeyRecord> NerimKeychain::generateKey(std::string name,
                                                           NerimKeyAlgorithm algorithm) {
    // The lambda is mutable because the captured name is moved on into the record.
    auto generate = [store = store_, name = std::move(name), algorithm]() mutable {
        return storeKey(*store, NerimIdentity::generate(algorithm), std::move(name),
                        UUID::random());
    };
    co_return co_await pool_->run(std::move(generate));
}

asio::awaitable<NerimKeyRecord> NerimKeychain::importKey(std::vector<std::uint8_t> file,
                                                         std::string name, UUID id) {
    // The file is copied into SecretBytes and the plain buffer wiped before the import starts. A
    // caller that passed a copy still has its own bytes to clear.
    const SecretBytes secretFile(file.begin(), file.end());
    cleanseMemory(file.data(), file.size());
    // secretFile is captured by reference and lives in this coroutine's frame, so the frame must
    // outlast the pool call.
    auto import = [store = store_, &secretFile, name = std::move(name), id]() mutable {
        return storeKey(*store, NerimIdentity::importPrivateKey(secretFile), std::move(name), id);
    };
    co_return co_await pool_->run(std::move(import));
}

asio::awaitable<NerimKeyRecord> NerimKeychain::renameKey(NerimKeyRecord record,
                                                         std::string newName) {
    // The whole record is written as the caller passed it, not read again first, so its other
    // fields are stored as well. The private key item needs no change because its label holds only
    // the id.
    record.name = std::move(newName);
    auto rewrite = [store = store_, record]() mutable {
        translated([&] {
            store->put(recordServiceName(), record.id.uppercaseString(), recordLabel(record),
                       encodeRecord(record));
        });
        return record;
    };
    co_return co_await pool_->run(std::move(rewrite));
}

asio::awaitable<void> NerimKeychain::deleteKey(UUID id) {
    auto remove = [store = store_, account = id.uppercaseString()] {
        translated([&] {
            // The secret goes first. If removing the record then fails, what is left is a listed
            // record without a key, which unlockIdentity reports as synchronizationPending.
            store->remove(privateKeyServiceName(), account);
            store->remove(recordServiceName(), account);
        });
    };
    co_await pool_->run(std::move(remove));
}

asio::awaitable<NerimIdentity> NerimKeychain::unlockIdentity(UUID id, std::string reason) {
    identity_detail::throwIfCancelled(co_await asio::this_coro::cancellation_state);
    const std::string account = id.uppercaseString();
    // Whether the key is there is known before anyone is asked to confirm anything.
    auto readRecord = [store = store_, account] {
        return translated([&] {
            if (!store->contains(privateKeyServiceName(), account)) {
                throw NerimKeychainError(NerimKeychainError::Kind::synchronizationPending);
            }
            // The record may be missing. That is no error here; it leads to the presence check
            // below.
            return store->find(recordServiceName(), account);
        });
    };
    const auto recordData = co_await pool_->run(std::move(readRecord));
    // A key without a readable record is treated as protected.
    const auto record = recordData ? decodeRecord(*recordData) : std::nullopt;
    if (!record || record->biometricProtected) {
        co_await gate_->confirmPresence(std::move(reason));
    }
    // Confirming can take the user a while, so a cancellation that arrived meanwhile is noticed
    // before the private key is read.
    identity_detail::throwIfCancelled(co_await asio::this_coro::cancellation_state);
    auto load = [store = store_, account] {
        // Looked up again because the key may have been removed while the user was being asked.
        const auto keyData =
            translated([&] { return store->find(privateKeyServiceName(), account); });
        if (!keyData) {
            throw NerimKeychainError(NerimKeychainError::Kind::synchronizationPending);
        }
        // An item without content is told apart from a missing item, which may still arrive.
        if (keyData->empty()) {
            throw NerimKeychainError(NerimKeychainError::Kind::missingData);
        }
        try {
            return NerimIdentity::importPrivateKey(*keyData);
        } catch (const NerimIdentityImportError&) {
            // The import error is replaced by the store's own decode status, so callers deal with
            // one error type for a damaged key.
            throw NerimKeychainError::fromStatus(keychain_status::decode);
        }
    };
    auto identity = co_await pool_->run(std::move(load));
    // Cancelled while loading: the identity is dropped here, its key material freed.
    identity_detail::throwIfCancelled(co_await asio::this_coro::cancellation_state);
    co_return identity;
}

} // namespace nerim
