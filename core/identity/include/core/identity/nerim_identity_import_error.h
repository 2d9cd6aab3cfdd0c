#pragma once

#include <exception>

namespace nerim {

// Why a private-key file could not become an identity. what() is the user-facing text.
class NerimIdentityImportError : public std::exception {
public:
    enum class Kind {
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

    explicit NerimIdentityImportError(Kind kind) : kind_(kind) {}
    Kind kind() const noexcept { return kind_; }
    const char* what() const noexcept override;

private:
    Kind kind_;
};

} // namespace nerim
