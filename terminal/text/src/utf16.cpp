/*
 * Converts UTF-32 to UTF-16, splitting code points from U+10000 up into surrogate pairs.
 */
#include "utf16.h"

namespace brisel {

int appendUtf16(std::u16string& out, const std::u32string& text) {
    const std::size_t before = out.size();
    for (char32_t c : text) {
        if (c >= 0x10000) {
            // U+1F600 leaves 0xF600: 0x3D gives 0xD83D, 0x200 gives 0xDE00.
            c -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(c));
        }
    }
    return static_cast<int>(out.size() - before);
}

} // namespace brisel
