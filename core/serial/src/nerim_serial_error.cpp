/*
 * Turns errno values and serial failures into text for the user. An error keeps its kind, number
 * and device group, so description() can word it anew through any lookup, while the text handed to
 * the base class shows the keys as they stand. Both wordings come from describe(), which keeps
 * them alike.
 */
#include <cerrno>
#include <cstring>

#include <core/serial/nerim_serial_error.h>

namespace nerim {
namespace {

// GNU strerror_r returns the message, which may or may not be the buffer; the XSI form returns
// a status and fills the buffer. Both overloads make either form work.
[[maybe_unused]] const char* messageFrom(const char* result, const char*) {
    return result;
}
[[maybe_unused]] const char* messageFrom(int result, const char* buffer) {
    return result == 0 ? buffer : nullptr;
}

// Replaces the first placeholder only; a text without one comes back unchanged. With "dialout", "
// (add your user to the %@ group)" becomes " (add your user to the dialout group)".
std::string replacingPlaceholder(std::string text, std::string_view value) {
    constexpr std::string_view placeholder = "%@";
    if (auto at = text.find(placeholder); at != std::string::npos) {
        text.replace(at, placeholder.size(), value);
    }
    return text;
}

} // namespace

std::string cLibraryMessage(int errorNumber) {
    char buffer[256] = {};
    const char* message = messageFrom(::strerror_r(errorNumber, buffer, sizeof buffer), buffer);
    if (message == nullptr || *message == '\0') {
        return "Unknown error " + std::to_string(errorNumber);
    }
    // Converted to a string here, since the message may lie in the local buffer.
    return message;
}

std::string serialPosixText(int errorNumber, std::string_view deviceGroup, const TextLookup& text) {
    std::string message = cLibraryMessage(errorNumber);
    // The hint needs both a refused access and a known group; any other failure gives the bare
    // system message.
    if (errorNumber == EACCES && !deviceGroup.empty()) {
        message += replacingPlaceholder(text(serial_texts::permissionHint.key), deviceGroup);
    }
    return message;
}

// The base class is initialized before the members, so describe() works on the parameters, and
// `deviceGroup` may be moved from only after that.
NerimSerialError::NerimSerialError(Kind kind, std::int32_t errorNumber, std::string deviceGroup)
    : Error(kind, describe(kind, errorNumber, deviceGroup, serialTextKeyAsText)),
      errorNumber_(errorNumber), deviceGroup_(std::move(deviceGroup)) {}

NerimSerialError NerimSerialError::posix(std::int32_t errorNumber, std::string deviceGroup) {
    return NerimSerialError(Kind::posix, errorNumber, std::move(deviceGroup));
}

NerimSerialError NerimSerialError::invalidDevice() {
    // The number is a filler: describe() does not look at it for this kind.
    return NerimSerialError(Kind::invalidDevice, 0, {});
}

std::string NerimSerialError::description(const TextLookup& text) const {
    return describe(kind(), errorNumber_, deviceGroup_, text);
}

std::string NerimSerialError::describe(Kind kind, std::int32_t errorNumber,
                                       std::string_view deviceGroup, const TextLookup& text) {
    if (kind == Kind::invalidDevice) {
        return text(serial_texts::invalidDevice.key);
    }
    return serialPosixText(errorNumber, deviceGroup, text);
}

} // namespace nerim
