#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <base/error.h>

#include <core/serial/serial_texts.h>

namespace nerim {

enum class NerimSerialErrorKind { posix, invalidDevice };

// A failure of the serial code. what() is the text with every key as it stands; description()
// gives it through the application's localization.
class NerimSerialError : public Error<NerimSerialErrorKind, NerimSerialError> {
public:
    // `deviceGroup` is the owner group of the device, named in the hint of "Permission denied".
    static NerimSerialError posix(std::int32_t errorNumber, std::string deviceGroup = {});
    static NerimSerialError invalidDevice();

    // Meaningful for Kind::posix only.
    std::int32_t errorNumber() const noexcept { return errorNumber_; }
    const std::string& deviceGroup() const noexcept { return deviceGroup_; }

    std::string description(const TextLookup& text) const;

private:
    NerimSerialError(Kind kind, std::int32_t errorNumber, std::string deviceGroup);
    static std::string describe(Kind kind, std::int32_t errorNumber, std::string_view deviceGroup,
                                const TextLookup& text);

    std::int32_t errorNumber_;
    std::string deviceGroup_;
};

// The C library's message for an errno value (strerror_r), not localized.
std::string cLibraryMessage(int errorNumber);

// The text of a POSIX failure: the C library's message, and for EACCES on a device with a known
// group the hint to join that group.
std::string serialPosixText(int errorNumber, std::string_view deviceGroup, const TextLookup& text);

} // namespace nerim
