#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include <base/error.h>

#include <core/text/nerim_localization.h>

namespace nerim {

enum class NerimRemoteTextCacheErrorKind { tooLarge, unsupportedEncoding, memoryCapacity };

// How a byte count is written for the user (the application gives the locale's SI form).
using NerimByteCountFormat = std::function<std::string(std::uint64_t bytes)>;

// A failure of the remote text cache. what() is the Chinese key; the description looks it up
// in the current language at each call.
class NerimRemoteTextCacheError
    : public Error<NerimRemoteTextCacheErrorKind, NerimRemoteTextCacheError> {
public:
    static const char* key(Kind kind) noexcept;

    explicit NerimRemoteTextCacheError(Kind kind, std::uint64_t size = 0)
        : Error(kind, key(kind)), size_(size) {}
    static NerimRemoteTextCacheError tooLarge(std::uint64_t size) {
        return NerimRemoteTextCacheError(Kind::tooLarge, size);
    }

    // The size of a file that is too large.
    std::uint64_t size() const { return size_; }
    std::string errorDescription(const NerimLocalization& localization,
                                 const NerimByteCountFormat& formatBytes) const;

private:
    std::uint64_t size_ = 0;
};

} // namespace nerim
