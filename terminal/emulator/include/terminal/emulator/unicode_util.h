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

/// What the printing path needs of a code point, for planes 0 and 1 from one table built once.
struct PrintProperties {
    std::int8_t width;
    /// Joins the cluster before it whatever that is: grapheme break property Extend, ZWJ or
    /// SpacingMark (no break before them), or a non-zero combining class.
    bool extends;
    bool nonZeroCombiningClass;
};
namespace detail {
/// Planes 0 and 1 in blocks of 256 code points, equal blocks stored once.
struct PropertyTableView {
    const std::uint16_t* blockOfPage;
    const std::uint8_t* blocks;
};
const PropertyTableView& propertyTable();
PrintProperties computePrintProperties(char32_t c);
} // namespace detail

/// CJK unified ideographs and Hangul syllables: width 2 and no joining property, so that
/// printing may skip the property lookup for the bulk of East Asian text.
inline bool isPlainWide(char32_t c) {
    return (c >= 0x4E00 && c <= 0x9FEF) || (c >= 0xAC00 && c <= 0xD7A3);
}
inline PrintProperties printProperties(char32_t c) {
    if (c >= 0x20000) {
        return detail::computePrintProperties(c);
    }
    static const detail::PropertyTableView& table = detail::propertyTable();
    const std::uint8_t v = table.blocks[table.blockOfPage[c >> 8] * 256u + (c & 0xFF)];
    return {static_cast<std::int8_t>((v & 3) - 1), (v & 4) != 0, (v & 8) != 0};
}

/// Width as the printing path sees it: the same values as columnWidth.
inline int printWidth(char32_t c) {
    return c < 0x2000 ? widthTable()[c] : printProperties(c).width;
}

/// A character that takes columns of its own: assigned, not a control, not a mark or a format.
bool isPrintable(char32_t c);

bool isExtendedPictographic(char32_t c);

/// Canonical combining class from the Unicode Character Database.
int combiningClass(char32_t c);

/// Whether the text is exactly one extended grapheme cluster.
bool isSingleGraphemeCluster(const std::u32string& text);

} // namespace brisel::UnicodeUtil
