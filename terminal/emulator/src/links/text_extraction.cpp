// Text between two positions as lines of fragments (selection and search), the same as one
// string, and a whole buffer as encoded bytes.
#include <algorithm>

#include <terminal/emulator/terminal.h>

#include "link_rows.h"

namespace brisel {
namespace {

// The length counts characters as cells hold them, not bytes: a wide character followed by a
// letter fills three cells and has length 2.
struct RowText {
    std::string text;
    std::int64_t length = 0;
};

bool isContinuation(const BufferLine& line, int col) {
    return col > 0 && line.cell(col).code == 0 && line.cell(col - 1).width == 2;
}

// The characters of columns start ..< end (end -1: the whole row), cut at the content end
// so that empty cells at the end are dropped; NUL shows as a blank.
RowText translateLine(const Terminal& terminal, const BufferLine& line, std::int64_t start,
                      std::int64_t end) {
    RowText out;
    // A column end beyond the content is cut as well, so a selection dragged past the text adds no
    // blanks.
    const std::int64_t limit =
        std::min<std::int64_t>(end < 0 ? line.dataSize() : end, line.contentEnd());
    for (std::int64_t col = std::max<std::int64_t>(0, start); col < limit; ++col) {
        const int c = static_cast<int>(col);
        if (isContinuation(line, c)) {
            continue;
        }
        const std::int32_t code = line.cell(c).code;
        if (code == 0) {
            out.text.push_back(' ');
        } else {
            // One cell can hold several scalars. They all go into the text, but the length grows
            // by one for the cell.
            for (const char32_t scalar : terminal.characterForCode(code)) {
                appendUtf8(out.text, scalar == 0 ? U' ' : scalar);
            }
        }
        ++out.length;
    }
    return out;
}

// The break belongs to the row it ends, and column -1 marks it as having no cell.
LineFragment lineBreak(std::int64_t row) {
    return LineFragment{std::string("\n"), row, -1, 1};
}

// Builds the result row by row; fragments of blank rows wait until a row with text shows
// that they are not trailing.
class TextCollector {
public:
    // There is always a line to append to, so a range that yields nothing still returns one empty
    // line. After take() the collector must not be appended to.
    TextCollector() { lines.emplace_back(); }

    void append(LineFragment fragment) { lines.back().append(std::move(fragment)); }
    void hold(LineFragment fragment) { held.push_back(std::move(fragment)); }
    void startLine() { lines.emplace_back(); }
    // A blank row is held as the break of the row above and then its own text, so a change of row
    // number marks where a new line starts. With text on row 0 and rows 1 and 2 blank, the break
    // of row 0 joins the current line, the text of row 1 opens a line and takes the break of row
    // 1, and the text of row 2 opens the next.
    void moveHeld() {
        std::optional<std::int64_t> previousRow;
        for (LineFragment& fragment : held) {
            if (previousRow && fragment.line != *previousRow) {
                startLine();
            }
            previousRow = fragment.line;
            append(std::move(fragment));
        }
        held.clear();
    }
    std::vector<Line> take() { return std::move(lines); }

private:
    std::vector<Line> lines;
    std::vector<LineFragment> held;
};

// ASCII and Latin-1 keep just the low byte of a scalar, so the text must have passed canEncode
// with the same encoding first.
void appendEncoded(Bytes& out, const std::u32string& text, TextEncoding encoding) {
    for (const char32_t c : text) {
        switch (encoding) {
        case TextEncoding::utf8: {
            std::string bytes;
            appendUtf8(bytes, c);
            out.insert(out.end(), bytes.begin(), bytes.end());
            break;
        }
        case TextEncoding::utf16LittleEndian:
        case TextEncoding::utf16BigEndian: {
            std::u16string units;
            // A scalar above U+FFFF gives two units. The byte order applies within each unit; the
            // high surrogate comes first either way.
            links::appendUtf16(units, std::u32string(1, c));
            for (const char16_t u : units) {
                const auto high = static_cast<std::uint8_t>(u >> 8);
                const auto low = static_cast<std::uint8_t>(u & 0xFF);
                if (encoding == TextEncoding::utf16LittleEndian) {
                    out.insert(out.end(), {low, high});
                } else {
                    out.insert(out.end(), {high, low});
                }
            }
            break;
        }
        case TextEncoding::ascii:
        case TextEncoding::isoLatin1:
            out.push_back(static_cast<std::uint8_t>(c));
            break;
        }
    }
}

// The limits are exclusive: U+00E9 fits Latin-1 but not ASCII.
bool canEncode(const std::u32string& text, TextEncoding encoding) {
    const char32_t limit = encoding == TextEncoding::ascii       ? 0x80
                           : encoding == TextEncoding::isoLatin1 ? 0x100
                                                                 : 0x110000;
    return std::all_of(text.begin(), text.end(), [limit](char32_t c) { return c < limit; });
}

} // namespace

// Each returned line is a logical one: a wrapped row adds its fragment to the line before it, and
// any other row starts a new line. The end column is exclusive and applies to the last row only,
// the start column to the first.
std::vector<Line> Terminal::textBetween(std::int64_t startCol, std::int64_t startRow,
                                        std::int64_t endCol, std::int64_t endRow) {
    TextCollector out;
    const std::int64_t count = buffer_->lines().count();
    // Callers clamp the rows; a range outside the buffer gives no text rather than a bad read.
    if (count == 0 || startRow < 0 || endRow >= count || startRow > endRow) {
        return out.take();
    }
    BufferLine& first = buffer_->lineAt(startRow);
    if (first.hasContent()) {
        // When the range goes on below, the first row is taken to its content end; otherwise both
        // columns limit the same row.
        const RowText t = translateLine(*this, first, startCol, startRow < endRow ? -1 : endCol);
        out.append({t.text, startRow, startCol, t.length});
    }
    const auto textRow = [&](std::int64_t row, std::int64_t end) {
        BufferLine& line = buffer_->lineAt(row);
        const RowText t = translateLine(*this, line, 0, end);
        // Held blank rows lie above this one, so they must go in before its break and text. The
        // break then ends the line they left open.
        out.moveHeld();
        if (!line.isWrapped()) {
            out.append(lineBreak(row - 1));
            out.startLine();
        }
        out.append({t.text, row, 0, t.length});
    };
    for (std::int64_t row = startRow + 1; row < endRow; ++row) {
        BufferLine& line = buffer_->lineAt(row);
        if (line.hasContent()) {
            textRow(row, -1);
            continue;
        }
        // The row above gets its break only if this one did not wrap from it. It is held too, or a
        // range ending in blank rows would keep a trailing newline.
        if (!line.isWrapped()) {
            out.hold(lineBreak(row - 1));
        }
        const RowText t = translateLine(*this, line, 0, -1);
        out.hold({t.text, row, 0, t.length});
    }
    // Blank rows at the end are not part of the text: what is still held is dropped.
    if (endRow > startRow && buffer_->lineAt(endRow).hasContent()) {
        textRow(endRow, endCol);
    }
    return out.take();
}

// The positions may come in either order, and the end is exclusive, so equal ones give nothing. An
// end row below the buffer is moved to the last row, but a start row outside it gives no text.
std::string Terminal::getText(Position start, Position end) {
    if (Position::compare(start, end) == Position::compareResult::after) {
        std::swap(start, end);
    }
    if (start == end) {
        return {};
    }
    const std::int64_t count = buffer_->lines().count();
    if (start.row < 0 || start.row >= count) {
        return {};
    }
    std::string text;
    for (const Line& line :
         textBetween(start.col, start.row, end.col, std::min(end.row, count - 1))) {
        // Line breaks are fragments of their own, so joining the fragments restores the newlines
        // without adding separators.
        for (const LineFragment& fragment : line.fragments) {
            text += fragment.text.value_or("");
        }
    }
    return text;
}

// Rows are written one by one, without joining wrapped ones. A kind other than normal or alt means
// the active buffer.
Bytes Terminal::getBufferAsData(BufferKind kind, TextEncoding encoding) {
    Buffer& source = kind == BufferKind::normal ? *normalBuffer_
                     : kind == BufferKind::alt  ? *altBuffer_
                                                : *buffer_;
    Bytes out;
    for (std::int64_t row = 0; row < source.lines().count(); ++row) {
        const BufferLine& line = source.lineAt(row);
        const int end = std::min(line.contentEnd(), line.dataSize());
        std::u32string text;
        for (int col = 0; col < end; ++col) {
            const std::int32_t code = line.cell(col).code;
            // The right half of a wide character adds nothing: its character was taken.
            if (isContinuation(line, col)) {
                continue;
            }
            // Codes up to the limit are the scalar itself; higher ones stand for characters that
            // have to be looked up.
            if (code > maximumScalarCellCode) {
                text += characterForCode(code);
            } else {
                text.push_back(isValidScalar(code) ? static_cast<char32_t>(code) : U' ');
            }
        }
        // One character that the encoding cannot hold leaves out the whole row, its newline
        // included.
        if (!canEncode(text, encoding)) {
            continue;
        }
        appendEncoded(out, text, encoding);
        out.push_back(0x0A);
    }
    return out;
}

} // namespace brisel
