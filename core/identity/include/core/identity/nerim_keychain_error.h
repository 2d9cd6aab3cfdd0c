#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace nerim {

// Key-store statuses, kept as the numbers of the Keychain so that callers'
// logic and texts carry over; the Secret Service errors map onto them.
namespace keychain_status {
inline constexpr std::int32_t userCanceled = -128;            // a prompt was dismissed
inline constexpr std::int32_t notAvailable = -25291;          // no Secret Service answers
inline constexpr std::int32_t duplicateItem = -25299;         // the item exists already
inline constexpr std::int32_t itemNotFound = -25300;          // no such item
inline constexpr std::int32_t interactionNotAllowed = -25308; // locked, and no prompt allowed
inline constexpr std::int32_t decode = -26275;                // the stored data does not decode
inline constexpr std::int32_t missingEntitlement = -34018;    // the service refused access
inline constexpr std::int32_t internalComponent = -2070;      // any other Secret Service failure
} // namespace keychain_status

// A failure of the key store. what() is the user-facing text.
class NerimKeychainError : public std::exception {
public:
    enum class Kind {
        status,
        missingData,
        authenticationFailed,
        authenticationUnavailable,
        synchronizationPending,
        importedKeyMismatch,
    };

    explicit NerimKeychainError(Kind kind);
    static NerimKeychainError fromStatus(std::int32_t status);

    Kind kind() const noexcept { return kind_; }
    // Meaningful for Kind::status only.
    std::int32_t status() const noexcept { return status_; }
    const char* what() const noexcept override { return description_.c_str(); }

private:
    NerimKeychainError(Kind kind, std::int32_t status);
    Kind kind_;
    std::int32_t status_ = 0;
    std::string description_;
};

// The message the Secret Service layer gives for a status, or nothing for codes it does not know.
const char* keychainStatusMessage(std::int32_t status) noexcept;

} // namespace nerim
