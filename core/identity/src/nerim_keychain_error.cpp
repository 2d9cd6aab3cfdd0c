#include <core/identity/identity_texts.h>
#include <core/identity/nerim_keychain_error.h>

namespace nerim {
namespace {

std::string describe(NerimKeychainError::Kind kind, std::int32_t status) {
    using Kind = NerimKeychainError::Kind;
    using namespace identity_texts;
    switch (kind) {
    case Kind::missingData:
        return std::string(missingData.key);
    case Kind::authenticationFailed:
        return std::string(authenticationFailed.key);
    case Kind::authenticationUnavailable:
        return std::string(authenticationUnavailable.key);
    case Kind::synchronizationPending:
        return std::string(synchronizationPending.key);
    case Kind::importedKeyMismatch:
        return std::string(importedKeyMismatch.key);
    case Kind::polkitAuthorityMissing:
        return std::string(polkitAuthorityMissing.key);
    case Kind::polkitAgentMissing:
        return std::string(polkitAgentMissing.key);
    case Kind::polkitActionMissing:
        return std::string(polkitActionMissing.key);
    case Kind::status:
        break;
    }
    if (status == keychain_status::missingEntitlement) {
        return std::string(accessDenied.key);
    }
    if (const char* message = keychainStatusMessage(status)) {
        return message;
    }
    return std::string(statusPrefix.key) + std::to_string(status);
}

} // namespace

NerimKeychainError::NerimKeychainError(Kind kind) : NerimKeychainError(kind, 0) {}

NerimKeychainError::NerimKeychainError(Kind kind, std::int32_t status)
    : Error(kind, describe(kind, status)), status_(status) {}

NerimKeychainError NerimKeychainError::fromStatus(std::int32_t status) {
    return NerimKeychainError(Kind::status, status);
}

const char* keychainStatusMessage(std::int32_t status) noexcept {
    switch (status) {
    case keychain_status::userCanceled:
        return "The operation was cancelled.";
    case keychain_status::notAvailable:
        return "No Secret Service is available. Start a keyring such as GNOME Keyring and try "
               "again.";
    case keychain_status::duplicateItem:
        return "The specified item already exists in the keyring.";
    case keychain_status::itemNotFound:
        return "The specified item could not be found in the keyring.";
    case keychain_status::interactionNotAllowed:
        return "The keyring is locked. Unlock it and try again.";
    case keychain_status::decode:
        return "Unable to decode the provided data.";
    case keychain_status::internalComponent:
        return "The Secret Service failed.";
    default:
        return nullptr;
    }
}

} // namespace nerim
