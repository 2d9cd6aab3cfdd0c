/*
 * Runs a terminal for the bidi tests and turns its row layouts into values that are easy to
 * compare. Bytes go in through feed(), and each query takes a new reader from the terminal, so it
 * sees what was fed before it. The free functions at the end only format their arguments.
 */
#include "bidi_screen.h"

#include <terminal/model/char_data.h>

namespace brisel::testing {

BidiScreen::BidiScreen(BidiScreenOptions options) {
    TerminalOptions o = TerminalOptions::defaultOptions();
    o.cols = options.cols;
    o.rows = options.rows;
    o.initialBidiState = options.state;
    o.maximumBidiParagraphRows = options.maximumParagraphRows;
    o.scrollback = options.scrollback;
    // delegate_ is declared before terminal_, so it exists by now and is destroyed after the
    // terminal.
    terminal_ = std::make_unique<Terminal>(delegate_, std::move(o));
}

BidiScreen& BidiScreen::feed(std::string_view bytes) {
    terminal_->feed(bytes);
    return *this;
}

std::int64_t BidiScreen::bufferRow(int row) const {
    return screen().screenRow(row).bufferRow.value();
}

std::optional<BidiRowLayout> BidiScreen::layout(std::int64_t bufferRow, FontSetSerial font) const {
    const ScreenReader reader = screen();
    const BufferLine& line = reader.line(BufferRow(bufferRow)).line;
    // Explicit mode lays out only right-to-left rows; a left-to-right row yields no layout. Other
    // rows go through the paragraph layout.
    if (line.bidiState().supportMode == BidiSupportMode::explicit_) {
        if (line.bidiState().fallbackDirection != BidiDirection::rightToLeft) {
            return std::nullopt;
        }
        return TerminalBidi::explicitRowLayout(bufferRow, reader, cols());
    }
    const auto result = TerminalBidi::paragraphLayout(bufferRow, reader, cols(), font);
    if (result == nullptr) {
        return std::nullopt;
    }
    // The result covers the whole paragraph, keyed by buffer row, so the requested row is picked
    // out and may be absent.
    const auto it = result->rows.find(bufferRow);
    if (it == result->rows.end()) {
        return std::nullopt;
    }
    return it->second;
}

std::shared_ptr<const ParagraphResult> BidiScreen::paragraph(std::int64_t bufferRow,
                                                             FontSetSerial font) const {
    return TerminalBidi::paragraphLayout(bufferRow, screen(), cols(), font);
}

std::string BidiScreen::visualText(std::int64_t bufferRow, const BidiRowLayout& layout) const {
    const ScreenReader reader = screen();
    const BufferLine& line = reader.line(BufferRow(bufferRow)).line;
    std::u32string text;
    // The cells are in visual order, so appending them gives the text from left to right;
    // logicalCol leads back to the stored cell.
    for (const BidiCell& cell : layout.visualCells) {
        if (cell.display) {
            text += *cell.display;
            continue;
        }
        const std::int32_t code = line.cell(static_cast<int>(cell.logicalCol)).code;
        text += code == 0 ? U" " : reader.characterForCode(code);
    }
    return utf8(text);
}

std::string utf8(std::u32string_view text) {
    std::string out;
    for (const char32_t c : text) {
        appendUtf8(out, c);
    }
    return out;
}

std::string joined(const std::vector<int>& values) {
    std::string out;
    for (const int v : values) {
        // Puts a space before each value but the first, so an empty list gives an empty string.
        if (!out.empty()) {
            out += ' ';
        }
        out += std::to_string(v);
    }
    return out;
}

std::string logicalColumns(const BidiRowLayout& layout) {
    std::vector<int> columns;
    columns.reserve(layout.visualCells.size());
    for (const BidiCell& cell : layout.visualCells) {
        columns.push_back(static_cast<int>(cell.logicalCol));
    }
    return joined(columns);
}

} // namespace brisel::testing
