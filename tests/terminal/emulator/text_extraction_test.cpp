// Text between two positions as lines of fragments, the same as one string, and a whole
// buffer as encoded bytes.
#include <gtest/gtest.h>

#include "emulator_harness.h"

namespace brisel::testing {
namespace {

// Turns each line into its compact form so a failure prints readably. "2/13: [0123456789][abc]"
// means two fragments and 13 characters in total; a line break counts as a fragment of its own
// with length 1.
std::vector<std::string> descriptions(const std::vector<Line>& lines) {
    std::vector<std::string> out;
    out.reserve(lines.size());
    for (const Line& line : lines) {
        out.push_back(line.description());
    }
    return out;
}

struct Case {
    const char* name;
    int cols;
    const char* output;
    // Columns and rows count from 0 and the end column is exclusive: 2 to 5 of "abcdefg" gives
    // "cde".
    std::int64_t startCol, startRow, endCol, endRow;
    std::vector<std::string> lines;
};

TEST(TextBetween, Table) {
    const Case cases[] = {
        {"within one row", 20, "abcdefg", 2, 0, 5, 0, {"1/3: [cde]"}},
        {"three rows that did not wrap",
         20,
         "one\r\ntwo\r\nthree",
         0,
         0,
         5,
         2,
         {"2/4: [one][\\n]", "2/4: [two][\\n]", "1/5: [three]"}},
        {"a wrapped pair of rows is one line",
         10,
         "0123456789abc",
         0,
         0,
         3,
         1,
         {"2/13: [0123456789][abc]"}},
        {"from a column on the first row",
         20,
         "first\r\nsecond",
         2,
         0,
         3,
         1,
         {"2/4: [rst][\\n]", "1/3: [sec]"}},
        {"trailing blank rows are left out", 20, "a\r\n\r\n\r\n", 0, 0, 10, 3, {"1/1: [a]"}},
        {"blank rows between text rows: an empty fragment and a break each",
         20,
         "a\r\n\r\n\r\nb",
         0,
         0,
         1,
         3,
         {"2/2: [a][\\n]", "2/1: [][\\n]", "2/1: [][\\n]", "1/1: [b]"}},
        {"empty cells at the end dropped, printed blanks kept",
         20,
         "ab  \r\ncd",
         0,
         0,
         2,
         1,
         {"2/5: [ab  ][\\n]", "1/2: [cd]"}},
        {"an empty cell inside a row reads as a blank",
         20,
         "a" CSI "3Cb",
         0,
         0,
         20,
         0,
         {"1/5: [a   b]"}},
        {"a wide character is one character", 20, "日本x", 0, 0, 20, 0, {"1/3: [日本x]"}},
        {"a blank first row adds no text, only the break",
         20,
         "\r\nb",
         0,
         0,
         1,
         1,
         {"1/1: [\\n]", "1/1: [b]"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Six rows are enough for every case, so nothing scrolls away and the row numbers in the
        // table stay those of the buffer.
        Harness h(c.cols, 6);
        h.feed(c.output);
        EXPECT_EQ(descriptions(h.terminal->textBetween(c.startCol, c.startRow, c.endCol, c.endRow)),
                  c.lines);
    }
}

TEST(TextBetween, FragmentsKeepTheirRowsAndColumns) {
    Harness h(20, 6);
    h.feed("first\r\nsecond");
    const auto lines = h.terminal->textBetween(2, 0, 3, 1);
    ASSERT_EQ(lines.size(), 2u);
    // A fragment holds its text, row, starting column and length. The break occupies no cell, so
    // its column is -1, yet it adds 1 to the line's length: 3 + 1 = 4.
    EXPECT_EQ(lines[0].fragments, (std::vector<LineFragment>{{"rst", 0, 2, 3}, {"\n", 0, -1, 1}}));
    EXPECT_EQ(lines[1].fragments, (std::vector<LineFragment>{{"sec", 1, 0, 3}}));
    EXPECT_EQ(lines[0].length, 4);
}

TEST(TextBetween, RowsOutsideTheBufferGiveNoText) {
    Harness h(20, 4);
    h.feed("abc");
    // A row outside the buffer at either end voids the whole request, even though row 0 has text:
    // the result is one line without fragments, not an empty list. getText differs for the end
    // row, which it limits.
    EXPECT_EQ(descriptions(h.terminal->textBetween(0, -1, 3, 0)), std::vector<std::string>{"[]"});
    EXPECT_EQ(descriptions(h.terminal->textBetween(0, 0, 3, 99)), std::vector<std::string>{"[]"});
}

TEST(GetText, OrderAndBounds) {
    Harness h(20, 6);
    h.feed("one\r\ntwo\r\nthree");
    Terminal& t = *h.terminal;
    // Positions are column then row. The same two corners in reverse order give the same text,
    // equal positions give none, and a start row outside the buffer gives an empty string.
    EXPECT_EQ(t.getText({1, 0}, {2, 2}), "ne\ntwo\nth");
    EXPECT_EQ(t.getText({2, 2}, {1, 0}), "ne\ntwo\nth");
    EXPECT_EQ(t.getText({1, 1}, {1, 1}), "");
    EXPECT_EQ(t.getText({0, -1}, {3, 0}), "");
    EXPECT_EQ(t.getText({0, 99}, {3, 100}), "");
    // An end row past the buffer is limited to its last line.
    EXPECT_EQ(t.getText({0, 2}, {5, 1000}), "three");
}

// Builds the string from iterators, so zero bytes from empty cells are kept and do not end it
// early.
std::string bytesText(const Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

TEST(BufferAsData, EncodingsAndLeftOutLines) {
    Harness h(10, 3);
    h.feed("A\r\n\xC3\xA9\r\n日");
    Terminal& t = *h.terminal;
    EXPECT_EQ(bytesText(t.getBufferAsData(BufferKind::active, TextEncoding::utf8)),
              "A\n\xC3\xA9\n\xE6\x97\xA5\n");
    // A line that ASCII cannot hold is left out with its line feed.
    EXPECT_EQ(bytesText(t.getBufferAsData(BufferKind::active, TextEncoding::ascii)), "A\n");
    // Latin-1 can hold the second line as the single byte E9 but not the third, which disappears
    // together with its line feed.
    EXPECT_EQ(bytesText(t.getBufferAsData(BufferKind::active, TextEncoding::isoLatin1)),
              "A\n\xE9\n");
    // Characters take two bytes in the chosen order, but the line feed stays a single 0x0A byte in
    // both UTF-16 forms. U+65E5 is thus E5 65 0A here and 65 E5 0A in big endian.
    EXPECT_EQ(t.getBufferAsData(BufferKind::active, TextEncoding::utf16LittleEndian),
              (Bytes{'A', 0, 0x0A, 0xE9, 0, 0x0A, 0xE5, 0x65, 0x0A}));
    EXPECT_EQ(t.getBufferAsData(BufferKind::active, TextEncoding::utf16BigEndian),
              (Bytes{0, 'A', 0x0A, 0, 0xE9, 0x0A, 0x65, 0xE5, 0x0A}));
}

TEST(BufferAsData, CellsAsCharacters) {
    Harness h(10, 2);
    // An empty cell inside the content is U+0000; a grapheme cluster keeps all its scalars.
    h.feed("a" CSI "2Cb\r\n\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD!");
    // The cursor skips two cells, giving five bytes with the line feed. The expected string states
    // that length because a plain literal would stop at its first zero.
    EXPECT_EQ(bytesText(h.terminal->getBufferAsData(BufferKind::normal, TextEncoding::utf8)),
              std::string("a\0\0b\n", 5) + "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD!\n");
}

TEST(BufferAsData, ChoosesTheBuffer) {
    Harness h(10, 2);
    h.feed("normal" CSI "?1049h"
           "alt");
    Terminal& t = *h.terminal;
    // The second, blank row still contributes its line feed, whereas textBetween leaves trailing
    // blank rows out.
    EXPECT_EQ(bytesText(t.getBufferAsData(BufferKind::normal, TextEncoding::utf8)), "normal\n\n");
    // The alternate screen starts at the cursor of the normal one: the cells before are empty.
    EXPECT_EQ(bytesText(t.getBufferAsData(BufferKind::alt, TextEncoding::utf8)),
              std::string(6, '\0') + "alt\n\n");
    // With the alternate screen showing, the active buffer must be that one and not the normal
    // one.
    EXPECT_EQ(t.getBufferAsData(BufferKind::active, TextEncoding::utf8),
              t.getBufferAsData(BufferKind::alt, TextEncoding::utf8));
}

} // namespace
} // namespace brisel::testing
