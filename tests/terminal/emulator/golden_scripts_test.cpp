// Golden scripts: bytes in, then the screen text, the cursor and the replies. Each script also
// runs split into two blocks at every position, which must give the same result.
#include <gtest/gtest.h>

#include "emulator_harness.h"

namespace brisel::testing {
namespace {

struct Golden {
    const char* name;
    int cols;
    int rows;
    std::string input;
    std::string screen; // rows joined by '|', each trimmed, trailing empty rows dropped
    int x;
    int y;
    std::string replies = {};
};

std::ostream& operator<<(std::ostream& out, const Golden& g) {
    return out << g.name;
}

const std::vector<Golden>& scripts() {
    static const std::vector<Golden> all = {
        // Printing and wrapping.
        {"plain text", 10, 3, "hello", "hello", 5, 0},
        {"wrap at the right edge", 5, 3, "abcdefg", "abcde|fg", 2, 1},
        {"wrap pending stays in the last column", 5, 3, "abcde", "abcde", 5, 0},
        {"no wrap overwrites the last column", 5, 2,
         CSI "?7l"
             "abcdefg",
         "abcdg", 5, 0},
        {"scroll at the bottom", 4, 2, "ab\r\ncd\r\nef", "cd|ef", 2, 1},
        {"wide character wraps whole", 5, 2, "abcd\xe4\xb8\x9c", "abcd|东", 2, 1},
        {"combining mark joins", 5, 1, "e\xcc\x81x", "e\xcc\x81x", 2, 0},
        {"malformed utf-8 keeps what follows", 6, 1, "\xc3\x28x", "\xef\xbf\xbd(x", 3, 0},
        {"stray continuation byte", 6, 1,
         "a\x85"
         "b",
         "a\xef\xbf\xbd"
         "b",
         3, 0},
        {"truncated sequence before ascii", 6, 1, "\xe2\x82z", "\xef\xbf\xbdz", 2, 0},
        {"dec special graphics", 6, 1,
         ESC "(0"
             "qx" ESC "(B"
             "q",
         "─│q", 3, 0},
        {"shift out to G1", 6, 1,
         ESC ")0"
             "\x0e"
             "q\x0f"
             "q",
         "─q", 2, 0},
        {"c1 bytes in ground are text", 6, 1,
         "\x9b"
         "1m",
         "\xef\xbf\xbd"
         "1m",
         3, 0},
        {"a decoded c1 control is not printed", 6, 1,
         "\xc2\x9b"
         "1m",
         "1m", 2, 0},
        // Cursor movement.
        {"cup homes with no parameters", 10, 5,
         "abc" CSI "H"
         "X",
         "Xbc", 1, 0},
        {"cup row and column", 10, 5,
         CSI "3;4H"
             "X",
         "||   X", 4, 2},
        {"cuf from wrap pending", 5, 2, "abcde" CSI "C", "abcde", 4, 0},
        {"cub from wrap pending", 5, 2, "abcde" CSI "D", "abcde", 4, 0},
        {"cud clears a pending wrap", 5, 3, "abcde" CSI "B", "abcde", 4, 1},
        {"cuu stops at the region top", 10, 10, CSI "3;8r" CSI "6;1H" CSI "9A", "", 0, 2},
        {"cnl ignores a margin left over", 10, 4,
         CSI "?69h" CSI "3;8s" CSI "?69l" CSI "5G" CSI "E"
             "X",
         "|X", 1, 1},
        {"cpl goes to column 0", 10, 4,
         CSI "3;5H" CSI "F"
             "X",
         "|X", 1, 1},
        {"cha and hpa", 10, 2, CSI "5GA" CSI "2`B", " B  A", 2, 0},
        {"vpa keeps the column", 10, 5,
         "ab" CSI "4d"
         "X",
         "ab|||  X", 3, 3},
        {"hvp ignores the region in origin mode", 10, 6,
         CSI "2;4r" CSI "?6h" CSI "99;1f"
             "X",
         "|||||X", 1, 5},
        {"cup stays inside the region in origin mode", 10, 6,
         CSI "2;4r" CSI "?6h" CSI "99;1H"
             "X",
         "|||X", 1, 3},
        {"tab stops", 20, 1, "a\tb\tc", "a       b       c", 17, 0},
        {"cbt goes back a stop", 20, 1,
         "\t\t" CSI "Z"
         "x",
         "        x", 9, 0},
        {"tbc clears every stop", 20, 1,
         CSI "3g"
             "\tx",
         "                   x", 20, 0},
        {"backspace", 10, 1, "abc\b\bX", "aXc", 2, 0},
        {"backspace at wrap pending", 5, 1, "abcde\bX", "abcXe", 4, 0},
        {"reverse wraparound", 5, 3,
         CSI "?45h"
             "abcdefg" CSI "2;1H\bX",
         "abcdX|fg", 5, 0},
        {"save and restore the cursor", 10, 3,
         CSI "2;3H" ESC "7" CSI "H" ESC "8"
             "X",
         "|  X", 3, 1},
        {"save and restore the attribute", 10, 1,
         CSI "31m" ESC "7" CSI "0m" ESC "8"
             "X",
         "X", 1, 0},
        {"backspace at wrap pending with reverse wraparound", 5, 2,
         CSI "?45h"
             "abcde\bX",
         "abcdX", 5, 0},
        {"line feed at wrap pending", 5, 2, "abcde\nX", "abcde|    X", 5, 1},
        {"g1 designated with a 96-set intermediate", 6, 1,
         ESC "-A"
             "\x0e"
             "#",
         "£", 1, 0},
        {"not a designation", 6, 1,
         ESC ",A"
             "x",
         "x", 1, 0},
        {"cht stops at the last column", 12, 1,
         CSI "3I"
             "x",
         "           x", 12, 0},
        {"hts sets a stop", 12, 1,
         CSI "3g" CSI "5G" ESC "H"
             "\r\tx",
         "    x", 5, 0},
        {"vpr clears a pending wrap", 5, 3, "abcde" CSI "e", "abcde", 4, 1},
        {"hpr stops at the last column", 5, 1,
         CSI "9a"
             "x",
         "    x", 5, 0},
        {"decstbm beyond the screen counts as the last row", 4, 4,
         CSI "2;100r" CSI "4;1H\n"
             "x",
         "|||x", 1, 3},
        {"decslrm cuts the left margin to the right one", 6, 2,
         CSI "?69h" CSI "10;5s" CSI "1;1H"
             "abc",
         "abc", 3, 0},
        // Erasing and editing.
        {"erase below", 5, 3,
         "abcde"
         "fghij"
         "klmno" CSI "2;3H" CSI "J",
         "abcde|fg", 2, 1},
        {"erase above", 5, 3,
         "abcde"
         "fghij"
         "klmno" CSI "2;3H" CSI "1J",
         "|   ij|klmno", 2, 1},
        {"erase display", 5, 3,
         "abcde"
         "fghij" CSI "2J",
         "", 5, 1},
        {"erase line parts", 6, 3,
         "abcdef" CSI "1;3H" CSI "K"
         "\r\n"
         "abcdef" CSI "3D" CSI "1K",
         "ab|    ef", 3, 1},
        {"ech stays on its row", 5, 2,
         "abcde"
         "fghij" CSI "1;4H" CSI "5X",
         "abc|fghij", 3, 0},
        {"ich shifts right", 6, 1, "abcdef" CSI "1;2H" CSI "2@", "a  bcd", 1, 0},
        {"ich at the wrap-pending column inserts in the last column", 5, 1, "abcde" CSI "@", "abcd",
         5, 0},
        {"ich pushes a wide character off the line", 5, 1, "abc\xe4\xb8\x9c" CSI "G" CSI "@",
         " abc", 0, 0},
        {"back index pushes a wide character off the line", 5, 2, "abc\xe4\xb8\x9c\r" ESC "6",
         " abc", 0, 0},
        {"ich cuts a wide character at the right margin", 6, 1,
         "ab\xe4\xb8\x9c"
         "cd" CSI "?69h" CSI "1;4s" CSI "1;1H" CSI "@",
         " ab cd", 0, 0},
        {"dch shifts left", 6, 1, "abcdef" CSI "1;2H" CSI "2P", "adef", 1, 0},
        {"dch at wrap pending does nothing", 5, 1, "abcde" CSI "P", "abcde", 5, 0},
        {"rep repeats the cell", 10, 1, "ab" CSI "3b", "abbbb", 5, 0},
        {"rep at column 0 prints blanks", 10, 1,
         CSI "3b"
             "x",
         "   x", 4, 0},
        {"insert mode", 6, 1,
         "abc" CSI "1;1H" CSI "4h"
         "XY",
         "XYabc", 2, 0},
        {"decaln", 3, 2, ESC "#8", "EEE|EEE", 0, 0},
        // Scrolling and regions.
        {"region scroll keeps rows outside", 4, 5, "1\r\n2\r\n3\r\n4\r\n5" CSI "2;4r" CSI "4;1H\n",
         "1|3|4||5", 0, 3},
        {"lf below the region does not scroll", 4, 4,
         CSI "1;2r" CSI "4;1H"
             "x\n",
         "|||x", 1, 3},
        {"index below the region scrolls it", 4, 4, "a\r\nb" CSI "1;2r" CSI "4;1H" ESC "D", "b", 0,
         3},
        {"reverse index at the top", 4, 3, "a\r\nb\r\nc" CSI "H" ESC "M", "|a|b", 0, 0},
        {"reverse index elsewhere moves up", 4, 3, "a\r\nb" ESC "M", "a|b", 1, 0},
        {"il inserts blank lines", 4, 4, "a\r\nb\r\nc\r\nd" CSI "2;1H" CSI "L", "a||b|c", 0, 1},
        {"il outside the region does nothing", 4, 4,
         "a\r\nb\r\nc\r\nd" CSI "3;4r" CSI "1;1H" CSI "L", "a|b|c|d", 0, 0},
        {"dl deletes lines", 4, 4, "a\r\nb\r\nc\r\nd" CSI "2;1H" CSI "2M", "a|d", 0, 1},
        {"su inside a region", 4, 5, "1\r\n2\r\n3\r\n4\r\n5" CSI "2;4r" CSI "2S", "1|4|||5", 0, 0},
        {"sd inside a region", 4, 5, "1\r\n2\r\n3\r\n4\r\n5" CSI "2;4r" CSI "T", "1||2|3|5", 0, 0},
        {"decstbm one row leaves the region and homes", 4, 3,
         "ab" CSI "2;2r"
         "x",
         "xb", 1, 0},
        {"margins scroll only their columns", 6, 3,
         "abcdef\r\nghijkl\r\nmnopqr" CSI "?69h" CSI "2;4s" CSI "3;2H\n", "ahijef|gnopkl|m   qr", 1,
         2},
        {"decdc needs its intermediate", 6, 2, "abcdef" CSI "1;2H" CSI "3~", "abcdef", 1, 0},
        {"decdc deletes columns", 6, 2, "abcdef\r\nghijkl" CSI "1;2H" CSI "2'~", "adef|gjkl", 1, 0},
        {"decic inserts columns", 6, 2, "abcdef\r\nghijkl" CSI "1;2H" CSI "'}", "a bcde|g hijk", 1,
         0},
        {"back index at the left margin", 4, 2, "abcd\r\nefgh" CSI "1;1H" ESC "6", " abc| efg", 0,
         0},
        {"forward index at the right margin", 4, 2, "abcd\r\nefgh" CSI "1;4H" ESC "9", "bcd|fgh", 3,
         0},
        // Left and right margins.
        {"cr goes to the left margin", 10, 1, CSI "?69h" CSI "3;8s" CSI "1;5H\rx", "  x", 3, 0},
        {"cr left of the margin goes to column 0", 10, 1, CSI "?69h" CSI "3;8s" CSI "1;2H\rx", "x",
         1, 0},
        {"bs left of the margin", 10, 1, CSI "?69h" CSI "3;8s" CSI "1;2H\bx", "x", 1, 0},
        {"reverse index inside margins", 6, 3,
         "abcdef\r\nghijkl\r\nmnopqr" CSI "?69h" CSI "2;4s" CSI "1;2H" ESC "M",
         "a   ef|gbcdkl|mhijqr", 1, 0},
        {"il inside margins", 6, 3,
         "abcdef\r\nghijkl\r\nmnopqr" CSI "?69h" CSI "2;4s" CSI "2;2H" CSI "L",
         "abcdef|g   kl|mhijqr", 1, 1},
        {"dl inside margins", 6, 3,
         "abcdef\r\nghijkl\r\nmnopqr" CSI "?69h" CSI "2;4s" CSI "1;2H" CSI "M",
         "ahijef|gnopkl|m   qr", 1, 0},
        {"su inside margins", 6, 3,
         "abcdef\r\nghijkl\r\nmnopqr" CSI "?69h" CSI "2;4s" CSI "1;2H" CSI "S",
         "ahijef|gnopkl|m   qr", 1, 0},
        {"dch is cut at the right margin", 6, 1, "abcdef" CSI "?69h" CSI "2;4s" CSI "1;3H" CSI "9P",
         "ab  ef", 2, 0},
        {"ich outside the margins does nothing", 6, 1,
         "abcdef" CSI "?69h" CSI "2;4s" CSI "1;1H" CSI "@", "abcdef", 0, 0},
        {"forward index inside margins", 6, 2,
         "abcdef\r\nghijkl" CSI "?69h" CSI "2;4s" CSI "1;4H" ESC "9", "acd ef|gij kl", 3, 0},
        {"wide character in a one-column region at the last column", 4, 1,
         CSI "?69h" CSI "4;4s" CSI "1;4H"
             "\xe4\xb8\x9c",
         "   \xe4\xb8\x9c", 4, 0},
        {"printing wraps at the right margin", 6, 2,
         CSI "?69h" CSI "2;4s" CSI "1;2H"
             "abcde",
         " abc| de", 3, 1},
        // Sequences whose intermediates name other functions change nothing.
        {"xtsmgraphics does not scroll", 4, 3, "a\r\nb\r\nc" CSI "?1;1;0S", "a|b|c", 1, 2},
        {"sl is not ich", 4, 1, "abcd" CSI "1;2H" CSI "2 @", "abcd", 1, 0},
        {"sr is not cuu", 4, 3,
         CSI "3;1H" CSI "2 A"
             "x",
         "||x", 1, 2},
        {"private cup is not a move", 6, 2,
         CSI "?2;3H"
             "x",
         "x", 1, 0},
        // Rectangles.
        {"decfra fills", 5, 3, CSI "65;1;2;2;3$x", " AA| AA", 0, 0},
        {"decfra refuses control characters", 3, 1, CSI "7;1;1;1;3$x", "", 0, 0},
        {"decera erases", 5, 2, "abcde\r\nfghij" CSI "1;2;2;3$z", "a  de|f  ij", 5, 1},
        {"decsera erases text", 5, 1, "abcde" CSI "1;2;1;4${", "a   e", 5, 0},
        {"deccra copies", 6, 3, "ab\r\ncd" CSI "1;1;2;2;1;2;4;1$v", "ab|cd ab|   cd", 2, 1},
        // A rectangle's edge never leaves half a wide character.
        {"deccra of a wide character to the last column", 4, 1,
         "\xe4\xb8\x9c" CSI "1;1;1;2;1;1;4;1$v", "\xe4\xb8\x9c", 2, 0},
        {"deccra of the right half of a wide character", 5, 1,
         "\xe4\xb8\x9c" CSI "1;2;1;2;1;1;4;1$v", "\xe4\xb8\x9c", 2, 0},
        {"deccra onto the right half of a wide character", 4, 1,
         "ab\xe4\xb8\x9c" CSI "1;1;1;1;1;1;4;1$v", "ab a", 4, 0},
        {"deccra onto the left half of a wide character", 4, 1,
         "ab\xe4\xb8\x9c" CSI "1;1;1;1;1;1;3;1$v", "aba", 4, 0},
        {"decera of the right half of a wide character", 4, 1, "a\xe4\xb8\x9cx" CSI "1;3;1;3$z",
         "a  x", 4, 0},
        {"decfra over the left half of a wide character", 4, 1, "a\xe4\xb8\x9cx" CSI "66;1;2;1;2$x",
         "aB x", 4, 0},
        {"decrqcra over a letter", 4, 1, "A" CSI "7;1;1;1;1;1*y", "A", 1, 0, DCS "7!~0041" ST},
        {"decrqcra over an empty cell", 4, 1, CSI "7;1;1;1;1;1*y", "", 0, 0, DCS "7!~0020" ST},
        // Replies.
        {"cursor position report", 10, 5, CSI "3;4H" CSI "6n", "", 3, 2, CSI "3;4R"},
        {"primary device attributes", 10, 5, CSI "c", "", 0, 0, CSI "?65;4;1;2;6;21;22;17;28c"},
        {"eight-bit replies", 10, 5, ESC " G" CSI "5n", "", 0, 0,
         "\x9b"
         "0n"},
        {"setting report of the conformance level", 10, 1, DCS "$q\"p" ST, "", 0, 0,
         DCS "1$r65;1\"p" ST},
        {"setting report of the region", 10, 5, CSI "2;4r" DCS "$qr" ST, "", 0, 0,
         DCS "1$r2;4r" ST},
        {"setting report of an unknown setting", 10, 1, DCS "$qx" ST, "", 0, 0, DCS "0$r" ST},
        {"setting report of the attribute", 10, 1, CSI "1;31m" DCS "$qm" ST, "", 0, 0,
         DCS "1$r0;1;31m" ST},
        // Strings never print.
        {"osc title is not text", 10, 1,
         OSC "0;title\x07"
             "x",
         "x", 1, 0},
        {"osc ended by st", 10, 1, OSC "2;t" ST "x", "x", 1, 0},
        {"osc with a utf-8 title", 10, 1, OSC "2;\xe4\xb8\x9c" ST "x", "x", 1, 0},
        {"dcs is swallowed", 10, 1,
         DCS "1$r"
             "abc" ST "x",
         "x", 1, 0},
        {"sos is swallowed", 10, 1,
         ESC "X"
             "text" ST "x",
         "x", 1, 0},
        {"apc is swallowed", 10, 1, ESC "_Gabc" ST "x", "x", 1, 0},
        {"can aborts a csi", 10, 1, CSI "1\x18m", "m", 1, 0},
        {"column mode needs mode 40", 10, 2,
         "abc" CSI "?3l"
         "x",
         "abcx", 4, 0},
        {"column mode clears the screen", 10, 2,
         "abc" CSI "?40h" CSI "?3l"
         "x",
         "x", 1, 0},
        {"column mode stays allowed", 10, 2,
         CSI "?40h" CSI "?3l"
             "abc" CSI "?3l"
             "x",
         "x", 1, 0},
        {"full reset", 10, 2,
         CSI "31m"
             "abc" ESC "c"
             "x",
         "x", 1, 0},
    };
    return all;
}

struct Result {
    std::string screen;
    std::pair<int, int> cursor;
    std::string replies;
    std::vector<std::string> titles;
};

Result run(const Golden& g, std::size_t split) {
    Harness h(g.cols, g.rows);
    const std::string_view input = g.input;
    h.feed(input.substr(0, split));
    h.feed(input.substr(split));
    return {h.screenText(), h.cursor(), h.delegate->replies, h.delegate->titles};
}

class GoldenScript : public ::testing::TestWithParam<Golden> {};

TEST_P(GoldenScript, ScreenCursorAndReplies) {
    const Golden& g = GetParam();
    const Result r = run(g, g.input.size());
    EXPECT_EQ(r.screen, g.screen);
    EXPECT_EQ(r.cursor, std::make_pair(g.x, g.y));
    EXPECT_EQ(r.replies, g.replies);
}

TEST_P(GoldenScript, SplitAtEveryPositionGivesTheSameResult) {
    const Golden& g = GetParam();
    const Result whole = run(g, g.input.size());
    for (std::size_t split = 0; split < g.input.size(); ++split) {
        const Result parts = run(g, split);
        EXPECT_EQ(parts.screen, whole.screen) << "split at " << split;
        EXPECT_EQ(parts.cursor, whole.cursor) << "split at " << split;
        EXPECT_EQ(parts.replies, whole.replies) << "split at " << split;
        EXPECT_EQ(parts.titles, whole.titles) << "split at " << split;
    }
}

TEST_P(GoldenScript, ByteByByteGivesTheSameResult) {
    const Golden& g = GetParam();
    const Result whole = run(g, g.input.size());
    Harness h(g.cols, g.rows);
    for (const char c : g.input) {
        h.feed(std::string_view(&c, 1));
    }
    EXPECT_EQ(h.screenText(), whole.screen);
    EXPECT_EQ(h.cursor(), whole.cursor);
    EXPECT_EQ(h.delegate->replies, whole.replies);
    EXPECT_EQ(screenInvariantViolation(*h.terminal), "");
}

std::string testName(const ::testing::TestParamInfo<Golden>& info) {
    std::string name;
    for (const char c : std::string(info.param.name)) {
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(Emulator, GoldenScript, ::testing::ValuesIn(scripts()), testName);

} // namespace
} // namespace brisel::testing
