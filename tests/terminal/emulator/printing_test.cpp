/*
 * Feeds bytes to small terminals and checks the cells, cursor and text they leave, from UTF-8
 * decoding through cluster joining and width to wrapping and insertion. The single tests build
 * their own harness, so no screen state passes between them. Two parameterized suites then guard
 * the faster print paths: one moves an odd byte through runs of many lengths, the other compares
 * text fed whole with the same text fed byte by byte. Cell codes are turned back into text through
 * the terminal that issued them.
 */
#include <gtest/gtest.h>

#include "emulator_harness.h"

namespace brisel::testing {
namespace {

TEST(Printing, CombiningMarkJoinsTheCellBefore) {
    Harness h(10, 2);
    h.feed("e\xcc\x81");
    EXPECT_EQ(h.cell(0, 0).width, 1);
    EXPECT_EQ(h.terminal->characterForCode(h.cell(0, 0).code), U"e\u0301");
    EXPECT_EQ(h.cursor(), std::make_pair(1, 0));
    // The first mark falls at column zero of the new row and leaves nothing behind; the second
    // follows a blank and is kept. The literal is split because a hex escape would otherwise take
    // the following "a" as another digit.
    h.feed("\r\n\xcc\x81"
           "a "
           "\xcc\x81");
    EXPECT_EQ(h.line(1), "a \xcc\x81") << "after a blank the mark is its own cluster on the blank";
}

TEST(Printing, LoneCombiningMarkAtColumnZeroIsDropped) {
    Harness h(10, 1);
    h.feed("\xcc\x81");
    EXPECT_EQ(h.cursor(), std::make_pair(0, 0));
    // The cell still has code 0, so the mark was not stored there for a later character to pick
    // up.
    EXPECT_EQ(h.cell(0, 0).code, 0);
}

TEST(Printing, SequenceSplitAcrossRunsIsHeldBack) {
    Harness h(10, 1);
    // These are the first two bytes of the three-byte form of U+20AC. The cursor must not move
    // until the last byte arrives: 0xE2, 0x82 and 0xAC carry 2, 0x02 and 0x2C, which combine to
    // 0x20AC.
    h.feed("\xe2\x82");
    EXPECT_EQ(h.cursor(), std::make_pair(0, 0));
    h.feed("\xac");
    EXPECT_EQ(h.cell(0, 0).code, 0x20AC);
}

TEST(Printing, SequenceCutByAControlIsLost) {
    Harness h(10, 1);
    // CSI m changes nothing visible but ends the run, so the two waiting bytes are dropped and
    // 0xAC arrives without a lead byte.
    h.feed("\xe2\x82" CSI "m"
           "\xac"
           "x");
    EXPECT_EQ(h.line(0), "\xef\xbf\xbdx") << "the orphan continuation byte shows U+FFFD";
}

// Malformed UTF-8 shows U+FFFD once per bad subpart and the next bytes are read again.
TEST(Printing, MalformedUtf8KeepsTheFollowingBytes) {
    // In the second row 0xE2 needs a continuation byte but meets "(", so it gives one U+FFFD, "("
    // prints as itself, and 0xA1 is then an orphan that gives another. 0xED may not be followed by
    // 0xA0, which would encode a surrogate, so its three bytes are replaced one by one. 0xC0 is
    // never a valid lead byte, hence two replacements for 0xC0 0xAF.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"\xc3\x28", "\xef\xbf\xbd("},
        {"\xe2\x28\xa1", "\xef\xbf\xbd(\xef\xbf\xbd"},
        {"\xf0\x9f\x98", "\xef\xbf\xbd"}, // cut by the end of the test's text, then a control
        {"\xed\xa0\x80z", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbdz"},
        {"\xc0\xafz", "\xef\xbf\xbd\xef\xbf\xbdz"},
        {"\xa9z", "\xef\xbf\xbdz"},
    };
    for (const auto& [input, shown] : cases) {
        Harness h(20, 1);
        h.feed(input);
        // The bell prints nothing, but as a control it settles the fate of a sequence still
        // waiting for bytes.
        h.feed("\x07");
        h.feed(CSI "m");
        if (input == "\xf0\x9f\x98") {
            EXPECT_EQ(h.line(0), "") << "an incomplete sequence waits, then a control drops it";
            continue;
        }
        EXPECT_EQ(h.line(0), shown) << input;
    }
}

TEST(Printing, SupplementaryCharactersAreInternedOnce) {
    Harness h(10, 1);
    h.feed("\xf0\x9f\x98\x80\xf0\x9f\x98\x80");
    const CharData& first = h.cell(0, 0);
    // Codes from 0x400001 up lie beyond 0x10FFFF, the last Unicode code point, so they cannot be
    // confused with a cell that holds a plain character.
    EXPECT_GE(first.code, 0x400001);
    EXPECT_EQ(first.width, 2);
    // Each face takes two columns, so the second starts at column 2; an equal code shows it reused
    // the first one's entry.
    EXPECT_EQ(h.cell(2, 0).code, first.code);
    EXPECT_EQ(h.cursor(), std::make_pair(4, 0));
}

TEST(Printing, ZeroWidthJoinerSequenceIsOneCell) {
    Harness h(10, 1);
    // Three code points, woman, joiner and laptop, must end as one cluster. Two separate wide
    // characters would leave the cursor at column 4, not 2.
    h.feed("\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x92\xbb");
    EXPECT_EQ(h.terminal->characterForCode(h.cell(0, 0).code), U"\U0001F469\u200D\U0001F4BB");
    EXPECT_EQ(h.cell(0, 0).width, 2);
    EXPECT_EQ(h.cursor(), std::make_pair(2, 0));
}

TEST(Printing, RegionalIndicatorPairs) {
    const std::string flag = "\xf0\x9f\x87\xba\xf0\x9f\x87\xb8";
    Harness wide(10, 1);
    wide.feed(flag);
    EXPECT_EQ(wide.cell(0, 0).width, 2);
    EXPECT_EQ(wide.cursor(), std::make_pair(2, 0));
    TerminalOptions narrowOptions;
    narrowOptions.regionalIndicatorWidth = RegionalIndicatorWidth::narrow;
    Harness narrow(10, 1, narrowOptions);
    // The indicators are fed separately so that the width of the lone first one can be read before
    // the second joins it and widens the cell from 1 to 2.
    narrow.feed("\xf0\x9f\x87\xba");
    EXPECT_EQ(narrow.cell(0, 0).width, 1);
    narrow.feed("\xf0\x9f\x87\xb8");
    EXPECT_EQ(narrow.cell(0, 0).width, 2) << "the pair widens when a column is free";
    EXPECT_EQ(narrow.cursor(), std::make_pair(2, 0));
}

TEST(Printing, VariationSelectors) {
    Harness h(10, 3);
    h.feed("\xe2\x9d\xa4\xef\xb8\x8f"); // U+2764 U+FE0F
    EXPECT_EQ(h.cell(0, 0).width, 2);
    EXPECT_EQ(h.cursor(), std::make_pair(2, 0));
    h.feed("\r\n\xe2\x9d\xa4\xef\xb8\x8e"); // U+FE0E
    EXPECT_EQ(h.cell(0, 1).width, 1);
    EXPECT_EQ(h.cursor(), std::make_pair(1, 1));
    // The selector has no effect on a plain letter: it is not added to the cluster, and the cell
    // stays one column wide.
    h.feed("\r\na\xef\xb8\x8f");
    EXPECT_EQ(h.terminal->characterForCode(h.cell(0, 2).code), U"a");
    EXPECT_EQ(h.cursor(), std::make_pair(1, 2));
}

TEST(Printing, WideCharacterAtTheLastColumn) {
    Harness wrap(5, 2);
    // Four letters leave one free column, too few for a character two columns wide, so it moves
    // whole to the next row.
    wrap.feed("abcd\xe4\xb8\x9c");
    EXPECT_EQ(wrap.screenText(), "abcd|东");
    Harness noWrap(5, 2);
    // With no next row to go to, the wide character is dropped and the last column stays blank; it
    // is not split and d is not overwritten.
    noWrap.feed(CSI "?7l"
                    "abcd\xe4\xb8\x9c");
    EXPECT_EQ(noWrap.screenText(), "abcd");
}

TEST(Printing, HundredCharactersWithoutWrap) {
    Harness h(80, 2);
    std::string text;
    for (int i = 0; i < 100; ++i) {
        // The remainder keeps the bytes between "!" and "z", all printable ASCII.
        text += static_cast<char>('!' + i % 90);
    }
    h.feed(CSI "?7l" + text);
    // Characters 0 to 78 fill the first 79 columns and the rest overwrite column 80 in turn. The
    // last has i = 99, so 99 % 90 = 9 and "*" remains.
    EXPECT_EQ(h.line(0), text.substr(0, 79) + text.back());
}

TEST(Printing, DecSpecialGraphicsTranslatesAsciiOnly) {
    Harness h(10, 1);
    // ESC ( 0 selects line drawing, where q and x become lines; the two-byte é between them must
    // pass through unchanged.
    h.feed(ESC "(0"
               "q\xc3\xa9"
               "x");
    EXPECT_EQ(h.line(0), "─é│");
}

TEST(Printing, CodeForCharacterAndBack) {
    Harness h(10, 1);
    Terminal& t = *h.terminal;
    EXPECT_EQ(t.codeForCharacter(U"\r\n"), 10);
    EXPECT_EQ(t.codeForCharacter(U"A"), 65);
    // 0x110000 is past the Unicode range, 0xD800 is a surrogate and 0x7FFFFFFF has no entry in the
    // table; all three must read as a blank.
    EXPECT_EQ(t.characterForCode(0x110000), U" ");
    EXPECT_EQ(t.characterForCode(0xD800), U" ");
    EXPECT_EQ(t.characterForCode(0x7FFFFFFF), U" ");
    const std::int32_t code = t.codeForCharacter(U"e\u0301");
    EXPECT_EQ(t.characterForCode(code), U"e\u0301");
}

// The interning table is bounded: once full, clusters fall back to their first scalar, which
// is a valid cell code, and no code overflows.
TEST(Printing, GraphemeTableIsBounded) {
    Harness h(10, 1);
    Terminal& t = *h.terminal;
    for (std::size_t i = 0; i < GraphemeTable::maximumEntries; ++i) {
        std::u32string cluster = U"a";
        cluster += static_cast<char32_t>(0x300 + i % 0x70);
        // This scalar differs on every pass, so each cluster is new and takes an entry. The mark
        // before it repeats after 0x70 passes and could not keep them distinct alone.
        cluster += static_cast<char32_t>(0x10000 + i);
        ASSERT_NE(TerminalTestAccess::graphemes(t).intern(cluster), 0);
    }
    EXPECT_EQ(TerminalTestAccess::graphemes(t).size(), GraphemeTable::maximumEntries);
    EXPECT_EQ(t.codeForCharacter(U"x\u0301"), U'x');
    // While there is room this character gets an interned code of 0x400001 or more; with the table
    // full its own code point serves, and still converts back.
    EXPECT_EQ(t.codeForCharacter(U"\U0001F600"), 0x1F600);
    EXPECT_EQ(t.characterForCode(0x1F600), U"\U0001F600");
    EXPECT_EQ(TerminalTestAccess::graphemes(t).size(), GraphemeTable::maximumEntries);
}

TEST(Printing, InsertModeShiftsAndMarksTheRow) {
    Harness h(6, 2);
    h.feed("abcdef" CSI "1;3H" CSI "4h");
    // Clearing here leaves the next check with the rows touched by X alone: row 0 as both first
    // and last.
    h.terminal->clearDirtyRange();
    h.feed("X");
    // X takes the third column, c, d and e move right by one, and f is pushed off the six-column
    // row.
    EXPECT_EQ(h.line(0), "abXcde");
    EXPECT_EQ(h.terminal->dirtyRange(), std::make_pair(std::int64_t{0}, std::int64_t{0}));
}

// A run between two sequences is printed by the ASCII path only when every byte is printable
// ASCII; the check reads several bytes at once, so a byte outside that range is put at every
// position of runs of every length around the word sizes.
struct OneOddByteCase {
    const char* name;
    std::string inserted;
    std::string shown;
    // GoogleTest finds this by argument-dependent lookup and prints the name in place of the raw
    // bytes.
    friend void PrintTo(const OneOddByteCase& c, std::ostream* out) { *out << c.name; }
};

class RunWithOneOddByte : public ::testing::TestWithParam<OneOddByteCase> {};

TEST_P(RunWithOneOddByte, PrintsAsOneByOne) {
    const auto& [name, inserted, shown] = GetParam();
    for (std::size_t length = 1; length <= 18; ++length) {
        for (std::size_t at = 0; at < length; ++at) {
            const std::string before(at, 'a');
            std::string after(length - 1 - at, 'b');
            // The closing z guarantees a byte after the odd one, so a path that swallows its
            // neighbour shows up. With length 3 and at 1 the run is "a", the odd bytes, then "bz".
            after += 'z';
            // A sequence on either side fixes where the run starts and ends, so the offset within
            // it is exactly the one under test.
            std::string fed = CSI "m";
            fed.append(before).append(inserted).append(after).append(CSI "m");
            std::string expected = before;
            expected.append(shown).append(after);
            // The longest line has 17 plain letters, the odd character and z, 19 cells in all, so
            // wrapping never interferes.
            Harness h(40, 1);
            h.feed(fed);
            EXPECT_EQ(h.line(0), expected) << "length " << length << " at " << at;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Printing, RunWithOneOddByte,
    ::testing::Values(OneOddByteCase{"tilde_is_ascii", "~", "~"},
                      OneOddByteCase{"space_is_ascii", " ", " "},
                      OneOddByteCase{"delete_prints_nothing", "\x7f", ""},
                      OneOddByteCase{"two_byte_character", "\xc3\xa9", "\xc3\xa9"},
                      OneOddByteCase{"lone_high_byte", "\xff", "\xef\xbf\xbd"},
                      OneOddByteCase{"lone_continuation_byte", "\x80", "\xef\xbf\xbd"}),
    [](const ::testing::TestParamInfo<OneOddByteCase>& info) { return info.param.name; });

// A run read whole takes the print path's shortcuts (the cell it wrote last stands for the cell
// before the cursor, well-formed sequences are decoded in place, cells that fit are written
// inline); fed one byte at a time every character starts a run of its own and takes the general
// path. Both must leave the same cells, history and cursor, on a screen small enough to wrap
// and scroll in every case.
struct WholeRunCase {
    const char* name;
    std::string setup;
    std::string text;
    friend void PrintTo(const WholeRunCase& c, std::ostream* out) { *out << c.name; }
};

class WholeRun : public ::testing::TestWithParam<WholeRunCase> {};

TEST_P(WholeRun, AgreesWithOneByteAtATime) {
    const auto& [name, setup, text] = GetParam();
    Harness whole(7, 3);
    Harness bytes(7, 3);
    // Both terminals take the setup whole, so the delivery of the text is the one difference
    // between them.
    whole.feed(setup).feed(text);
    bytes.feed(setup);
    for (const char c : text) {
        bytes.feed(std::string_view(&c, 1));
    }
    EXPECT_EQ(whole.history(), bytes.history());
    EXPECT_EQ(whole.screen(), bytes.screen());
    EXPECT_EQ(whole.cursor(), bytes.cursor());
    for (int row = 0; row < 3; ++row) {
        for (int col = 0; col < 7; ++col) {
            const CharData& a = whole.cell(col, row);
            const CharData& b = bytes.cell(col, row);
            EXPECT_EQ(a.width, b.width) << "col " << col << " row " << row;
            EXPECT_EQ(a.attribute, b.attribute) << "col " << col << " row " << row;
            // Each code is decoded by its own terminal, so the comparison does not rely on both
            // giving a cluster the same number.
            EXPECT_EQ(whole.terminal->characterForCode(a.code),
                      bytes.terminal->characterForCode(b.code))
                << "col " << col << " row " << row;
        }
    }
    // Agreement alone would miss damage common to both paths, so the structure of the screen is
    // checked as well; an empty string means no violation.
    EXPECT_EQ(screenInvariantViolation(*whole.terminal), "");
}

// U+1F469 U+200D U+1F4BB (woman technologist), U+0301 (combining acute), U+1F600 (grinning
// face), U+2764 (heavy black heart, text presentation), U+FE0F / U+FE0E, U+1F1E9 U+1F1EA.
const std::string technologist = "\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x92\xbb";
const std::string acute = "\xcc\x81";
const std::string grinning = "\xf0\x9f\x98\x80";
const std::string heart = "\xe2\x9d\xa4";
const std::string flag = "\xf0\x9f\x87\xa9\xf0\x9f\x87\xaa";

// The 7 by 3 size drives these cases. Three two-column clusters use six columns, so a fourth
// cannot fit and wraps. Eleven faces need rows of 3, 3, 3 and 2, one more than the screen has, so
// the first row scrolls into history. In the margins case columns 2 to 5 hold a face and "a",
// leaving one column, so the next face wraps inside the margins.
INSTANTIATE_TEST_SUITE_P(
    Printing, WholeRun,
    ::testing::Values(
        WholeRunCase{"marks_after_narrow_and_wide", "",
                     "e" + acute + "\xe4\xb8\x80" + acute + grinning + acute + "a" + acute + acute},
        WholeRunCase{"zwj_sequences_across_the_wrap", "",
                     technologist + technologist + technologist + technologist + "x" +
                         technologist},
        WholeRunCase{"mark_after_a_pending_wrap", "", "abcdef" + grinning + acute + "g" + acute},
        WholeRunCase{"selectors_widen_and_narrow", "",
                     heart + "\xef\xb8\x8f" + heart + "\xef\xb8\x8f" + "ab" + grinning +
                         "\xef\xb8\x8e" + "c" + acute},
        WholeRunCase{"regional_indicators", "", flag + flag + flag + "\xf0\x9f\x87\xa9" + acute},
        WholeRunCase{"emoji_scroll_the_screen", "\x1b[7m",
                     grinning + grinning + grinning + grinning + grinning + grinning + grinning +
                         grinning + grinning + grinning + grinning + acute},
        WholeRunCase{"insert_mode", "abcdefg\r\x1b[4h", grinning + acute + "x" + acute},
        WholeRunCase{"no_wraparound", "\x1b[?7l",
                     "abcde" + grinning + grinning + acute + "z" + acute},
        WholeRunCase{"left_and_right_margins", "\x1b[?69h\x1b[2;5s\x1b[1;2H",
                     grinning + "a" + acute + grinning + acute + technologist},
        WholeRunCase{"malformed_between_joins", "",
                     "e" + acute + "\xe2\x28" + acute + grinning + "\xf0\x9f\x98" + acute +
                         "\xe2\x82(" + grinning + "\xf0\x9f\x98(" + acute}),
    [](const ::testing::TestParamInfo<WholeRunCase>& info) { return info.param.name; });

} // namespace
} // namespace brisel::testing
