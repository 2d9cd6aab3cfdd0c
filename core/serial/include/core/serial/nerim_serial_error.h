#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include <core/serial/serial_texts.h>

namespace nerim {

// A failure of the serial code. what() is the text with every key as it stands; description()
// gives it through the application's localization.
class NerimSerialError : public std::exception {
public:
    enum class Kind { posix, invalidDevice };

    // `deviceGroup` is the owner group of the device, named in the hint of "Permission denied".
    static NerimSerialError posix(std::int32_t errorNumber, std::string deviceGroup = {});
    static NerimSerialError invalidDevice();

    Kind kind() const noexcept { return kind_; }
    // Meaningful for Kind::posix only.
    std::int32_t errorNumber() const noexcept { return errorNumber_; }
    const std::string& deviceGroup() const noexcept { return deviceGroup_; }

    std::string description(const TextLookup& text) const;
    const char* what() const noexcept override { return what_.c_str(); }

private:
    NerimSerialError(Kind kind, std::int32_t errorNumber, std::string deviceGroup);
    Kind kind_;
    std::int32_t errorNumber_;
    std::string deviceGroup_;
    std::string what_;
};

// The C library's message for an errno value (strerror_r), not localized.
std::string cLibraryMessage(int errorNumber);

// The text of a POSIX failure: the C library's message, and for EACCES on a device with a known
// group the hint to join that group.
std::string serialPosixText(int errorNumber, std::string_view deviceGroup, const TextLookup& text);

} // namespace nerim
