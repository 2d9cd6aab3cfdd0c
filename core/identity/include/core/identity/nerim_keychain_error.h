#pragma once

#include <cstdint>
#include <string>

#include <base/error.h>

#include <core/identity/identity_texts.h>

namespace nerim {

// Key-store statuses: the numbers the key store's texts and its callers' logic are written
// against; the Secret Service errors map onto them.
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

enum class NerimKeychainErrorKind {
    status,
    missingData,
    authenticationFailed,
    authenticationUnavailable,
    synchronizationPending,
    importedKeyMismatch,
    // Why the desktop's user-presence check (polkit) cannot ask the user; each text says what
    // to install or start.
    polkitAuthorityMissing,
    polkitAgentMissing,
    polkitActionMissing,
};

// A failure of the key store. what() is the Chinese key of its text (the status code follows the
// prefix for a status without a text of its own).
class NerimKeychainError : public Error<NerimKeychainErrorKind, NerimKeychainError> {
public:
    explicit NerimKeychainError(Kind kind);
    static NerimKeychainError fromStatus(std::int32_t status);

    // Meaningful for Kind::status only.
    std::int32_t status() const noexcept { return status_; }

private:
    NerimKeychainError(Kind kind, std::int32_t status);
    std::int32_t status_ = 0;
};

// The text the key store gives for a status, or nothing for codes it does not know.
const IdentityText* keychainStatusText(std::int32_t status) noexcept;

} // namespace nerim
