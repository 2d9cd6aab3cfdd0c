#pragma once

// The text a cell is drawn with, one rule for the rows and the caret alike.

#include <string>

namespace brisel {

/// One emoji-capable scalar from U+0100 on without a default emoji presentation: the row
/// draws it with U+FE0F appended.
bool needsEmojiVariation(const std::u32string& text);

/// The cell's text as the row draws it (with U+FE0F where `needsEmojiVariation`), in UTF-16.
std::u16string cellDrawText(const std::u32string& text);

} // namespace brisel
