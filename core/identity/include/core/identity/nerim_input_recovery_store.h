#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <base/error.h>

#include <core/identity/secret_item_store.h>

namespace nerim {

enum class NerimInputRecoveryErrorKind { storageUnavailable };

// The one case an attach reports when it must use this device's recovery storage and cannot.
class NerimInputRecoveryError : public Error<NerimInputRecoveryErrorKind, NerimInputRecoveryError> {
public:
    explicit NerimInputRecoveryError(Kind kind = Kind::storageUnavailable)
        : Error(kind, "input recovery storage is unavailable") {}
};

// A failure to read, decode or write the vault.
class NerimInputRecoveryStorageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The device's input-recovery vault: one JSON document for all servers, read
// and replaced by compare-and-swap. Operations are synchronous and may block
// (the shared store talks to the Secret Service); they throw
// NerimInputRecoveryStorageError. Thread-safe: the closures it holds are.
class NerimInputRecoveryStore {
public:
    using Date = std::chrono::system_clock::time_point;

    struct Snapshot {
        std::vector<std::uint8_t> data;
        std::vector<std::uint8_t> revision;
    };
    // The stored snapshot, or nothing when nothing is stored.
    using ReadData = std::function<std::optional<Snapshot>()>;
    // Stores data when the stored revision is still `expected` (nothing: nothing stored);
    // false when another writer changed the vault meanwhile.
    using CompareAndSwap =
        std::function<bool(const std::optional<std::vector<std::uint8_t>>& expected,
                           const std::vector<std::uint8_t>& data)>;

    static constexpr std::size_t maximumVaultBytes = 262'144;
    static constexpr std::size_t maximumRecords = 512;
    static constexpr int maximumAttempts = 64;

    struct Operation {
        std::string key;
        std::string incarnation;
        std::optional<std::string> token;
        std::uint64_t generation = 0;
        friend bool operator==(const Operation&, const Operation&) = default;
    };

    struct Record {
        std::string incarnation;
        std::optional<std::string> token;
        std::uint64_t generation = 0;
        Date touched;
        friend bool operator==(const Record&, const Record&) = default;
    };

    struct Vault {
        std::string instanceID;
        std::map<std::string, Record> records;
        friend bool operator==(const Vault&, const Vault&) = default;
    };

    NerimInputRecoveryStore(ReadData readData, CompareAndSwap compareAndSwap);

    // The vault as one Secret Service item; writers of all processes are
    // serialised by a process-local lock and an advisory lock on lockFile.
    static std::shared_ptr<NerimInputRecoveryStore>
    onSecretService(std::shared_ptr<SecretItemStore> items, std::filesystem::path lockFile);
    // $XDG_RUNTIME_DIR/nerim-shell/input-recovery.lock (a 0700 folder).
    static std::filesystem::path defaultLockFile();
    // The process-wide store on the Secret Service, made on first use.
    static const std::shared_ptr<NerimInputRecoveryStore>& shared();

    const ReadData readData;

    // Lower-case hexadecimal SHA-256 of the JSON array of the components.
    static std::string recordKey(const std::vector<std::string>& components);
    static Vault decodeVault(const Snapshot& snapshot);
    static std::vector<std::uint8_t> encodeVault(const Vault& vault);

    std::string instanceID();
    std::optional<Operation> touchRecord(const std::string& key, bool createWhenMissing, Date date);
    void invalidateToken(const Operation& operation, const std::string& token);
    // Throws NerimProtocolError unexpectedMessage "invalid input recovery credential" for
    // generation 0 or a token that is not a canonical lower-case UUID.
    bool storeCredential(const std::string& token, std::uint64_t generation,
                         const Operation& operation);
    void removeRecord(const std::string& key);

private:
    template <class F>
    auto update(F change);

    CompareAndSwap compareAndSwap_;
};

} // namespace nerim
