#pragma once

// The encodings a whole buffer can be written out in.

#include <cstdint>

namespace brisel {

enum class TextEncoding : std::uint8_t {
    utf8,
    utf16LittleEndian,
    utf16BigEndian,
    ascii,
    isoLatin1
};

} // namespace brisel
