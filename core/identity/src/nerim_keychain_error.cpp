/*
 * Picks the text key for each key-store error and keeps the numeric status beside it. A kind other
 * than status has a fixed text; for status the text is looked up by number. The constructors pass
 * kind and number to describe(), whose result becomes the error's message.
 */
#include <core/identity/nerim_keychain_error.h>

namespace nerim {
namespace {

std::string describe(NerimKeychainError::Kind kind, std::int32_t status) {
    using Kind = NerimKeychainError::Kind;
    using namespace identity_texts;
    // There is no default, so compilers that warn about unhandled enum values point here when a
    // kind is added.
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
    // Handled here because keychainStatusText has no entry for it and returns null.
    if (status == keychain_status::missingEntitlement) {
        return std::string(accessDenied.key);
    }
    if (const auto* text = keychainStatusText(status)) {
        return std::string(text->key);
    }
    // An unknown status keeps its number: -5 gives the prefix key followed by "-5".
    return std::string(statusPrefix.key) + std::to_string(status);
}

} // namespace

// The 0 is a filler; describe() looks at the status only for Kind::status.
NerimKeychainError::NerimKeychainError(Kind kind) : NerimKeychainError(kind, 0) {}

NerimKeychainError::NerimKeychainError(Kind kind, std::int32_t status)
    : Error(kind, describe(kind, status)), status_(status) {}

NerimKeychainError NerimKeychainError::fromStatus(std::int32_t status) {
    return NerimKeychainError(Kind::status, status);
}

// Returns null for a status without a text, so callers must check. The pointer refers to a shared
// constant and must not be freed.
const IdentityText* keychainStatusText(std::int32_t status) noexcept {
    using namespace identity_texts;
    switch (status) {
    case keychain_status::userCanceled:
        return &userCanceled;
    case keychain_status::notAvailable:
        return &notAvailable;
    case keychain_status::duplicateItem:
        return &duplicateItem;
    case keychain_status::itemNotFound:
        return &itemNotFound;
    case keychain_status::interactionNotAllowed:
        return &interactionNotAllowed;
    case keychain_status::decode:
        return &undecodable;
    case keychain_status::internalComponent:
        return &serviceFailed;
    default:
        return nullptr;
    }
}

} // namespace nerim
