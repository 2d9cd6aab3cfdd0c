// The constant tables against the Unicode data of ICU 72 (Unicode 15.0), a sample of rows
// written out by hand (letters with two and with four forms, and the irregular ones), and
// BellStyle's raw values.
#include <map>
#include <set>

#include <gtest/gtest.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <terminal/bidi/bell_style.h>
#include <terminal/bidi/shaping_tables.h>

#include "joining_tables.h"

namespace brisel {
namespace {

using bidi::JoiningType;

// Inverts ICU's data: each presentation form that decomposes to one letter is filed under that
// letter by its decomposition type, and the result is compared with the table. For example, 0xFE91
// decomposes to 0x0628 with type initial, so it becomes that letter's initial form.
TEST(ShapingTables, PresentationFormsAreTheCompatibilityDecompositionsOfEachLetter) {
    UErrorCode status = U_ZERO_ERROR;
    // ICU owns this shared instance, so it must not be deleted.
    const icu::Normalizer2* nfkd = icu::Normalizer2::getNFKDInstance(status);
    ASSERT_TRUE(U_SUCCESS(status));
    std::map<std::uint32_t, ArabicPresentationForms> fromUnicode;
    for (UChar32 c = 0xFB50; c <= 0xFEFF; ++c) {
        const auto type = u_getIntPropertyValue(c, UCHAR_DECOMPOSITION_TYPE);
        icu::UnicodeString decomposition;
        // Skips code points without a decomposition and those that yield several characters, such
        // as the lam-alef ligature 0xFEFB, which belongs to no single letter.
        if (!nfkd->getRawDecomposition(c, decomposition) || decomposition.countChar32() != 1) {
            continue;
        }
        const auto letter = static_cast<std::uint32_t>(decomposition.char32At(0));
        // Creates an empty entry when the letter is first seen; later forms of the same letter
        // fill in the same entry.
        auto& forms = fromUnicode[letter];
        const auto form = static_cast<std::uint32_t>(c);
        switch (type) {
        case U_DT_ISOLATED:
            forms.isolated = form;
            break;
        case U_DT_FINAL:
            forms.final = form;
            break;
        case U_DT_INITIAL:
            forms.initial = form;
            break;
        case U_DT_MEDIAL:
            forms.medial = form;
            break;
        default:
            // The range also holds vertical and small variants, such as 0xFE50 for the comma.
            // Their entry was created just above and must go again, or the count of 76 would be
            // wrong. `forms` dangles after the erase and must not be used.
            fromUnicode.erase(letter);
            break;
        }
    }
    // Two letters have no final form and repeat the isolated one.
    for (auto& [letter, forms] : fromUnicode) {
        // Zero means that no final form was found, since new map entries start out zeroed. Missing
        // initial and medial forms stay empty optionals instead.
        if (forms.final == 0) {
            EXPECT_TRUE(letter == 0x0621 || letter == 0x0677) << std::hex << letter;
            forms.final = forms.isolated;
        }
    }
    const auto table = arabicPresentationFormsTable();
    ASSERT_EQ(table.size(), 76u);
    ASSERT_EQ(fromUnicode.size(), 76u);
    for (const ArabicPresentationFormsEntry& entry : table) {
        SCOPED_TRACE(entry.letter);
        // Must stop here on a missing letter, because operator[] on the next line would quietly
        // insert an empty entry.
        ASSERT_TRUE(fromUnicode.contains(entry.letter));
        EXPECT_EQ(entry.forms, fromUnicode[entry.letter]);
    }
}

TEST(ShapingTables, PresentationFormSampleRows) {
    using F = ArabicPresentationForms;
    // The forms are listed as isolated, final, initial, medial; letters that never join to the
    // following one have no last two. The row for 0x0649 shows why forms cannot be derived by
    // counting up from the isolated one: its initial form is 0xFBE8, far from 0xFEEF.
    const std::pair<std::uint32_t, F> rows[] = {
        {0x0621, {0xFE80, 0xFE80, std::nullopt, std::nullopt}},
        {0x0627, {0xFE8D, 0xFE8E, std::nullopt, std::nullopt}},
        {0x0628, {0xFE8F, 0xFE90, 0xFE91, 0xFE92}},
        {0x0644, {0xFEDD, 0xFEDE, 0xFEDF, 0xFEE0}},
        {0x0649, {0xFEEF, 0xFEF0, 0xFBE8, 0xFBE9}},
        {0x064A, {0xFEF1, 0xFEF2, 0xFEF3, 0xFEF4}},
        {0x0677, {0xFBDD, 0xFBDD, std::nullopt, std::nullopt}},
        {0x067E, {0xFB56, 0xFB57, 0xFB58, 0xFB59}},
        {0x06CC, {0xFBFC, 0xFBFD, 0xFBFE, 0xFBFF}},
        {0x06D3, {0xFBB0, 0xFBB1, std::nullopt, std::nullopt}},
    };
    for (const auto& [letter, forms] : rows) {
        EXPECT_EQ(arabicPresentationForms(letter), forms) << std::hex << letter;
    }
    // Ligatures and other code points are not keys.
    EXPECT_FALSE(arabicPresentationForms(0xFEFB).has_value());
    EXPECT_FALSE(arabicPresentationForms(0x0041).has_value());
}

TEST(ShapingTables, MirroredScalarsAreTheBidiMirroringGlyphPairs) {
    std::map<std::uint32_t, std::uint32_t> fromUnicode;
    for (UChar32 c = 0; c <= 0x10FFFF; ++c) {
        const UChar32 mirror = u_charMirror(c);
        // u_charMirror returns its argument when there is no mirroring glyph, so only real pairs
        // are collected.
        if (mirror != c) {
            EXPECT_TRUE(u_hasBinaryProperty(c, UCHAR_BIDI_MIRRORED)) << std::hex << c;
            fromUnicode[static_cast<std::uint32_t>(c)] = static_cast<std::uint32_t>(mirror);
        }
    }
    EXPECT_EQ(fromUnicode.size(), 428u);
    const auto table = bidiMirroredScalarsTable();
    ASSERT_EQ(table.size(), 428u);
    std::map<std::uint32_t, std::uint32_t> ours;
    for (const MirroredScalarEntry& entry : table) {
        // The map drops repeated keys, so a duplicate among the table's 428 entries would leave
        // `ours` short and fail the comparison with ICU below.
        ours[entry.scalar] = entry.mirror;
        EXPECT_EQ(bidiMirroredScalars(entry.mirror), entry.scalar) << "its own inverse";
    }
    EXPECT_EQ(ours, fromUnicode);
    EXPECT_EQ(bidiMirroredScalars('('), U')');
    EXPECT_EQ(bidiMirroredScalars(')'), U'(');
    EXPECT_EQ(bidiMirroredScalars(0x2264), 0x2265u);
    // The two halves of a pair can lie in distant blocks, so a mirror is not always a neighbouring
    // code point.
    EXPECT_EQ(bidiMirroredScalars(0x221F), 0x2BFEu);
    EXPECT_EQ(bidiMirroredScalars(0x2BFE), 0x221Fu);
    EXPECT_TRUE(bidiMirroredScalars(0x2E55).has_value());
    // Bidi_Mirrored without a mirroring glyph.
    EXPECT_FALSE(bidiMirroredScalars(0x2201).has_value());
}

// Translates by name, so the test does not depend on the two enumerations sharing numeric values.
// Non-joining characters fall to the default.
JoiningType icuJoiningType(UChar32 c) {
    switch (u_getIntPropertyValue(c, UCHAR_JOINING_TYPE)) {
    case U_JT_TRANSPARENT:
        return JoiningType::transparent;
    case U_JT_JOIN_CAUSING:
        return JoiningType::joinCausing;
    case U_JT_RIGHT_JOINING:
        return JoiningType::rightJoining;
    case U_JT_LEFT_JOINING:
        return JoiningType::leftJoining;
    case U_JT_DUAL_JOINING:
        return JoiningType::dualJoining;
    default:
        return JoiningType::nonJoining;
    }
}

TEST(ShapingTables, JoiningTypesAgreeWithUnicode15ExceptWhereKnown) {
    const auto ranges = bidi::joiningTypeRanges();
    ASSERT_EQ(ranges.size(), 157u);
    // Letters of later Unicode versions than ICU 72's 15.0: unassigned there.
    const std::set<std::uint32_t> newerThanIcu{0x088F, 0x10EC2, 0x10EC3, 0x10EC4, 0x10EC6, 0x10EC7};
    // Format characters that Unicode makes non-joining, while outside the table every Cf
    // character counts as transparent: the Arabic and Kaithi number signs and marks, the
    // Mongolian vowel separator, the zero-width non-joiner (shaping stops at it by name) and
    // the four directional isolates.
    const std::set<std::uint32_t> formatCharacters{
        0x0600, 0x0601, 0x0602, 0x0603, 0x0604, 0x0605, 0x06DD, 0x0890,  0x0891,
        0x08E2, 0x180E, 0x200C, 0x2066, 0x2067, 0x2068, 0x2069, 0x110BD, 0x110CD};
    // The differences must equal this union exactly. A known exception that starts to agree with
    // ICU therefore fails the test just as a new disagreement does.
    std::set<std::uint32_t> expected = newerThanIcu;
    expected.insert(formatCharacters.begin(), formatCharacters.end());
    std::set<std::uint32_t> differences;
    for (UChar32 c = 0; c <= 0x10FFFF; ++c) {
        const auto scalar = static_cast<std::uint32_t>(c);
        JoiningType ours = JoiningType::nonJoining;
        // The table is asked first and the category only for scalars it lacks; what neither covers
        // is non-joining. For 0x200C the category gives transparent where ICU says non-joining, so
        // it lands in `differences`.
        if (const auto type = bidi::tableJoiningType(scalar)) {
            ours = *type;
        } else if (bidi::isTransparentCategory(scalar)) {
            ours = JoiningType::transparent;
        }
        if (ours != icuJoiningType(c)) {
            differences.insert(scalar);
        }
    }
    EXPECT_EQ(differences, expected);
    // Proves the reason given for each exception. An ICU that assigns these letters fails here, a
    // sign that the list needs updating.
    for (const std::uint32_t c : newerThanIcu) {
        EXPECT_EQ(u_charType(static_cast<UChar32>(c)), U_UNASSIGNED) << std::hex << c;
    }
    for (const std::uint32_t c : formatCharacters) {
        EXPECT_EQ(u_charType(static_cast<UChar32>(c)), U_FORMAT_CHAR) << std::hex << c;
    }
}

TEST(ShapingTables, LamAlefAndBoxMirrors) {
    // The key is the alef that follows the lam. The pair holds the isolated ligature first, then
    // the one used when a joining letter precedes, as in "بلا".
    EXPECT_EQ(bidi::lamAlefLigature(0x0627),
              (std::pair<std::uint32_t, std::uint32_t>{0xFEFB, 0xFEFC}));
    EXPECT_EQ(bidi::lamAlefLigature(0x0622)->first, 0xFEF5u);
    EXPECT_FALSE(bidi::lamAlefLigature(0x0628).has_value());
    int mirrored = 0;
    for (std::uint32_t c = 0x2500; c <= 0x257F; ++c) {
        if (const auto mirror = bidi::boxMirror(c)) {
            // Counts characters, not pairs: ┌ and ┐ add two.
            ++mirrored;
            // Mirroring twice must return the start, so both halves of a pair need an entry.
            EXPECT_EQ(bidi::boxMirror(*mirror), c);
        }
    }
    EXPECT_EQ(mirrored, bidi::boxMirrorCount);
    EXPECT_EQ(bidi::boxMirror(0x250C), 0x2510u);
}

// Keeps the raw value apart from the display name: the same style is "soundAndVisual" in one and
// "Sound and Visual" in the other, and only the raw value can be parsed back.
TEST(BellStyles, RawValuesRoundTripAndMatchExactly) {
    const std::pair<BellStyle, const char*> names[] = {
        {BellStyle::none, "None"},
        {BellStyle::sound, "Sound"},
        {BellStyle::visual, "Visual"},
        {BellStyle::soundAndVisual, "Sound and Visual"},
    };
    for (const auto& [style, name] : names) {
        EXPECT_EQ(bellStyleFromRawValue(rawValue(style)), style);
        EXPECT_EQ(displayName(style), name);
    }
    EXPECT_EQ(rawValue(BellStyle::soundAndVisual), "soundAndVisual");
    // Matching is case-sensitive, and a display name such as "None" is not accepted as a raw
    // value.
    EXPECT_FALSE(bellStyleFromRawValue("SoundAndVisual").has_value());
    EXPECT_FALSE(bellStyleFromRawValue("None").has_value());
    EXPECT_FALSE(bellStyleFromRawValue("").has_value());
}

} // namespace
} // namespace brisel
