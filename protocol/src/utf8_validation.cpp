/*
 * Scans text for pure ASCII and for well-formed UTF-8, stopping at the first byte or sequence that
 * fails. Empty text passes both checks.
 */
#include <cstdint>
#include <cstring>

#include <base/utf8.h>

#include <protocol/utf8_validation.h>

namespace nerim::detail {

bool isASCII(std::string_view text) noexcept {
    std::size_t i = 0;
    // Eight bytes at a time: the common case is long ASCII text.
    for (; i + 8 <= text.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + i, 8);
        // The mask picks the top bit of each byte, so byte order does not matter. Of 11 bytes, 8
        // are tested here and 3 below.
        if (word & 0x8080808080808080ULL) {
            return false;
        }
    }
    for (; i < text.size(); ++i) {
        if (static_cast<unsigned char>(text[i]) >= 0x80) {
            return false;
        }
    }
    return true;
}

bool isValidUTF8(std::string_view text) noexcept {
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t length = utf8SequenceLength(text, i);
        if (length == 0) {
            return false;
        }
        i += length;
    }
    return true;
}

} // namespace nerim::detail
