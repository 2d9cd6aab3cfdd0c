/*
 * Keeps the input recovery records in one JSON vault item of the secret store and edits them by
 * optimistic compare-and-swap. An edit reads a snapshot, decodes it, lets a lambda change the
 * vault, and swaps in the new encoding only if the stored bytes still have the revision that was
 * read; a lost race starts over from a new read. The revision is the SHA-256 of the stored bytes,
 * so nothing extra has to be stored for it. The store object caches no vault between calls, and a
 * mutex plus a lock file make the compare and the write one step for those that use the same lock
 * file.
 */
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <core/identity/nerim_input_recovery_store.h>
#include <core/identity/secret_service_store.h>
#include <core/identity/uuid.h>
#include <core/platform/user_folders.h>
#include <protocol/canonical_uuid.h>
#include <protocol/nerim_protocol_error.h>
#include <protocol/sha256.h>

#include "openssl_support.h"

namespace nerim {
namespace {

using Json = nlohmann::json;
using Vault = NerimInputRecoveryStore::Vault;
using Record = NerimInputRecoveryStore::Record;

constexpr const char* vaultService = "app.nerim-shell.input-recovery";
constexpr const char* vaultAccount = "vault";

[[noreturn]] void storageError(const std::string& message) {
    throw NerimInputRecoveryStorageError(message);
}

// The high four bits come first, so the byte 0xAF becomes "af" and a 32-byte hash becomes 64
// characters.
std::string hex(const std::vector<std::uint8_t>& bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (const auto b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// The fraction is kept, but a double near 1.7e9 seconds moves in steps of about 0.24 microseconds,
// so a date can come back from the vault slightly changed.
double secondsOf(NerimInputRecoveryStore::Date date) {
    return std::chrono::duration<double>(date.time_since_epoch()).count();
}

NerimInputRecoveryStore::Date dateOf(double seconds) {
    return NerimInputRecoveryStore::Date(
        std::chrono::duration_cast<NerimInputRecoveryStore::Date::duration>(
            std::chrono::duration<double>(seconds)));
}

// The id has to pass the isCanonical check in decodeVault, or the vault could not be read back
// after it is stored.
Vault freshVault() {
    return Vault{UUID::random().lowercaseString(), {}};
}

// Copies the record's state at this moment. Later calls compare the incarnation with the stored
// record to notice that it was replaced in the meantime.
NerimInputRecoveryStore::Operation operationOf(const std::string& key, const Record& record) {
    return {key, record.incarnation, record.token, record.generation};
}

// One advisory lock on the shared lock file, held for one compare-and-swap.
class FileLock {
public:
    explicit FileLock(const std::filesystem::path& path) {
        std::error_code ignored;
        // An error here is not reported by itself: if the folder is missing afterwards, the open
        // below fails and throws.
        std::filesystem::create_directories(path.parent_path(), ignored);
        ::chmod(path.parent_path().c_str(), 0700);
        // The mode counts only when the file is created. The descriptor is closed on exec, so
        // programs started from this process do not inherit it.
        fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd_ < 0) {
            storageError(std::string("cannot open the input recovery lock: ") +
                         std::strerror(errno));
        }
        // Blocks until the current holder lets go. A signal can interrupt the wait with EINTR,
        // which is no failure, so the call is repeated.
        while (::flock(fd_, LOCK_EX) != 0) {
            if (errno != EINTR) {
                // Saved first because close() may overwrite errno. The descriptor is closed by
                // hand here, since the destructor does not run for an object whose constructor
                // throws.
                const int error = errno;
                ::close(fd_);
                storageError(std::string("cannot lock input recovery storage: ") +
                             std::strerror(error));
            }
        }
    }
    ~FileLock() {
        ::flock(fd_, LOCK_UN);
        ::close(fd_);
    }
    // A copy would unlock and close the same descriptor a second time.
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    int fd_ = -1;
};

// The Secret Service side: reads and compare-and-swap writes of the vault item.
struct SecretServiceVault {
    std::shared_ptr<SecretItemStore> items;
    std::filesystem::path lockFile;
    std::mutex mutex;

    // Gives nothing when no item is stored, and throws when the store cannot be read, so callers
    // can tell an empty store from a failing one. No lock is taken here: a snapshot that has gone
    // stale is caught by the revision check in compareAndSwap.
    std::optional<NerimInputRecoveryStore::Snapshot> read() {
        std::optional<SecretBytes> data;
        try {
            data = items->find(vaultService, vaultAccount);
        } catch (const SecretServiceError& error) {
            storageError(std::string("cannot read input recovery storage: ") + error.what());
        }
        if (!data) {
            return std::nullopt;
        }
        std::vector<std::uint8_t> bytes(data->begin(), data->end());
        auto revision = sha256(bytes);
        return NerimInputRecoveryStore::Snapshot{std::move(bytes), std::move(revision)};
    }

    // False means only that another writer was faster; a failing store or lock throws instead.
    // Callers rely on this to decide whether to try again.
    bool compareAndSwap(const std::optional<std::vector<std::uint8_t>>& expected,
                        const std::vector<std::uint8_t>& data) {
        const std::lock_guard processLock(mutex);
        // Held until the function returns, so the read, the comparison and the write below are one
        // step for other holders of the lock. Releasing it after the read would let two writers
        // both see the old revision.
        const FileLock lock(lockFile);
        const auto current = read();
        // Either an item is there and has the expected revision, or none is there and none was
        // expected. If the caller saw no item but another process has since created one, this is
        // false and the new item is not overwritten.
        const bool unchanged = current ? (expected && *expected == current->revision) : !expected;
        if (!unchanged) {
            return false;
        }
        try {
            items->put(vaultService, vaultAccount, "Nerim Shell input recovery",
                       SecretBytes(data.begin(), data.end()));
        } catch (const SecretServiceError& error) {
            storageError(std::string("cannot write input recovery storage: ") + error.what());
        }
        return true;
    }
};

} // namespace

// The two functions must belong together: compareAndSwap has to check against the same revision
// that readData returns, with nothing expected when there was no snapshot.
NerimInputRecoveryStore::NerimInputRecoveryStore(ReadData readData, CompareAndSwap compareAndSwap)
    : readData(std::move(readData)), compareAndSwap_(std::move(compareAndSwap)) {}

std::shared_ptr<NerimInputRecoveryStore>
NerimInputRecoveryStore::onSecretService(std::shared_ptr<SecretItemStore> items,
                                         std::filesystem::path lockFile) {
    // Both lambdas share this one object, which keeps it alive as long as the store and makes all
    // swaps of the store use the same mutex.
    auto vault = std::make_shared<SecretServiceVault>();
    vault->items = std::move(items);
    vault->lockFile = std::move(lockFile);
    return std::make_shared<NerimInputRecoveryStore>(
        [vault] { return vault->read(); },
        [vault](const std::optional<std::vector<std::uint8_t>>& expected,
                const std::vector<std::uint8_t>& data) {
            return vault->compareAndSwap(expected, data);
        });
}

std::filesystem::path NerimInputRecoveryStore::defaultLockFile() {
    // Without a runtime folder, a private folder of the user's own cache stands in.
    return userRuntimeFolder().value_or(userCachesFolder()) / "nerim-shell" / "input-recovery.lock";
}

const std::shared_ptr<NerimInputRecoveryStore>& NerimInputRecoveryStore::shared() {
    static const std::shared_ptr<NerimInputRecoveryStore> instance =
        onSecretService(std::make_shared<SecretServiceStore>(), defaultLockFile());
    return instance;
}

// Hashing the JSON array rather than the joined text keeps the borders between components:
// {"a","bc"} and {"ab","c"} give different keys. The replace handler keeps dump() from throwing on
// text that is not valid UTF-8.
std::string NerimInputRecoveryStore::recordKey(const std::vector<std::string>& components) {
    const std::string json = Json(components).dump(-1, ' ', false, Json::error_handler_t::replace);
    return hex(sha256(std::vector<std::uint8_t>(json.begin(), json.end())));
}

NerimInputRecoveryStore::Vault NerimInputRecoveryStore::decodeVault(const Snapshot& snapshot) {
    // Checked before parsing, so an oversized item costs no parsing work.
    if (snapshot.data.size() > maximumVaultBytes) {
        storageError("input recovery storage is too large");
    }
    Vault vault;
    try {
        const Json json = Json::parse(snapshot.data.begin(), snapshot.data.end());
        vault.instanceID = json.at("instanceID").get<std::string>();
        const Json& records = json.at("records");
        if (!records.is_object()) {
            storageError("input recovery storage is malformed");
        }
        if (records.size() > maximumRecords) {
            storageError("input recovery storage holds too many records");
        }
        for (const auto& [key, value] : records.items()) {
            Record record;
            record.incarnation = value.at("incarnation").get<std::string>();
            // A missing token and a null token both mean that the record has none; encodeVault
            // writes null.
            if (value.contains("token") && !value.at("token").is_null()) {
                record.token = value.at("token").get<std::string>();
            }
            record.generation = value.at("generation").get<std::uint64_t>();
            record.touched = dateOf(value.at("touched").get<double>());
            vault.records.emplace(key, std::move(record));
        }
    } catch (const Json::exception&) {
        storageError("input recovery storage is malformed");
    }
    if (!NerimCanonicalUUID::isCanonical(vault.instanceID)) {
        storageError("input recovery storage has an invalid instance id");
    }
    return vault;
}

// Applies the same size limit as decodeVault, so a vault too large to be read back is never
// written. Object keys are written in sorted order, which gives equal vaults equal bytes and
// therefore equal revisions.
std::vector<std::uint8_t> NerimInputRecoveryStore::encodeVault(const Vault& vault) {
    Json records = Json::object();
    for (const auto& [key, record] : vault.records) {
        records[key] = Json{{"incarnation", record.incarnation},
                            {"token", record.token ? Json(*record.token) : Json(nullptr)},
                            {"generation", record.generation},
                            {"touched", secondsOf(record.touched)}};
    }
    const std::string text = Json{{"instanceID", vault.instanceID}, {"records", records}}.dump();
    if (text.size() > maximumVaultBytes) {
        storageError("input recovery storage is too large");
    }
    return {text.begin(), text.end()};
}

// Reads the vault, lets change() edit it and stores the result by compare-and-swap, again on a
// lost race. change(vault, stored) returns {result, whether to write}; `stored` says whether a
// vault was stored before.
template <class F>
auto NerimInputRecoveryStore::update(F change) {
    // change() may run several times, each time on a newly read vault, so it must work from the
    // vault it is given and keep nothing from an earlier attempt.
    for (int attempt = 0; attempt < maximumAttempts; ++attempt) {
        const auto snapshot = readData();
        Vault vault = snapshot ? decodeVault(*snapshot) : freshVault();
        auto [result, write] = change(vault);
        // Results that need no edit return here without taking the lock or touching the stored
        // item.
        if (!write) {
            return result;
        }
        // No snapshot becomes "nothing expected", so the first write succeeds only while there is
        // still no item.
        const std::optional<std::vector<std::uint8_t>> expected =
            snapshot ? std::optional(snapshot->revision) : std::nullopt;
        if (compareAndSwap_(expected, encodeVault(vault))) {
            return result;
        }
    }
    storageError("input recovery storage is busy");
}

// Does not go through update(), because an undecodable vault must not stop it: there decodeVault
// would throw, here a new vault takes its place and the old records are lost.
std::string NerimInputRecoveryStore::instanceID() {
    for (int attempt = 0; attempt < maximumAttempts; ++attempt) {
        // Outside the try block on purpose of the outcome: a store that cannot be read throws to
        // the caller and does not lead to a new vault.
        const auto snapshot = readData();
        // Stays in use when there is no snapshot and also when decodeVault throws, since the
        // assignment below then never happens.
        Vault vault = freshVault();
        if (snapshot) {
            try {
                vault = decodeVault(*snapshot);
            } catch (const NerimInputRecoveryStorageError&) {
                // An undecodable vault is replaced by a new one.
            }
        }
        // The revision of an undecodable snapshot is expected too, so it is replaced only if
        // nobody has repaired or rewritten it since the read.
        const std::optional<std::vector<std::uint8_t>> expected =
            snapshot ? std::optional(snapshot->revision) : std::nullopt;
        if (compareAndSwap_(expected, encodeVault(vault))) {
            return vault.instanceID;
        }
    }
    storageError("input recovery storage is busy");
}

std::optional<NerimInputRecoveryStore::Operation>
NerimInputRecoveryStore::touchRecord(const std::string& key, bool createWhenMissing, Date date) {
    return update([&](Vault& vault) -> std::pair<std::optional<Operation>, bool> {
        if (const auto found = vault.records.find(key); found != vault.records.end()) {
            // The new date also protects the record from eviction, which picks the one touched
            // longest ago.
            found->second.touched = date;
            return {operationOf(key, found->second), true};
        }
        if (!createWhenMissing) {
            return {std::nullopt, false};
        }
        // Makes room first, so the count never passes the limit above which decodeVault refuses
        // the whole vault. A full vault loses its oldest record and is full again after the
        // insert.
        if (vault.records.size() >= maximumRecords) {
            const auto oldest = std::min_element(
                vault.records.begin(), vault.records.end(),
                [](const auto& a, const auto& b) { return a.second.touched < b.second.touched; });
            vault.records.erase(oldest);
        }
        // The random incarnation makes operations handed out for an earlier record under the same
        // key stop matching. Generation 0 lies below any that storeCredential accepts, so the
        // first credential always counts as newer.
        const Record record{UUID::random().lowercaseString(), std::nullopt, 0, date};
        vault.records.emplace(key, record);
        return {operationOf(key, record), true};
    });
}

// Clears the token only while the record is the same incarnation and still holds exactly this
// token, so a late call cannot remove a newer one.
void NerimInputRecoveryStore::invalidateToken(const Operation& operation,
                                              const std::string& token) {
    update([&](Vault& vault) -> std::pair<bool, bool> {
        const auto found = vault.records.find(operation.key);
        if (found == vault.records.end() || found->second.incarnation != operation.incarnation ||
            found->second.token != token) {
            return {false, false};
        }
        // The generation stays. A cleared token therefore cannot be stored again under its old
        // generation; only a higher one is accepted.
        found->second.token.reset();
        return {true, true};
    });
}

// Returns whether the credential is the stored one afterwards. With generation 5 stored, 4 is
// refused, 5 succeeds only with the same token and writes nothing, and 6 replaces the token. A
// record that was removed or re-created since the operation was handed out also gives false.
bool NerimInputRecoveryStore::storeCredential(const std::string& token, std::uint64_t generation,
                                              const Operation& operation) {
    if (generation == 0 || !NerimCanonicalUUID::isCanonical(token)) {
        throw NerimProtocolError::unexpectedMessage("invalid input recovery credential");
    }
    return update([&](Vault& vault) -> std::pair<bool, bool> {
        const auto found = vault.records.find(operation.key);
        if (found == vault.records.end() || found->second.incarnation != operation.incarnation) {
            return {false, false};
        }
        Record& record = found->second;
        if (record.generation > generation) {
            return {false, false};
        }
        if (record.generation == generation) {
            return {record.token == token, false};
        }
        record.token = token;
        record.generation = generation;
        record.touched = std::chrono::system_clock::now();
        return {true, true};
    });
}

// Removing a missing key is no error and writes nothing.
void NerimInputRecoveryStore::removeRecord(const std::string& key) {
    update([&](Vault& vault) -> std::pair<bool, bool> {
        const bool present = vault.records.erase(key) > 0;
        return {present, present};
    });
}

} // namespace nerim
