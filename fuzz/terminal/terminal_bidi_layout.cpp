// Feeds arbitrary bytes (program output: any text, any presentation controls) to a small
// terminal and lays out every row of the active screen the way the drawing side does; every
// layout must cover each column exactly once with column maps that agree with its cells.
#include <cstdlib>

#include <terminal/bidi/terminal_bidi.h>
#include <terminal/emulator/terminal.h>

#include "silent_delegate.h"

namespace {

// Aborts directly instead of using assert, so a failed check still stops the run in builds that
// define NDEBUG.
void require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

// Walks the cells from left to right, with v as the visual column where the current one starts. If
// a width-2 cell for logical column 4 comes first, it takes visual columns 0 and 1: both must map
// back to 4, while logical columns 4 and 5 must map to 0 and 1.
void checkLayout(const brisel::BidiRowLayout& layout, int cols) {
    require(layout.logicalToVisualCol.size() == static_cast<std::size_t>(cols));
    require(layout.visualToLogicalCol.size() == static_cast<std::size_t>(cols));
    std::vector<int> covered(static_cast<std::size_t>(cols), 0);
    std::int64_t v = 0;
    for (const brisel::BidiCell& cell : layout.visualCells) {
        require(cell.width >= 1 && cell.logicalCol >= 0 && cell.logicalCol + cell.width <= cols);
        for (std::int64_t j = 0; j < cell.width; ++j) {
            // Tested before the maps are read, because widths adding up to more than cols would
            // make v + j index past their end.
            require(v + j < cols);
            require(layout.visualToLogicalCol[v + j] == cell.logicalCol);
            require(layout.logicalToVisualCol[cell.logicalCol + j] == v + j);
            ++covered[cell.logicalCol + j];
        }
        v += cell.width;
    }
    require(v == cols);
    for (const int count : covered) {
        require(count == 1);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzing::SilentTerminal silent(
        {.cols = 12, .rows = 6, .scrollback = 20, .maximumBidiParagraphRows = 8});
    brisel::Terminal& terminal = silent.terminal();
    terminal.feed(brisel::ByteSpan(data, size));
    const brisel::ScreenReader screen = terminal.screen();
    const int cols = screen.cols();
    for (std::int64_t row = 0; row < screen.lineCount(); ++row) {
        const brisel::BufferLine& line = screen.line(brisel::BufferRow(row)).line;
        // Explicit-mode rows are laid out one at a time and must yield a layout; other rows go
        // through their paragraph.
        if (line.bidiState().supportMode == brisel::BidiSupportMode::explicit_) {
            const auto layout = brisel::TerminalBidi::explicitRowLayout(row, screen, cols);
            require(layout.has_value());
            checkLayout(*layout, cols);
            continue;
        }
        const auto paragraph =
            brisel::TerminalBidi::paragraphLayout(row, screen, cols, brisel::FontSetSerial{1});
        if (paragraph == nullptr) {
            // A null paragraph is accepted only with revision 0; the 8 repeats the
            // maximumBidiParagraphRows given to the terminal above.
            require(brisel::TerminalBidi::paragraphRevision(row, screen, 8) == 0);
            continue;
        }
        if (const auto it = paragraph->rows.find(row); it != paragraph->rows.end()) {
            checkLayout(it->second, cols);
        }
    }
    return 0;
}
