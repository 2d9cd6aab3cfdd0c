// Printing into the buffer: wrapping, auto-wrap off, insert mode, wide characters, payloads,
// semantic codes and the ASCII fast path.

#include <ostream>

#include <gtest/gtest.h>

#include "buffer_fixture.h"

namespace brisel::test {
namespace {

// Prints short texts into small ScreenBuffer fixtures and checks the cells, cursor, scroll count
// and line bookkeeping that result. The single tests pin exact outcomes of printCharacter and
// printAsciiRun. The two parameterised suites instead build twin buffers in the same state, feed
// one through a bulk writer and the other through a more general one, and require equal results.
// Modes, hyperlink and counters live on the fixture's owner, margins and cursor on the buffer, so
// each test sets both up before the print it examines. The parameterised suites recycle lines as
// their last step, because that destroys the contents being compared.
TEST(PrintCharacter, LastColumnLeavesTheCursorPastItAndTheNextCharacterWraps) {
    ScreenBuffer s(5, 3);
    s.print("abcde");
    // An x equal to the column count is a pending wrap: "e" fills column 4 and the cursor rests at
    // 5, still on row 0. The move to row 1 waits for the next character, so text that exactly
    // fills a row does not open another.
    EXPECT_EQ(s.b().x(), 5);
    EXPECT_EQ(s.b().y(), 0);
    s.print("f");
    EXPECT_EQ(s.screenRow(0), "abcde");
    EXPECT_EQ(s.screenRow(1), "f");
    // The row the text continues on carries the wrapped flag, not the row it left.
    EXPECT_TRUE(s.b().lines().getLine(1).isWrapped());
    EXPECT_EQ(s.b().x(), 1);
}

TEST(PrintCharacter, AutoWrapOffOverwritesTheLastColumn) {
    ScreenBuffer s(5, 3);
    s.owner.modes().wraparound = false;
    s.print("abcdefg");
    // "a" to "d" fill columns 0 to 3, then "e", "f" and "g" each land in column 4, so the last one
    // stays.
    EXPECT_EQ(s.screenRow(0), "abcdg");
    EXPECT_EQ(s.screenRow(1), "");
}

TEST(PrintCharacter, WideCharacterAtTheEdge) {
    ScreenBuffer off(5, 3);
    off.owner.modes().wraparound = false;
    off.print("abcd");
    off.printWide(wideChar);
    // At x = 4 of 5 columns only one column is left for a character that needs two. Without
    // auto-wrap it is dropped whole and the cursor does not move.
    EXPECT_EQ(off.b().x(), 4);
    EXPECT_EQ(off.screenRow(0), "abcd");

    ScreenBuffer on(5, 3);
    on.print("abcd");
    on.printWide(wideChar);
    // With auto-wrap the same character moves whole to the next row. Column 4 stays blank rather
    // than holding half of it, and x becomes 2.
    EXPECT_EQ(on.screenRow(0), "abcd");
    EXPECT_EQ(on.screenRow(1), "一");
    EXPECT_TRUE(on.b().lines().getLine(1).isWrapped());
    EXPECT_EQ(on.b().x(), 2);
}

TEST(PrintCharacter, WideContinuationCellCarriesTheCharactersAttributeAndPayload) {
    ScreenBuffer s(6, 2);
    s.owner.hyperlink = 42;
    s.b().setSemanticContent(SemanticContent::output());
    Attribute a;
    a.bg = Attribute::Color::ansi256(3);
    a.style = CharacterStyle::underline;
    s.printWide(wideChar, a);
    const BufferLine& line = s.b().lines().getLine(0);
    const CharData& first = line.cell(0);
    const CharData& second = line.cell(1);
    EXPECT_EQ(first.code, 0x4E00);
    EXPECT_EQ(first.width, 2);
    // Code 0 with width 0 marks the right half of a wide character; an ordinary blank also has
    // code 0 but width 1.
    EXPECT_EQ(second.code, 0);
    EXPECT_EQ(second.width, 0);
    EXPECT_EQ(second.attribute, a);
    EXPECT_EQ(second.payload.code, 42);
    EXPECT_EQ(first.payload.code, 42);
    EXPECT_EQ(second.semanticContentCode, 6);
    EXPECT_EQ(s.b().x(), 2);
}

TEST(PrintCharacter, WrapAtTheBottomScrollsOnceBeforeWriting) {
    ScreenBuffer s(3, 2);
    // Puts the cursor on the bottom row, so that the coming wrap has no row to move to and must
    // scroll.
    s.newline();
    s.print("abc");
    // Filling the last column of the bottom row must not scroll yet; only the "d" that needs a new
    // row does.
    EXPECT_EQ(s.owner.scrollCalls, 0);
    s.print("d");
    EXPECT_EQ(s.owner.scrollCalls, 1);
    EXPECT_EQ(s.screenRow(0), "abc");
    EXPECT_EQ(s.screenRow(1), "d");
    // getLine counts from the oldest line kept, so a screen row needs yBase added once something
    // has scrolled.
    EXPECT_TRUE(s.b().lines().getLine(s.b().yBase() + 1).isWrapped());
}

TEST(PrintCharacter, WrappedLineContinuesTheBidiStateAbove) {
    ScreenBuffer s(3, 3);
    BidiPresentationState rtl;
    rtl.fallbackDirection = BidiDirection::rightToLeft;
    // Only row 0 gets the state, so row 1 can have it only if the wrap copied it from the line
    // above.
    s.b().lines().getLine(0).setBidiState(rtl);
    s.print("abcd");
    EXPECT_EQ(s.b().lines().getLine(1).bidiState(), rtl);
}

TEST(PrintCharacter, WrapInMarginModeReturnsToTheLeftMargin) {
    ScreenBuffer s(8, 3);
    s.owner.modes().marginMode = true;
    s.b().setMarginLeft(2);
    s.b().setMarginRight(5);
    s.b().setX(2);
    s.print("abcdef");
    // The right margin is inclusive: columns 2 to 5 hold four characters, and "e" wraps to column
    // 2 rather than column 0.
    EXPECT_EQ(s.screenRow(0), "  abcd");
    EXPECT_EQ(s.screenRow(1), "  ef");
}

TEST(PrintCharacter, InsertModeShiftsTheRestOfTheLineByTheWidth) {
    ScreenBuffer s(6, 2);
    s.print("abcdef");
    s.b().setX(1);
    s.owner.modes().insertMode = true;
    s.printWide(wideChar);
    // "bcdef" moves right by two columns, so "e" and "f" fall off the end: 1 + 2 + 3 columns fill
    // the row of 6.
    EXPECT_EQ(s.screenRow(0), "a一bcd");
    EXPECT_EQ(s.b().x(), 3);
}

// The blank that replaces a wide character pushed half out takes the default attribute, not
// curAttr, whose inverted background would draw as a solid foreground-coloured block.
TEST(PrintCharacter, InsertModePushingAWideCharacterHalfOutBlanksIt) {
    ScreenBuffer s(5, 1);
    s.print("abc");
    s.printWide(wideChar);
    // The wide character must occupy columns 3 and 4 here; otherwise the shift by one would not
    // split it.
    ASSERT_EQ(s.screenRow(0), "abc一");
    s.b().setX(0);
    s.owner.modes().insertMode = true;
    s.print("z");
    const BufferLine& line = s.b().lines().getLine(0);
    EXPECT_EQ(s.screenRow(0), "zabc");
    // The shift brings the left half to column 4 and pushes the right half off the row. A lone
    // half may not remain, so the cell becomes a blank of width 1.
    EXPECT_EQ(line.cell(4).code, 0);
    EXPECT_EQ(line.cell(4).width, 1);
    EXPECT_EQ(line.cell(4).attribute, Attribute{});
}

TEST(PrintCharacter, InsertModeOnARowNarrowerThanTheScreenStaysInsideIt) {
    ScreenBuffer s(8, 1);
    CharData fill;
    fill.setValue('.', 1);
    auto narrow = std::make_shared<BufferLine>(4, fill);
    // The row now has 4 cells on a screen of 8 columns, so the insert shift has to be bounded by
    // the line's own size, not by the screen's.
    s.b().lines().setLine(0, narrow);
    s.b().setX(1);
    s.owner.modes().insertMode = true;
    s.print("z");
    EXPECT_EQ(narrow->dataSize(), 4);
    EXPECT_EQ(narrow->cell(0).code, '.');
    EXPECT_EQ(narrow->cell(1).code, 'z');
    EXPECT_EQ(narrow->cell(3).code, '.');
}

TEST(PrintCharacter, InsertModeMovesMarks) {
    ScreenBuffer s(8, 1);
    s.print("abcd");
    s.b().addSemanticMark(SemanticPromptKind::initial, 0, 2);
    s.b().setX(1);
    s.owner.modes().insertMode = true;
    s.print("zz");
    EXPECT_EQ(s.screenRow(0), "azzbcd");
    // Each "z" inserted at or before the mark pushes it one column: 2, then 3, then 4, where "c"
    // now stands.
    EXPECT_EQ(s.b().lines().getLine(0).semanticMarks()[0].column, 4);
}

TEST(PrintCharacter, PayloadAndSemanticCodeReplaceThoseOfTheGivenCell) {
    ScreenBuffer s(4, 1);
    s.b().setSemanticContent(SemanticContent::prompt(SemanticPromptKind::secondary));
    CharData c;
    c.setValue('p', 1);
    c.payload = TinyAtom{9};
    c.semanticContentCode = 6;
    s.b().printCharacter(c, s.owner);
    const CharData& written = s.b().lines().getLine(0).cell(0);
    // The cell arrives with payload 9 and semantic code 6. Both are overwritten: the payload from
    // the owner, which has no hyperlink set here, and the code from the buffer's current semantic
    // content.
    EXPECT_EQ(written.payload.code, 0);
    EXPECT_EQ(written.semanticContentCode, 4);
}

TEST(PrintCharacter, EveryCellStoreAdvancesTheLineGeneration) {
    ScreenBuffer s(6, 2);
    const BufferLine& line = s.b().lines().getLine(0);
    const BufferLine& other = s.b().lines().getLine(1);
    const auto g = line.generation();
    const auto og = other.generation();
    s.print("ab");
    s.printWide(wideChar);
    // The generation counts cells stored, not characters: one each for "a" and "b" and two for the
    // wide character.
    EXPECT_EQ(line.generation(), g + 4);
    EXPECT_EQ(other.generation(), og);
}

TEST(PrintCharacter, PrintedLinesKnowWhereTheirTextEnds) {
    ScreenBuffer s(8, 2);
    const BufferLine& line = s.b().lines().getLine(0);
    EXPECT_EQ(line.cachedContentEnd(), 0);
    s.print("abc");
    EXPECT_EQ(line.cachedContentEnd(), 3);
    s.printWide(wideChar);
    EXPECT_EQ(line.cachedContentEnd(), 5);
    // Overwriting inside the text: single-width text past the old end still knows it.
    s.b().setX(1);
    s.print("xyzuvw");
    // Starting at column 1, six characters cover columns 1 to 6, so the end moves from 5 to 7.
    EXPECT_EQ(line.cachedContentEnd(), 7);
    EXPECT_EQ(line.contentEnd(), 7);
    // Overwriting the first half of the wide character with a narrow one: rescanned.
    ScreenBuffer t(8, 1);
    t.print("ab");
    t.printWide(wideChar);
    t.b().setX(2);
    t.print("q");
    // "q" replaces the left half at column 2, and the orphaned right half at column 3 no longer
    // counts as text, which leaves the end at 3.
    EXPECT_EQ(t.b().lines().getLine(0).contentEnd(), 3);
}

TEST(PrintAsciiRun, InsertModeOrEmptyRunWritesNothing) {
    ScreenBuffer s(5, 2);
    const std::uint8_t bytes[] = {'a', 'b'};
    s.owner.modes().insertMode = true;
    // The two numbers are the start and end index into the bytes, and the result is how many were
    // written. Zero in insert mode tells the caller to print them another way.
    EXPECT_EQ(s.b().printAsciiRun(bytes, 0, 2, Attribute{}, s.owner), 0);
    s.owner.modes().insertMode = false;
    EXPECT_EQ(s.b().printAsciiRun(bytes, 1, 1, Attribute{}, s.owner), 0);
    EXPECT_EQ(s.screenRow(0), "");
    // A run that writes nothing must not ask the owner for the hyperlink either.
    EXPECT_EQ(s.owner.hyperlinkQueries, 0);
}

TEST(PrintAsciiRun, AutoWrapOffStopsAtTheRightLimit) {
    ScreenBuffer s(5, 2);
    s.owner.modes().wraparound = false;
    s.b().setX(2);
    const std::string text = "abcdefgh";
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    // Columns 2 to 4 take "abc", and the count of 3 reports that five bytes are left. Unlike
    // printCharacter, the run does not overwrite the last column with them.
    EXPECT_EQ(s.b().printAsciiRun({bytes, text.size()}, 0, 8, Attribute{}, s.owner), 3);
    EXPECT_EQ(s.screenRow(0), "  abc");
    EXPECT_EQ(s.b().x(), 5);
}

TEST(PrintAsciiRun, WrapsLineByLineAndResolvesThePayloadOnce) {
    ScreenBuffer s(4, 2);
    s.owner.hyperlink = 7;
    s.b().setSemanticContent(SemanticContent::input());
    Attribute bold;
    bold.style = CharacterStyle::bold;
    const std::string text = "abcdefghij";
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    EXPECT_EQ(s.b().printAsciiRun({bytes, text.size()}, 0, 10, bold, s.owner), 10);
    EXPECT_EQ(s.owner.hyperlinkQueries, 1);
    // Ten characters need rows of 4, 4 and 2, one more than the screen has, hence a single scroll.
    EXPECT_EQ(s.owner.scrollCalls, 1);
    EXPECT_EQ(s.allRows(), (std::vector<std::string>{"abcd", "efgh", "ij"}));
    const CharData& cell = s.b().lines().getLine(2).cell(1);
    EXPECT_EQ(cell.code, 'j');
    EXPECT_EQ(cell.payload.code, 7);
    EXPECT_EQ(cell.semanticContentCode, 5);
    EXPECT_EQ(cell.attribute, bold);
    EXPECT_TRUE(s.b().lines().getLine(2).isWrapped());
}

TEST(PrintAsciiRun, FullRingRecyclesTheOldestLine) {
    ScreenBuffer s(2, 2, 1);
    const std::string text = "aabbccdd";
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    s.b().printAsciiRun({bytes, text.size()}, 0, 8, Attribute{}, s.owner);
    // Two screen rows plus one of scrollback give a capacity of 3, so the fourth line pushes "aa"
    // out. "dd" fills its row exactly and leaves a wrap pending, which costs no further line.
    EXPECT_EQ(s.b().lines().count(), 3);
    EXPECT_EQ(s.allRows(), (std::vector<std::string>{"bb", "cc", "dd"}));
}

// The wide run writer against printCharacter one by one, from the same start: every cell, the
// cursor, the scroll count, each line's text end, and each line recycled (what the line
// believes of its blank tail must hold).
struct WideRunCase {
    const char* name;
    int cols;
    bool wraparound;
    bool margins; // left and right margins at columns 1 and cols - 2
    int startX;
    const char* before; // printed first; '#' stands for a wide character
    int count;
    // GoogleTest finds this by argument-dependent lookup and prints the case name on failure
    // instead of the raw bytes of the struct.
    friend void PrintTo(const WideRunCase& c, std::ostream* out) { *out << c.name; }
};

std::string wideRunCaseName(const testing::TestParamInfo<WideRunCase>& info) {
    // GoogleTest requires these names to be unique within the suite and made of letters, digits
    // and underscores only.
    return info.param.name;
}

class PrintWideRun : public testing::TestWithParam<WideRunCase> {
protected:
    // The order matters: the earlier text is printed with auto-wrap on and margins off so that it
    // lands the same way whatever the case asks for, and only then are the case's modes applied.
    // The cursor is put back on row 0 because that text may have wrapped, as "a#####" does in 10
    // columns. The hyperlink comes last, so cells written by the run can be told from those
    // already there.
    static void prepare(ScreenBuffer& s, const WideRunCase& c) {
        s.owner.modes().wraparound = true;
        for (const char* p = c.before; *p != 0; ++p) {
            if (*p == '#') {
                s.printWide(U'\uAC00');
            } else {
                s.print(std::string_view(p, 1));
            }
        }
        s.owner.modes().wraparound = c.wraparound;
        s.owner.modes().marginMode = c.margins;
        if (c.margins) {
            s.b().setMarginLeft(1);
            s.b().setMarginRight(c.cols - 2);
        }
        s.b().setX(c.startX);
        s.b().setY(0);
        s.owner.hyperlink = 9;
    }
};

TEST_P(PrintWideRun, LeavesWhatPrintingOneByOneLeaves) {
    const WideRunCase& c = GetParam();
    ScreenBuffer one(c.cols, 3, 2);
    ScreenBuffer run(c.cols, 3, 2);
    prepare(one, c);
    prepare(run, c);
    Attribute attribute;
    attribute.fg = Attribute::Color::ansi256(4);
    std::vector<char32_t> codes;
    codes.reserve(static_cast<std::size_t>(c.count));
    for (int i = 0; i < c.count; ++i) {
        // Consecutive codes make each character distinct, so one that is skipped, repeated or
        // misplaced shows up in the cell comparison.
        codes.push_back(static_cast<char32_t>(0x4E00 + i));
    }
    for (const char32_t code : codes) {
        CharData cell;
        cell.setValue(static_cast<std::int32_t>(code), 2);
        cell.attribute = attribute;
        one.b().printCharacter(cell, one.owner);
    }
    PrintRun shared(run.owner);
    // printWideRun may stop before the end and returns how many characters it consumed. The caller
    // must print the rest through printCharacter, as the loop below does, so what is tested is the
    // pair together. Both share one PrintRun.
    const std::size_t done = run.b().printWideRun(codes, attribute, shared);
    for (std::size_t i = done; i < codes.size(); ++i) {
        CharData cell;
        cell.setValue(static_cast<std::int32_t>(codes[i]), 2);
        cell.attribute = attribute;
        run.b().printCharacter(cell, shared);
    }
    EXPECT_EQ(run.b().x(), one.b().x());
    EXPECT_EQ(run.b().y(), one.b().y());
    EXPECT_EQ(run.owner.scrollCalls, one.owner.scrollCalls);
    // Must hold before the loop, which indexes both buffers with the same row numbers.
    ASSERT_EQ(run.b().lines().count(), one.b().lines().count());
    for (std::int64_t r = 0; r < one.b().lines().count(); ++r) {
        BufferLine& a = one.b().lines().getLine(r);
        BufferLine& b = run.b().lines().getLine(r);
        for (int col = 0; col < c.cols; ++col) {
            EXPECT_EQ(b.cell(col), a.cell(col)) << "row " << r << " column " << col;
        }
        EXPECT_EQ(b.isWrapped(), a.isWrapped()) << "row " << r;
        EXPECT_EQ(b.contentEnd(), a.contentEnd()) << "row " << r;
        // Recycling can rely on what the line believes is already blank. If the run writer left
        // that belief wrong, an old cell would survive here although the comparisons above passed.
        // It wipes the row, so it has to follow them.
        b.clearForReuse(Attribute{});
        for (int col = 0; col < c.cols; ++col) {
            EXPECT_EQ(b.cell(col), CharData{}) << "recycled row " << r << " column " << col;
        }
    }
}

// Fields are name, columns, auto-wrap, margins, start column, earlier text and character count.
// For example, "odd_room_wraps_the_last" starts at column 3 of 8: two characters take columns 3 to
// 6, column 7 is too narrow for the third, and it wraps. In "ends_on_a_left_half" the run covers
// columns 0 to 3, and column 3 was the left half of an older character whose right half at column
// 4 must not be left over.
INSTANTIATE_TEST_SUITE_P(
    Cases, PrintWideRun,
    testing::Values(WideRunCase{"fresh_line_fits", 10, true, false, 0, "", 4},
                    WideRunCase{"wraps_across_rows_and_scrolls", 7, true, false, 1, "", 9},
                    WideRunCase{"odd_room_wraps_the_last", 8, true, false, 3, "", 3},
                    WideRunCase{"wraparound_off_stops_at_the_edge", 8, false, false, 2, "", 6},
                    WideRunCase{"inside_margins", 9, true, true, 1, "", 8},
                    WideRunCase{"margins_without_wraparound", 9, false, true, 2, "", 5},
                    WideRunCase{"starts_on_a_right_half", 10, true, false, 1, "#####", 2},
                    WideRunCase{"ends_on_a_left_half", 10, true, false, 0, "a#####", 2},
                    WideRunCase{"over_text_and_wide_characters", 10, true, false, 2, "ab#c#d#", 5},
                    WideRunCase{"one_column_screen", 1, true, false, 0, "", 3}),
    wideRunCaseName);

// The inline path takes only a run that fits before the right limit outside insert mode, and
// then leaves the line as printAsciiRun does: cells, cursor, text end and blank tail.
struct InLineCase {
    const char* name;
    int x;
    const char* text;
    bool insertMode;
    int marginRight; // -1: margins off
    // The expected return value of printAsciiInLine.
    bool taken;
};

void PrintTo(const InLineCase& c, std::ostream* out) {
    *out << c.name;
}

class PrintAsciiInLine : public ::testing::TestWithParam<InLineCase> {};

TEST_P(PrintAsciiInLine, TakesWhatFitsAndWritesWhatPrintAsciiRunWrites) {
    const InLineCase& c = GetParam();
    ScreenBuffer inLine(6, 2);
    ScreenBuffer general(6, 2);
    for (ScreenBuffer* s : {&inLine, &general}) {
        // Fills the whole row first, so a write outside the intended columns destroys a visible
        // letter. It also leaves x at 6, which is why setX follows.
        s->print("uvwxyz");
        s->b().setX(c.x);
        s->owner.modes().insertMode = c.insertMode;
        if (c.marginRight >= 0) {
            s->owner.modes().marginMode = true;
            s->b().setMarginRight(c.marginRight);
        }
    }
    const std::string text = c.text;
    // The span only views the string's bytes, so text has to outlive every use of it.
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text.data()),
                                              text.size());
    // Every byte of the attribute set, so that a cell's word built wrong shows.
    Attribute bold;
    bold.style = CharacterStyle::bold;
    bold.fg = Attribute::Color::trueColor(1, 2, 3);
    bold.bg = Attribute::Color::ansi256(4);
    bold.underlineStyle = UnderlineStyle::curly;
    bold.underlineColor = Attribute::Color::trueColor(5, 6, 7);
    // The payload is passed in rather than looked up, and the general writer below is given the
    // same value, so the cells can be compared whole.
    const bool taken = inLine.b().printAsciiInLine(bytes, bold, inLine.owner.modes(), TinyAtom{3});
    EXPECT_EQ(taken, c.taken);
    if (!taken) {
        // A refusal must leave row and cursor untouched, so that the caller can print the same
        // bytes another way from the same place.
        EXPECT_EQ(inLine.screenRow(0), "uvwxyz");
        EXPECT_EQ(inLine.b().x(), c.x);
        return;
    }
    general.b().printAsciiRun(bytes, 0, static_cast<int>(bytes.size()), bold, general.owner,
                              TinyAtom{3});
    EXPECT_EQ(inLine.b().x(), general.b().x());
    const BufferLine& a = inLine.b().lines().getLine(0);
    const BufferLine& b = general.b().lines().getLine(0);
    EXPECT_EQ(a.cells(), b.cells());
    EXPECT_EQ(a.cachedContentEnd(), b.cachedContentEnd());
    EXPECT_EQ(a.generation(), b.generation());
    // What each line believes of its blank tail shows when it is recycled.
    inLine.b().lines().getLine(0).clearForReuse(Attribute{});
    general.b().lines().getLine(0).clearForReuse(Attribute{});
    EXPECT_EQ(a.cells(), b.cells());
}

// The run is taken when x plus its length does not pass the limit. On 6 columns, 3 + 3 = 6 fits
// and 4 + 3 = 7 does not. With an inclusive right margin of 3 the limit is 4, so 1 + 3 fits and 2
// + 3 does not. An empty run is refused as well, although it would fit.
INSTANTIATE_TEST_SUITE_P(
    Cases, PrintAsciiInLine,
    ::testing::Values(InLineCase{"middle", 1, "ab", false, -1, true},
                      InLineCase{"up_to_the_last_column", 3, "abc", false, -1, true},
                      InLineCase{"one_past_the_last_column", 4, "abc", false, -1, false},
                      InLineCase{"pending_wrap", 6, "a", false, -1, false},
                      InLineCase{"insert_mode", 0, "a", true, -1, false},
                      InLineCase{"empty", 2, "", false, -1, false},
                      InLineCase{"up_to_the_right_margin", 1, "abc", false, 3, true},
                      InLineCase{"past_the_right_margin", 2, "abc", false, 3, false}),
    [](const ::testing::TestParamInfo<InLineCase>& info) { return info.param.name; });

} // namespace
} // namespace brisel::test
