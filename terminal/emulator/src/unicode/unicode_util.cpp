/*
 * Answers how many columns a code point takes and whether it extends the text before it, using
 * ICU's character data and a table of wide ranges. columnWidth holds the width rules; widthTable
 * and the property table are filled from it once, on first use, so a rule changed there reaches
 * both. Other helpers classify UTF-8 lead bytes and test whether a string is one grapheme cluster.
 */
#include <map>
#include <memory>
#include <vector>

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <terminal/emulator/unicode_util.h>

namespace brisel::UnicodeUtil {

// Returns -1 for control characters, 0 for NUL and for code points that take no column of their
// own, otherwise 1 or 2. ASCII is settled before any ICU call.
int columnWidth(char32_t c) {
    if (c == 0) {
        return 0;
    }
    if ((c >= 1 && c <= 31) || (c >= 127 && c <= 159)) {
        return -1;
    }
    if (c >= 32 && c <= 126) {
        return 1;
    }
    const auto scalar = static_cast<UChar32>(c);
    // The category is tested before the wide ranges, so a combining mark inside a wide range still
    // gets 0. Modifier symbols not named here go on to the range checks.
    switch (u_charType(scalar)) {
    case U_NON_SPACING_MARK:
    case U_COMBINING_SPACING_MARK:
    case U_ENCLOSING_MARK:
        return 0;
    case U_MODIFIER_SYMBOL:
        if (c == 0xFF3E || c == 0xFF40 || c == 0xFFE3) {
            return 2;
        }
        if (c >= 0x1F3FB && c <= 0x1F3FF) {
            return 0;
        }
        break;
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
        return 0;
    case U_FORMAT_CHAR:
        return c == 0x00AD ? 1 : 0;
    default:
        break;
    }
    // Hangul medial vowels and final consonants combine with a leading consonant, which already
    // supplies the width.
    if ((c >= 0x1160 && c <= 0x11FF) || (c >= 0xD7B0 && c <= 0xD7FF)) {
        return 0;
    }
    if (c >= 0x1F1E6 && c <= 0x1F1FF) {
        return 2;
    }
    if (rangeTableContains(c, wideRanges, wideRanges.size() - 1)) {
        return 2;
    }
    return 1;
}

// Binary search over ranges that must be sorted and must not overlap; lo, hi and lastIndex are all
// inclusive. An empty table returns false before lastIndex matters, so a caller's size() - 1 may
// wrap.
bool rangeTableContains(char32_t c, std::span<const LH> table, std::size_t lastIndex) {
    if (table.empty() || lastIndex >= table.size()) {
        return false;
    }
    if (c < table[0].lo || c > table[lastIndex].hi) {
        return false;
    }
    std::size_t low = 0;
    std::size_t high = lastIndex + 1; // one past the last candidate
    while (low < high) {
        const std::size_t mid = low + (high - low) / 2;
        if (table[mid].hi < c) {
            low = mid + 1;
        } else if (c >= table[mid].lo) {
            return true;
        } else {
            high = mid;
        }
    }
    return false;
}

std::u32string emojiPresentationText(const std::u32string& text) {
    if (text.size() != 1 || text[0] < 0x100) {
        return text;
    }
    const auto c = static_cast<UChar32>(text[0]);
    if (u_hasBinaryProperty(c, UCHAR_EMOJI) && !u_hasBinaryProperty(c, UCHAR_EMOJI_PRESENTATION)) {
        return text + U'\uFE0F';
    }
    return text;
}

const std::array<std::int8_t, 8192>& widthTable() {
    static const auto table = [] {
        std::array<std::int8_t, 8192> t{};
        for (char32_t c = 0; c < t.size(); ++c) {
            t[c] = static_cast<std::int8_t>(columnWidth(c));
        }
        return t;
    }();
    return table;
}

// For a valid lead byte the low hex digit is the sequence length and the high digit marks a
// special range for the second byte. 0xED gives 0x23: three bytes, with a second byte limited so
// that surrogates cannot be encoded. ASCII gives 0xF0; continuation bytes and impossible leads
// keep 0xF1.
const std::array<std::uint8_t, 256>& utf8LeadTable() {
    static const auto table = [] {
        std::array<std::uint8_t, 256> t{};
        for (unsigned b = 0; b < 256; ++b) {
            std::uint8_t v = 0xF1;
            if (b <= 0x7F) {
                v = 0xF0;
            } else if (b >= 0xC2 && b <= 0xDF) {
                v = 0x02;
            } else if (b == 0xE0) {
                v = 0x13;
            } else if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) {
                v = 0x03;
            } else if (b == 0xED) {
                v = 0x23;
            } else if (b == 0xF0) {
                v = 0x34;
            } else if (b >= 0xF1 && b <= 0xF3) {
                v = 0x04;
            } else if (b == 0xF4) {
                v = 0x44;
            }
            t[b] = v;
        }
        return t;
    }();
    return table;
}

bool isPrintable(char32_t c) {
    return columnWidth(c) > 0 && u_charType(static_cast<UChar32>(c)) != U_UNASSIGNED;
}

namespace {

// A nonzero combining class counts as extending even when the grapheme break property does not say
// so.
PrintProperties computeProperties(char32_t c) {
    const auto scalar = static_cast<UChar32>(c);
    const auto gcb = u_getIntPropertyValue(scalar, UCHAR_GRAPHEME_CLUSTER_BREAK);
    const bool nonZero = u_getCombiningClass(scalar) != 0;
    return {static_cast<std::int8_t>(columnWidth(c)),
            gcb == U_GCB_EXTEND || gcb == U_GCB_ZWJ || gcb == U_GCB_SPACING_MARK || nonZero,
            nonZero};
}

// Planes 0 and 1 hold nearly all printed text. One byte per code point (width + 1 in the low
// bits, then the two flags) in blocks of 256; equal blocks are stored once, so the table stays
// small enough for the cache (the CJK blocks are all alike).
constexpr char32_t tabledCodePoints = 0x20000;
constexpr char32_t blockSize = 256;

struct PropertyTable {
    std::vector<std::uint16_t> blockOfPage;
    std::vector<std::uint8_t> blocks;
};

const PropertyTable& builtPropertyTable() {
    static const auto table = [] {
        PropertyTable t;
        std::map<std::vector<std::uint8_t>, std::uint16_t> seen;
        std::vector<std::uint8_t> block(blockSize);
        for (char32_t page = 0; page < tabledCodePoints / blockSize; ++page) {
            for (char32_t i = 0; i < blockSize; ++i) {
                const PrintProperties p = computeProperties(page * blockSize + i);
                // Adding 1 makes width -1 storable, so widths fill two bits as 0 to 3. U+0301 has
                // width 0 and both flags: 1 + 4 + 8 = 13.
                block[i] = static_cast<std::uint8_t>((p.width + 1) | (p.extends ? 4 : 0) |
                                                     (p.nonZeroCombiningClass ? 8 : 0));
            }
            // The candidate index is the number of blocks stored so far, so it must be computed
            // before the append below. For a block already seen, emplace keeps the earlier index.
            auto [found, inserted] =
                seen.emplace(block, static_cast<std::uint16_t>(t.blocks.size() / blockSize));
            if (inserted) {
                t.blocks.insert(t.blocks.end(), block.begin(), block.end());
            }
            t.blockOfPage.push_back(found->second);
        }
        return t;
    }();
    return table;
}

} // namespace

namespace detail {

// The view holds raw pointers into the static table, which stays valid because its vectors never
// change after building.
const PropertyTableView& propertyTable() {
    static const PropertyTableView view{builtPropertyTable().blockOfPage.data(),
                                        builtPropertyTable().blocks.data()};
    return view;
}

PrintProperties computePrintProperties(char32_t c) {
    return computeProperties(c);
}

} // namespace detail

bool isExtendedPictographic(char32_t c) {
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_EXTENDED_PICTOGRAPHIC);
}

int combiningClass(char32_t c) {
    return u_getCombiningClass(static_cast<UChar32>(c));
}

// Empty text is not a cluster, and a single code point is one without asking ICU.
bool isSingleGraphemeCluster(const std::u32string& text) {
    if (text.empty()) {
        return false;
    }
    if (text.size() == 1) {
        return true;
    }
    // One iterator per thread: creating a break iterator loads rules and is not cheap.
    thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> it(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        return U_SUCCESS(status) ? std::move(it) : nullptr;
    }();
    // If ICU could not create the iterator, any longer text counts as one cluster; the null is
    // kept for the thread, so creation is not retried.
    if (iterator == nullptr) {
        return true;
    }
    const icu::UnicodeString string = icu::UnicodeString::fromUTF32(
        reinterpret_cast<const UChar32*>(text.data()), static_cast<std::int32_t>(text.size()));
    iterator->setText(string);
    iterator->first();
    // Both sides count UTF-16 units, unlike text.size(). For 'e' plus U+0301 the first boundary is
    // 2 of 2, so true; for "ab" it is 1 of 2, so false.
    return iterator->next() == string.length();
}

} // namespace brisel::UnicodeUtil
