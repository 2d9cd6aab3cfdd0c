/*
 * Finds where each user-perceived character of a line ends, deciding plain ASCII itself and asking
 * ICU for the rest. The ICU objects are opened once, over the line's own bytes, and then serve
 * every later call, so those bytes must outlive the cursor. If opening fails, the cursor steps by
 * code points from then on.
 */
#include "grapheme_cursor.h"

#include <unicode/utf8.h>

namespace nerim::text_detail {

GraphemeCursor::~GraphemeCursor() {
    if (iterator_) {
        ubrk_close(iterator_);
    }
    if (text_) {
        utext_close(text_);
    }
}

std::size_t GraphemeCursor::next(std::size_t position) {
    const auto size = line_.size();
    const auto byte = static_cast<unsigned char>(line_[position]);
    if (byte < 0x80) {
        if (position + 1 == size) {
            return size;
        }
        const auto following = static_cast<unsigned char>(line_[position + 1]);
        // An ASCII byte ends its character only when ASCII follows: in "e" plus a combining accent
        // the next byte is 0x80 or above, and ICU must join the two.
        if (following < 0x80) {
            return byte == '\r' && following == '\n' ? position + 2 : position + 1;
        }
    }
    return viaICU(position);
}

std::size_t GraphemeCursor::viaICU(std::size_t position) {
    if (!iterator_ && !failed_) {
        UErrorCode status = U_ZERO_ERROR;
        text_ = utext_openUTF8(nullptr, line_.data(), static_cast<int64_t>(line_.size()), &status);
        if (U_SUCCESS(status)) {
            iterator_ = ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status);
        }
        if (U_SUCCESS(status)) {
            ubrk_setUText(iterator_, text_, &status);
        }
        // Remembered, so a failed opening is not tried again for each character.
        failed_ = U_FAILURE(status);
    }
    if (failed_) {
        // Without ICU data, one code point at a time.
        std::size_t end = position + 1;
        // Bytes of the form 10xxxxxx continue a code point; stopping at the line's end covers a
        // truncated one.
        while (end < line_.size() && (static_cast<unsigned char>(line_[end]) & 0xC0) == 0x80) {
            ++end;
        }
        return end;
    }
    const auto boundary = ubrk_following(iterator_, static_cast<int32_t>(position));
    // Without a boundary beyond position the rest of the line counts as one character, so next()
    // always moves forward.
    if (boundary == UBRK_DONE || static_cast<std::size_t>(boundary) <= position) {
        return line_.size();
    }
    return static_cast<std::size_t>(boundary);
}

int codePointAt(std::string_view line, std::size_t position) {
    if (static_cast<unsigned char>(line[position]) < 0x80) {
        return line[position];
    }
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(line.data());
    std::int32_t index = static_cast<std::int32_t>(position);
    const auto length = static_cast<std::int32_t>(line.size());
    UChar32 c = 0;
    U8_NEXT(bytes, index, length, c);
    return c;
}

} // namespace nerim::text_detail
