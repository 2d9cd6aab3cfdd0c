#pragma once

#include <string>

#include <base/error.h>

namespace nerim {

enum class NerimIdentityImportErrorKind {
    unsupportedFormat,
    encryptedKeyUnsupported,
    multipleKeysUnsupported,
    unsupportedAlgorithm,
    insecureRSAKeySize,
    invalidEncoding,
    truncated,
    invalidCheckValue,
    invalidKey,
    invalidPadding,
};

// Why a private-key file could not become an identity. what() is the user-facing text.
class NerimIdentityImportError
    : public Error<NerimIdentityImportErrorKind, NerimIdentityImportError> {
public:
    explicit NerimIdentityImportError(Kind kind) : Error(kind, describe(kind)) {}

private:
    static std::string describe(Kind kind);
};

} // namespace nerim
