#pragma once

#include <cstdint>
#include <string>

#include <base/error.h>

#include <core/text/nerim_localization.h>

namespace nerim {

enum class NerimHostSyncErrorKind { status, invalidRecord };

// A failure of the host sync store. what() is the user-facing text in the language chosen when
// the error was made: the keyring's texts for the statuses the user can act on, the Secret
// Service layer's message for other known statuses, else the code.
class NerimHostSyncError : public Error<NerimHostSyncErrorKind, NerimHostSyncError> {
public:
    // An item of unexpected shape: its data does not decode, or its account is not its entry's
    // host id string.
    static NerimHostSyncError invalidRecord(const NerimLocalization& localization);
    // A key-store status (keychain_status) of a failed Secret Service call.
    static NerimHostSyncError fromStatus(std::int32_t status,
                                         const NerimLocalization& localization);

    // Meaningful for Kind::status only.
    std::int32_t status() const noexcept { return status_; }

private:
    NerimHostSyncError(Kind kind, std::int32_t status, std::string text)
        : Error(kind, std::move(text)), status_(status) {}
    std::int32_t status_ = 0;
};

} // namespace nerim
