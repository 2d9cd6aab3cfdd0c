/*
 * Checks the character tables and helpers the emulator relies on, together with cursor style
 * names, option defaults and the build's identity. The width tests tie several routes to the same
 * answer: single code points against columnWidth, the precomputed table against that function, and
 * the fast check for wide characters against the full properties. The remaining tests are
 * independent and pin exact values, so changing a table or a default means changing them too.
 */
#include <gtest/gtest.h>

#include <terminal/emulator/brisel_build_info.h>
#include <terminal/emulator/terminal_options.h>
#include <terminal/emulator/unicode_util.h>

namespace brisel {
namespace {

TEST(UnicodeUtil, ColumnWidthCases) {
    // A width of -1 marks control codes such as 0x07 and 0x9B, though 0 itself has width 0.
    // Neighbours can differ sharply: 0x1100 takes two cells, 0x1160 none and 0x1200 one.
    const std::vector<std::pair<char32_t, int>> cases = {
        {0x0000, 0}, {0x0007, -1}, {0x007F, -1}, {0x009B, -1}, {U'A', 1},    {0x0301, 0},
        {0x00AD, 1}, {0x200B, 0},  {0x1100, 2},  {0x1160, 0},  {0x1200, 1},  {0x3000, 2},
        {0x4E00, 2}, {0x1F600, 2}, {0x1F3FB, 0}, {0x1F1E6, 2}, {0xFF40, 2},  {0xD7B0, 0},
        {0x00E9, 1}, {0x2028, 0},  {0x20DD, 0},  {0x0903, 0},  {0x20000, 2}, {0x3FFFD, 2}};
    for (const auto& [c, width] : cases) {
        EXPECT_EQ(UnicodeUtil::columnWidth(c), width) << std::hex << static_cast<unsigned>(c);
    }
}

// Printing trusts these ranges without reading the tables.
TEST(UnicodeUtil, PlainWideCharactersAreWideAndNeverJoin) {
    // Covers 0x3000 to 0xDFFF. If isPlainWide comes to accept code points outside that span, these
    // bounds must grow with it or the new ones go unchecked.
    for (char32_t c = 0x3000; c < 0xE000; ++c) {
        if (!UnicodeUtil::isPlainWide(c)) {
            continue;
        }
        const auto p = UnicodeUtil::printProperties(c);
        EXPECT_EQ(p.width, 2) << std::hex << static_cast<unsigned>(c);
        EXPECT_FALSE(p.extends) << std::hex << static_cast<unsigned>(c);
        EXPECT_FALSE(p.nonZeroCombiningClass) << std::hex << static_cast<unsigned>(c);
    }
}

TEST(UnicodeUtil, WidthTableAgreesWithTheFunction) {
    const auto& table = UnicodeUtil::widthTable();
    for (char32_t c = 0; c < 0x2000; ++c) {
        // Stops at the first mismatch, since one wrong rule could otherwise report thousands of
        // entries.
        ASSERT_EQ(table[c], UnicodeUtil::columnWidth(c)) << std::hex << static_cast<unsigned>(c);
    }
}

TEST(UnicodeUtil, RangeTableSearch) {
    const auto& wide = UnicodeUtil::wideRanges;
    // Both ends of a range belong to it: 0x1100 and 0x115F are found, and 0x1160, one past the
    // end, is not.
    EXPECT_TRUE(UnicodeUtil::rangeTableContains(0x1100, wide, 122));
    EXPECT_TRUE(UnicodeUtil::rangeTableContains(0x115F, wide, 122));
    EXPECT_FALSE(UnicodeUtil::rangeTableContains(0x1160, wide, 122));
    EXPECT_FALSE(UnicodeUtil::rangeTableContains(0x10FFFF, wide, 122));
    EXPECT_TRUE(UnicodeUtil::rangeTableContains(0x3FFFD, wide, 122));
    const auto& bases = UnicodeUtil::emojiVariationBases;
    EXPECT_TRUE(UnicodeUtil::rangeTableContains(0x0023, bases, 182));
    EXPECT_TRUE(UnicodeUtil::rangeTableContains(0x1F6F3, bases, 182));
    EXPECT_FALSE(UnicodeUtil::rangeTableContains(U'a', bases, 182));
    // Ranges must be in ascending order without overlap or a shared endpoint, so a new one has to
    // go in its sorted place.
    for (std::size_t i = 1; i < wide.size(); ++i) {
        EXPECT_LT(wide[i - 1].hi, wide[i].lo);
    }
    for (std::size_t i = 1; i < bases.size(); ++i) {
        EXPECT_LT(bases[i - 1].hi, bases[i].lo);
    }
}

TEST(UnicodeUtil, EmojiPresentationText) {
    // The variation selector is added to a lone character that needs it. Text that already shows
    // as emoji, has no emoji form, or holds two characters comes back unchanged, and so does
    // U+00A9.
    EXPECT_EQ(UnicodeUtil::emojiPresentationText(U"\u263A"), U"\u263A\uFE0F");
    EXPECT_EQ(UnicodeUtil::emojiPresentationText(U"\U0001F600"), U"\U0001F600");
    EXPECT_EQ(UnicodeUtil::emojiPresentationText(U"A"), U"A");
    EXPECT_EQ(UnicodeUtil::emojiPresentationText(U"\u00A9"), U"\u00A9");
    EXPECT_EQ(UnicodeUtil::emojiPresentationText(U"\u263A\u263A"), U"\u263A\u263A");
}

TEST(UnicodeUtil, Utf8LeadTable) {
    const auto& t = UnicodeUtil::utf8LeadTable();
    EXPECT_EQ(t[0x41], 0xF0);
    EXPECT_EQ(t[0x80], 0xF1);
    // 0xC1 and 0xF5 get the same entry as the continuation byte 0x80, because valid UTF-8 never
    // starts a sequence with them.
    EXPECT_EQ(t[0xC1], 0xF1);
    EXPECT_EQ(t[0xC2], 0x02);
    EXPECT_EQ(t[0xE0], 0x13);
    EXPECT_EQ(t[0xED], 0x23);
    EXPECT_EQ(t[0xEF], 0x03);
    EXPECT_EQ(t[0xF0], 0x34);
    EXPECT_EQ(t[0xF4], 0x44);
    EXPECT_EQ(t[0xF5], 0xF1);
}

TEST(UnicodeUtil, GraphemeClusters) {
    EXPECT_TRUE(UnicodeUtil::isSingleGraphemeCluster(U"e\u0301"));
    EXPECT_TRUE(UnicodeUtil::isSingleGraphemeCluster(U"\U0001F469\u200D\U0001F4BB"));
    // Two regional indicators form one flag and count as one cluster; the third one further down
    // starts a new cluster, so that text is refused.
    EXPECT_TRUE(UnicodeUtil::isSingleGraphemeCluster(U"\U0001F1FA\U0001F1F8"));
    EXPECT_FALSE(UnicodeUtil::isSingleGraphemeCluster(U"ab"));
    EXPECT_FALSE(UnicodeUtil::isSingleGraphemeCluster(U"\U0001F1FA\U0001F1F8\U0001F1FA"));
}

TEST(CursorStyle, RawValuesAndNames) {
    EXPECT_EQ(cursorStyleFromRawValue("steadyBar"), CursorStyle::steadyBar);
    // Matching is case-sensitive and has no fallback: a different capital or an empty string gives
    // nullopt. The raw value is also distinct from the display name.
    EXPECT_EQ(cursorStyleFromRawValue("SteadyBar"), std::nullopt);
    EXPECT_EQ(cursorStyleFromRawValue(""), std::nullopt);
    EXPECT_EQ(displayName(CursorStyle::blinkUnderline), "Blinking Underline");
    EXPECT_EQ(rawValue(CursorStyle::steadyBlock), "steadyBlock");
    EXPECT_EQ(allCursorStyles.front(), CursorStyle::blinkBlock);
}

TEST(TerminalOptions, DefaultsAndMemberwiseConstruction) {
    const TerminalOptions& d = TerminalOptions::defaultOptions();
    EXPECT_EQ(d.cols, 80);
    EXPECT_EQ(d.rows, 25);
    EXPECT_EQ(d.termName, "xterm-256color");
    EXPECT_EQ(d.scrollback, 500);
    // This is 320 x 1024 x 1024 bytes.
    EXPECT_EQ(d.kittyImageCacheLimitBytes, 335'544'320);
    EXPECT_EQ(d.ansi256PaletteStrategy, Ansi256PaletteStrategy::base16Lab);
    // The row limit for a bidi paragraph is raised to at least 1 on construction: 0 and -5 are
    // both stored as 1, while 2 is kept.
    for (const auto& [given, stored] : std::vector<std::pair<int, int>>{{0, 1}, {-5, 1}, {2, 2}}) {
        const auto o = TerminalOptions::make(80, 25, false, "x", CursorStyle::blinkBlock, false,
                                             500, 8, true, 1, Ansi256PaletteStrategy::xterm,
                                             RegionalIndicatorWidth::wide, {}, given, false);
        EXPECT_EQ(o.maximumBidiParagraphRows, stored);
    }
}

TEST(BriselBuildInfo, IdentifiesTheBuild) {
    EXPECT_EQ(BriselBuildInfo::commit().size(), 40u);
    // The short form is the first 12 of the 40 characters, which must all be lowercase hexadecimal
    // digits.
    EXPECT_EQ(BriselBuildInfo::shortCommit(), BriselBuildInfo::commit().substr(0, 12));
    EXPECT_FALSE(BriselBuildInfo::branch().empty());
    for (const char c : BriselBuildInfo::commit()) {
        EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
    }
}

} // namespace
} // namespace brisel
