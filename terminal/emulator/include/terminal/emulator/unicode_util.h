#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace brisel::UnicodeUtil {

/// An inclusive range of code points; range tables are sorted by `lo` and do not overlap.
struct LH {
    std::uint32_t lo;
    std::uint32_t hi;
};

/// East Asian Wide and Fullwidth characters and the wide emoji: two columns.
extern const std::array<LH, 123> wideRanges;
/// Characters with a text presentation by default and an emoji presentation after U+FE0F.
extern const std::array<LH, 183> emojiVariationBases;

/// Column width of a scalar: -1 (never printed), 0, 1 or 2.
int columnWidth(char32_t c);

bool rangeTableContains(char32_t c, std::span<const LH> table, std::size_t lastIndex);

/// The text to draw for a cell: one emoji scalar without emoji presentation gains U+FE0F.
std::u32string emojiPresentationText(const std::u32string& text);

/// columnWidth for U+0000 to U+1FFF, built once.
const std::array<std::int8_t, 8192>& widthTable();

/// Low nibble: length of the sequence a byte starts (0 ASCII, 1 no lead, 2 to 4); high nibble:
/// the range of the second byte (0: 80-BF, 1: A0-BF, 2: 80-9F, 3: 90-BF, 4: 80-8F, F: none).
const std::array<std::uint8_t, 256>& utf8LeadTable();

/// Width as the printing path sees it: the table below U+2000, the function above.
inline int printWidth(char32_t c) {
    return c < 0x2000 ? widthTable()[c] : columnWidth(c);
}

/// A character that takes columns of its own: assigned, not a control, not a mark or a format.
bool isPrintable(char32_t c);

/// Canonical combining class from the Unicode Character Database.
int combiningClass(char32_t c);

/// Whether the text is exactly one extended grapheme cluster.
bool isSingleGraphemeCluster(const std::u32string& text);

} // namespace brisel::UnicodeUtil
