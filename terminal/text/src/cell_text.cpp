/*
 * Turns a cell's characters into UTF-16 for drawing, adding U+FE0F after a lone emoji that would
 * default to text presentation.
 */
#include <unicode/uchar.h>

#include <terminal/text/cell_text.h>

#include "utf16.h"

namespace brisel {

bool needsEmojiVariation(const std::u32string& text) {
    // Digits and # also carry the emoji property, yet must stay plain.
    if (text.size() != 1 || text[0] < 0x100) {
        return false;
    }
    const auto c = static_cast<UChar32>(text[0]);
    return u_hasBinaryProperty(c, UCHAR_EMOJI) && !u_hasBinaryProperty(c, UCHAR_EMOJI_PRESENTATION);
}

std::u16string cellDrawText(const std::u32string& text) {
    std::u16string out;
    appendUtf16(out, text);
    if (needsEmojiVariation(text)) {
        out.push_back(u'\uFE0F');
    }
    return out;
}

} // namespace brisel
