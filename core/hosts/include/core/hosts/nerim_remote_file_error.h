#pragma once

#include <array>
#include <exception>
#include <string>

#include <core/text/nerim_localization.h>

namespace nerim {

// A failure of the host workspace's remote-file operations of its own making. what() is the
// Chinese key; errorDescription() looks it up in the current language at each call.
class NerimRemoteFileError : public std::exception {
public:
    enum class Kind {
        disconnected,
        unsupportedServer,
        invalidTransferResponse,
        localFileChanged,
        checksumMismatch
    };

    static constexpr std::array allKinds{Kind::disconnected, Kind::unsupportedServer,
                                         Kind::invalidTransferResponse, Kind::localFileChanged,
                                         Kind::checksumMismatch};
    // The Chinese key of a kind's description.
    static const char* key(Kind kind) noexcept;

    explicit NerimRemoteFileError(Kind kind) : kind_(kind) {}
    Kind kind() const noexcept { return kind_; }
    const char* what() const noexcept override;
    std::string errorDescription(const NerimLocalization& localization) const;

    friend bool operator==(const NerimRemoteFileError& a, const NerimRemoteFileError& b) {
        return a.kind_ == b.kind_;
    }

private:
    Kind kind_;
};

} // namespace nerim
