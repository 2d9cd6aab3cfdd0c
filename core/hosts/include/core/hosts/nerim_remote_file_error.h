#pragma once

#include <array>
#include <string>

#include <base/error.h>

#include <core/text/nerim_localization.h>

namespace nerim {

enum class NerimRemoteFileErrorKind {
    disconnected,
    unsupportedServer,
    invalidTransferResponse,
    localFileChanged,
    checksumMismatch
};

// A failure of the host workspace's remote-file operations of its own making. what() is the
// Chinese key; errorDescription() looks it up in the current language at each call.
class NerimRemoteFileError : public Error<NerimRemoteFileErrorKind, NerimRemoteFileError> {
public:
    static constexpr std::array allKinds{Kind::disconnected, Kind::unsupportedServer,
                                         Kind::invalidTransferResponse, Kind::localFileChanged,
                                         Kind::checksumMismatch};
    // The Chinese key of a kind's description.
    static const char* key(Kind kind) noexcept;

    explicit NerimRemoteFileError(Kind kind) : Error(kind, key(kind)) {}
    std::string errorDescription(const NerimLocalization& localization) const;
};

} // namespace nerim
