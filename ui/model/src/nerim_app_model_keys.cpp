/*
 * Runs the key operations of the model as jobs on keyQueue_, so that changes to the key store and
 * reloads of its records follow one another. A job holds the model weakly and the key store
 * strongly, and checks that the model still exists before it starts. Generating, importing,
 * renaming and deleting all end in completeKeyChange, which updates and persists keyMetadata_ and
 * then reloads. Each reload merges the store's records into that map and publishes them sorted by
 * name. Failures reach the user as the model's error message.
 */
#include <exception>

#include <core/identity/nerim_identity.h>
#include <core/identity/nerim_keychain_error.h>
#include <core/text/localized_name_order.h>
#include <core/text/unicode_text.h>
#include <ui/model/nerim_app_model.h>
#include <ui/model/nerim_error_text.h>

namespace nerim {
namespace {

// The key store of a model that still exists, or none.
std::shared_ptr<NerimKeychain> keychainOf(const std::weak_ptr<NerimAppModel>& owner,
                                          const std::shared_ptr<NerimKeychain>& keychain) {
    // A job still waiting when its model goes away gets no store from this, so it ends without
    // changing any key.
    return owner.expired() ? nullptr : keychain;
}

// Together with noRecord this gives changes that return a record and changes that return nothing
// one shape, so completeKeyChange can await either.
asio::awaitable<std::optional<NerimKeyRecord>>
changedRecord(asio::awaitable<NerimKeyRecord> change) {
    co_return co_await std::move(change);
}

asio::awaitable<std::optional<NerimKeyRecord>> noRecord(asio::awaitable<void> change) {
    co_await std::move(change);
    co_return std::nullopt;
}

} // namespace

// Also supplies the text for failed host synchronizations, not only for key operations.
std::string NerimAppModel::keyFailureText(const std::exception_ptr& error) const {
    return localizedErrorText(error, services_.localization.get());
}

void NerimAppModel::failKeyOperation(std::exception_ptr error) {
    setErrorMessage(keyFailureText(error));
}

void NerimAppModel::failBackgroundKeyReload(std::exception_ptr error) {
    // A keyring that stays locked (or a desktop without one) would otherwise raise the same
    // alert on every synchronization beat.
    auto text = keyFailureText(error);
    // Only an unbroken run of the same text is silenced: failures X, X, Y, X raise three alerts. A
    // successful reload clears the memory, so a failure after it is shown again.
    if (lastBackgroundKeyFailure_ == text) {
        return;
    }
    lastBackgroundKeyFailure_ = text;
    setErrorMessage(std::move(text));
}

// The map is ordered by id; the published copy is ordered by name for display.
void NerimAppModel::publishKeys() {
    std::vector<NerimKeyRecord> keys;
    keys.reserve(keyMetadata_.size());
    for (const auto& [id, record] : keyMetadata_) {
        keys.push_back(record);
    }
    sortByLocalizedName(
        keys, [](const NerimKeyRecord& record) -> std::string_view { return record.name; });
    setKeys(std::move(keys));
}

asio::awaitable<void> NerimAppModel::reloadKeys() {
    return keyQueue_.run([owner = weak_from_this()] { return reloadKeysNow(owner); });
}

// Differs from reloadKeys only in how a failure is reported: repeats of the same failure stay
// silent.
asio::awaitable<void> NerimAppModel::reloadKeysInBackground() {
    return keyQueue_.run([owner = weak_from_this()] { return reloadKeysNow(owner, true); });
}

// Must run as part of a job on the key queue. It takes a weak owner and locks it twice, before and
// after the store's answer, so a slow or locked key store does not keep the model alive.
asio::awaitable<void> NerimAppModel::reloadKeysNow(Weak owner, bool background) {
    std::shared_ptr<NerimKeychain> keychain;
    if (auto model = owner.lock()) {
        keychain = model->services_.keychain;
    } else {
        co_return;
    }
    std::vector<NerimKeyRecord> records;
    std::exception_ptr error;
    try {
        records = co_await keychain->records();
    } catch (...) {
        // Held until the model has been locked again, since only the model can report it.
        error = std::current_exception();
    }
    auto model = owner.lock();
    if (!model) {
        co_return;
    }
    if (error && background) {
        model->failBackgroundKeyReload(error);
    } else if (error) {
        model->failKeyOperation(error);
    } else {
        model->lastBackgroundKeyFailure_.reset();
        // Records are added or overwritten but not removed: one that the store does not return,
        // such as a seeded record for a host's key, stays in the list. Deletion is therefore up to
        // completeKeyChange.
        for (auto& record : records) {
            model->keyMetadata_[record.id] = std::move(record);
        }
    }
    // Runs after a failure too, so the records already in memory are shown even when the key store
    // cannot be read.
    model->publishKeys();
    model->persistKeyMetadata();
}

asio::awaitable<void> NerimAppModel::generateKey(std::string name, NerimKeyAlgorithm algorithm) {
    auto job = [owner = weak_from_this(), keychain = services_.keychain, name = std::move(name),
                algorithm]() -> asio::awaitable<void> {
        // The inner lambda captures nothing and takes its data as parameters, which the coroutine
        // copies into its own frame. It can therefore outlive the job object that started it. The
        // jobs below follow the same pattern.
        return [](Weak owner, std::shared_ptr<NerimKeychain> keychain, std::string name,
                  NerimKeyAlgorithm algorithm) -> asio::awaitable<void> {
            if (!keychainOf(owner, keychain)) {
                co_return;
            }
            co_await completeKeyChange(
                owner, changedRecord(keychain->generateKey(std::move(name), algorithm)));
        }(owner, keychain, name, algorithm);
    };
    return keyQueue_.run(std::move(job));
}

// Chooses the id an imported key is stored under: the requested one if it has a record, else that
// of a record with the same public key, else a new random one. Importing a known key again thus
// updates its record instead of adding a second. A requested id without a record falls through to
// the search.
UUID NerimAppModel::importedKeyID(const std::string& authorizedKey,
                                  const std::optional<UUID>& reimportID) const {
    if (reimportID) {
        if (auto found = keyMetadata_.find(*reimportID); found != keyMetadata_.end()) {
            const auto& known = found->second.publicKey;
            // A record whose public key is still empty accepts whatever key is imported, which is
            // how a seeded record gets its real one. Only a known and different key is refused.
            if (!known.empty() && known != authorizedKey) {
                throw NerimKeychainError(NerimKeychainError::Kind::importedKeyMismatch);
            }
            return *reimportID;
        }
    }
    for (const auto& [id, record] : keyMetadata_) {
        if (!record.publicKey.empty() && record.publicKey == authorizedKey) {
            return id;
        }
    }
    return UUID::random();
}

// Reads the private key first, to learn its public part and settle the id. An unreadable file or a
// mismatch is reported here and never reaches the key store.
asio::awaitable<void> NerimAppModel::importKey(std::vector<std::uint8_t> file, std::string name,
                                               std::optional<UUID> reimportID) {
    auto job = [owner = weak_from_this(), keychain = services_.keychain, file = std::move(file),
                name = std::move(name), reimportID]() -> asio::awaitable<void> {
        return [](Weak owner, std::shared_ptr<NerimKeychain> keychain,
                  std::vector<std::uint8_t> file, std::string name,
                  std::optional<UUID> reimportID) -> asio::awaitable<void> {
            UUID id;
            if (auto model = owner.lock()) {
                try {
                    const auto identity = NerimIdentity::importPrivateKey(file);
                    id = model->importedKeyID(identity.authorizedKey(), reimportID);
                } catch (...) {
                    model->failKeyOperation(std::current_exception());
                    co_return;
                }
            } else {
                co_return;
            }
            // The file is moved only now, because the parsing above still had to read it.
            co_await completeKeyChange(
                owner, changedRecord(keychain->importKey(std::move(file), std::move(name), id)));
        }(owner, keychain, file, name, reimportID);
    };
    return keyQueue_.run(std::move(job));
}

// A name that is blank after trimming changes nothing and queues nothing. This function is not
// itself a coroutine, so it returns an empty one for the caller to await.
asio::awaitable<void> NerimAppModel::renameKey(NerimKeyRecord record, std::string newName) {
    auto trimmed = trimmedWhitespace(newName);
    if (trimmed.empty()) {
        return []() -> asio::awaitable<void> { co_return; }();
    }
    auto job = [owner = weak_from_this(), keychain = services_.keychain, record = std::move(record),
                trimmed = std::move(trimmed)]() -> asio::awaitable<void> {
        return [](Weak owner, std::shared_ptr<NerimKeychain> keychain, NerimKeyRecord record,
                  std::string name) -> asio::awaitable<void> {
            if (!keychainOf(owner, keychain)) {
                co_return;
            }
            co_await completeKeyChange(
                owner, changedRecord(keychain->renameKey(std::move(record), std::move(name))));
        }(owner, keychain, record, trimmed);
    };
    return keyQueue_.run(std::move(job));
}

asio::awaitable<void> NerimAppModel::deleteKey(UUID id) {
    auto job = [owner = weak_from_this(), keychain = services_.keychain,
                id]() -> asio::awaitable<void> {
        return [](Weak owner, std::shared_ptr<NerimKeychain> keychain,
                  UUID id) -> asio::awaitable<void> {
            if (!keychainOf(owner, keychain)) {
                co_return;
            }
            // The id is passed on as well, so that the record leaves keyMetadata_ once the store
            // has deleted the key; the reload would not remove it.
            co_await completeKeyChange(owner, noRecord(keychain->deleteKey(id)), id);
        }(owner, keychain, id);
    };
    return keyQueue_.run(std::move(job));
}

// Called through a workspace's identityUnlocked callback, which does not wait, hence enqueue and
// not run. It stores the public key seen at unlocking; a known key keeps its name, and another is
// named after the host.
void NerimAppModel::recordUnlockedKey(UUID keyID, std::string publicKey, std::string hostName) {
    keyQueue_.enqueue([owner = weak_from_this(), keyID, publicKey = std::move(publicKey),
                       hostName = std::move(hostName)]() -> asio::awaitable<void> {
        return [](Weak owner, UUID keyID, std::string publicKey,
                  std::string hostName) -> asio::awaitable<void> {
            if (auto model = owner.lock()) {
                auto known = model->keyMetadata_.find(keyID);
                auto name = known != model->keyMetadata_.end()
                                ? known->second.name
                                : model->services_.localization->format("%@ 的 Key", {hostName});
                model->keyMetadata_[keyID] =
                    NerimKeyRecord{keyID, std::move(name), std::move(publicKey), true};
                // Persisted before the reload, so the public key is recorded without waiting for
                // the key store to answer.
                model->persistKeyMetadata();
            } else {
                co_return;
            }
            co_await reloadKeysNow(owner);
        }(owner, keyID, publicKey, hostName);
    });
}

// Shared ending of the four key changes. On failure it reports the error and leaves the metadata
// as it was; on success it erases or stores the record, persists, and reloads.
asio::awaitable<void>
NerimAppModel::completeKeyChange(Weak owner, asio::awaitable<std::optional<NerimKeyRecord>> change,
                                 std::optional<UUID> removed) {
    std::optional<NerimKeyRecord> record;
    std::exception_ptr error;
    try {
        // The adapter coroutines start only when awaited, so what the change throws surfaces
        // inside this try block.
        record = co_await std::move(change);
    } catch (...) {
        error = std::current_exception();
    }
    auto model = owner.lock();
    if (!model) {
        co_return;
    }
    if (error) {
        model->failKeyOperation(error);
        co_return;
    }
    if (removed) {
        model->keyMetadata_.erase(*removed);
    }
    if (record) {
        model->keyMetadata_[record->id] = std::move(*record);
    }
    model->persistKeyMetadata();
    // Releases the strong handle, so that the model is not kept alive while the reload waits for
    // the key store.
    model.reset();
    // Called directly and not through reloadKeys: this already runs inside a queue job, and a
    // queued reload awaited here would wait for the very job that awaits it.
    co_await reloadKeysNow(owner);
}

std::string NerimAppModel::defaultImportedKeyName(const std::filesystem::path& file) {
    // A folder path's last component is its last name, as for "keys/id_ed25519/".
    const auto last = file.has_filename() ? file.filename() : file.parent_path().filename();
    // The extension is kept, so "work.pem" gives "work.pem". A blank name, or a path with no last
    // component such as "/", ends in the fallback.
    auto name = trimmedWhitespace(last.string());
    return name.empty() ? std::string("Imported Key") : name;
}

} // namespace nerim
