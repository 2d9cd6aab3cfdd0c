#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <vector>

namespace nerim {

// The recovery store could not be read or written.
class NerimInputRecoveryError : public std::exception {
public:
    enum class Kind { storageUnavailable };

    static NerimInputRecoveryError storageUnavailable() { return NerimInputRecoveryError(); }

    Kind kind() const noexcept { return Kind::storageUnavailable; }
    const char* what() const noexcept override { return "input recovery storage is unavailable"; }

private:
    NerimInputRecoveryError() = default;
};

// The device's input-recovery vault, as the client uses it: one record per terminal with the
// credential that lets a later attach resume the input lease. The secure-store layer provides
// the concrete store; every operation is synchronous and may throw a storage error.
// Thread safety: any thread (the implementation serialises its compare-and-swap updates).
class NerimInputRecoveryStore {
public:
    // The state of one record as an operation found or created it.
    struct Operation {
        std::string key;
        std::string incarnation;
        std::optional<std::string> token;
        std::uint64_t generation = 0;

        friend bool operator==(const Operation&, const Operation&) = default;
    };

    struct Snapshot {
        std::string data;
        std::string revision;
    };

    virtual ~NerimInputRecoveryStore() = default;

    // The lower-case hexadecimal SHA-256 of the JSON array of `components`.
    [[nodiscard]] static std::string recordKey(const std::vector<std::string>& components);

    // The stored vault, or nothing when none is stored.
    virtual std::optional<Snapshot> readData() = 0;
    // The instance id of a stored vault; throws a storage error when it does not decode.
    virtual std::string decodeVaultInstanceID(const Snapshot& snapshot) = 0;
    // Reads (or creates) the vault, stores it again and returns its instance id.
    virtual std::string instanceID() = 0;
    virtual std::optional<Operation> touchRecord(const std::string& key, bool createWhenMissing,
                                                 std::chrono::system_clock::time_point now) = 0;
    virtual void invalidateToken(const Operation& operation, const std::string& token) = 0;
    // Throws NerimProtocolError unexpectedMessage "invalid input recovery credential" for
    // generation 0 or a token that is not a canonical UUID; false for a stale credential.
    virtual bool storeCredential(const std::string& token, std::uint64_t generation,
                                 const Operation& operation) = 0;
    virtual void removeRecord(const std::string& key) = 0;
};

} // namespace nerim
