#pragma once

#include <array>
#include <string>

#include <base/error.h>

#include <core/text/nerim_localization.h>

namespace nerim {

enum class NerimRemoteDirectoryCacheErrorKind { capacity, repeatedCursor };

// A directory listing that cannot be held: the budget is spent, or the server repeated a page
// cursor. what() is the Chinese key; errorDescription() looks it up in the current language.
class NerimRemoteDirectoryCacheError
    : public Error<NerimRemoteDirectoryCacheErrorKind, NerimRemoteDirectoryCacheError> {
public:
    static constexpr std::array allKinds{Kind::capacity, Kind::repeatedCursor};
    static const char* key(Kind kind) noexcept;

    explicit NerimRemoteDirectoryCacheError(Kind kind) : Error(kind, key(kind)) {}
    std::string errorDescription(const NerimLocalization& localization) const;
};

} // namespace nerim
