/*
 * Turns the terminal's screen and scrollback into plain strings for tests to compare, and checks
 * that a screen is well formed. The text helpers all end in lineText, so they treat empty cells,
 * wide characters and trailing blanks alike. screenInvariantViolation reads the buffer directly
 * instead and returns the first problem it meets as text, or an empty string if it finds none.
 */
#include "emulator_harness.h"

#include <terminal/model/char_data.h>

namespace brisel::testing {

// A value that fails isValidScalar is left out with nothing in its place, so the result can hold
// fewer characters than the input.
std::string utf8(const std::u32string& text) {
    std::string out;
    for (const char32_t c : text) {
        if (isValidScalar(c)) {
            appendUtf8(out, c);
        }
    }
    return out;
}

std::string Harness::line(int row) const {
    return lineText(terminal->screen().screenRow(row).line);
}

std::vector<std::string> Harness::history() const {
    std::vector<std::string> rows;
    const ScreenReader reader = terminal->screen();
    rows.reserve(static_cast<std::size_t>(terminal->buffer().yBase()));
    for (BufferRow r(0); r < reader.screenTopRow(); ++r) {
        rows.push_back(lineText(reader.line(r).line));
    }
    return rows;
}

std::string Harness::lineText(const BufferLine& l) const {
    std::string out;
    for (int c = 0; c < l.dataSize(); ++c) {
        const CharData& cell = l.cell(c);
        if (cell.width == 0) {
            continue;
        }
        out += cell.code == 0 ? std::string(" ") : utf8(terminal->characterForCode(cell.code));
    }
    // Written spaces go as well as empty cells, so this text cannot tell "a " from "a".
    while (!out.empty() && out.back() == ' ') {
        out.pop_back();
    }
    return out;
}

std::vector<std::string> Harness::screen() const {
    std::vector<std::string> rows;
    rows.reserve(static_cast<std::size_t>(terminal->rows()));
    for (int r = 0; r < terminal->rows(); ++r) {
        rows.push_back(line(r));
    }
    return rows;
}

std::string Harness::screenText() const {
    std::string out;
    for (int r = 0; r < terminal->rows(); ++r) {
        if (r > 0) {
            out += '|';
        }
        out += line(r);
    }
    // Empty rows at the bottom leave bare separators: "a" on a three-row screen is "a||" here and
    // "a" after the loop. An empty row between two filled ones keeps its separator.
    while (!out.empty() && out.back() == '|') {
        out.pop_back();
    }
    return out;
}

const CharData& Harness::cell(int col, int row) const {
    return terminal->screen().screenRow(row).line.cell(col);
}

std::string screenInvariantViolation(const Terminal& t) {
    const Buffer& b = t.buffer();
    // x may equal the column count: after a character in the last column the cursor rests there
    // until the wrap happens. y has no such extra position.
    if (b.x() < 0 || b.x() > t.cols() || b.y() < 0 || b.y() >= t.rows()) {
        return "cursor outside the screen: " + std::to_string(b.x()) + "," + std::to_string(b.y());
    }
    if (b.cols() != t.cols() || b.rows() != t.rows()) {
        return "buffer size differs from the terminal's";
    }
    auto& mb = const_cast<Buffer&>(b);
    for (int r = 0; r < t.rows(); ++r) {
        const BufferLine& line = mb.lineAt(b.yBase() + r);
        if (line.dataSize() != t.cols()) {
            return "row " + std::to_string(r) + " has " + std::to_string(line.dataSize()) +
                   " cells";
        }
        for (int c = 0; c < line.dataSize(); ++c) {
            const int w = line.cell(c).width; // NOLINT(bugprone-signed-char-misuse): a number
            // A wide character in column 79 of an 80-cell line gives 79 + 2 = 81 and is reported
            // here, which also keeps the read of cell c + 1 below inside the line.
            if (w < 0 || w > 2 || c + w > line.dataSize()) {
                return "cell " + std::to_string(c) + " of row " + std::to_string(r) +
                       " is wider than its line";
            }
            if (w == 2 && line.cell(c + 1).width != 0) {
                return "cell " + std::to_string(c) + " of row " + std::to_string(r) +
                       " is a wide character without its right half";
            }
            // Column 0 is tested first, so cell c - 1 is read only where it exists.
            if (w == 0 && (c == 0 || line.cell(c - 1).width != 2)) {
                return "cell " + std::to_string(c) + " of row " + std::to_string(r) +
                       " is a right half without its character";
            }
        }
    }
    // scrollBottom is the last row of the region itself, so on 24 rows it can be at most 23.
    if (b.scrollTop() < 0 || b.scrollBottom() >= t.rows() || b.scrollTop() > b.scrollBottom()) {
        return "scroll region outside the screen";
    }
    return {};
}

} // namespace brisel::testing
