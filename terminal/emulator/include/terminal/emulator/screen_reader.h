#pragma once

// What the view and both render engines read to draw a terminal, and nothing else: the
// visible rows, the cursor, the selections, what changed and the screen's generation. Images
// come with the lines (`BufferLine::images`) and through `TerminalImageHooks`.
//
// A reader is a small value bound to one terminal; make one per drawing pass with
// `Terminal::screen()`. Thread: the terminal's; it must not outlive its terminal.
//
// Rows of the line list (scrollback included) are `BufferRow`s, rows of the live screen
// `ScreenRow`s (rows.h). A view row, 0 ... rows - 1 counted from the view's top, is a plain
// index: `row(int)` and `screenRow(int)` are for loops over the view.

#include <cstdint>
#include <optional>
#include <vector>

#include <terminal/emulator/terminal_options.h>
#include <terminal/model/buffer_line.h>
#include <terminal/model/circular_buffer_line_list.h>
#include <terminal/model/color.h>
#include <terminal/model/position.h>
#include <terminal/model/rows.h>

namespace brisel {

class Terminal;

/// One row of the view as drawn now. The two serials tell a cached drawing whether it is
/// still good: `generation` moves on every change of the line, `recycleGeneration` when the
/// ring reuses the line object for another row's text.
struct VisibleRow {
    const BufferLine& line;
    /// The row in the buffer's line list (scrollback included).
    BufferRow bufferRow;
    std::uint64_t generation;
    std::uint64_t recycleGeneration;
};

struct CursorState {
    int col = 0;      // 0 ... cols - 1; a pending wrap shows on the last column
    ScreenRow row{0}; // row of the live screen
    /// The emulator's own column, 0 ... cols: cols while a wrap is pending.
    int writeCol = 0;
    /// The cursor's row in the line list (the live screen's top row plus `row`).
    BufferRow bufferRow{0};
    bool hidden = false;
    /// Whether the cursor's row is among the visible rows (the view may be scrolled back).
    bool inView = true;
    CursorStyle style = CursorStyle::blinkBlock;
    /// Set by the program (OSC 12); none draws the view's own caret colour.
    std::optional<Color> color;
};

/// An active selection, start before end in document order (buffer rows, end column taken).
struct SelectionRange {
    Position start;
    Position end;
    friend bool operator==(const SelectionRange&, const SelectionRange&) = default;
};

/// Screen rows [first, last] that changed since the view last cleared them.
struct DirtyRows {
    ScreenRow first;
    ScreenRow last;
    friend bool operator==(const DirtyRows&, const DirtyRows&) = default;
};

class ScreenReader {
public:
    explicit ScreenReader(const Terminal& terminal) : terminal_(terminal) {}

    int cols() const;
    int rows() const;
    bool alternateScreen() const;
    /// The buffer row shown on the view's top row.
    BufferRow topRow() const;
    /// The buffer row of the live screen's top row, where the program writes; `topRow` is
    /// above it while the view is scrolled back.
    BufferRow screenTopRow() const;
    /// Lines of the active screen's list, scrollback included.
    std::int64_t lineCount() const;
    /// Whether the active screen keeps lines that scroll off its top.
    bool hasScrollback() const;
    /// The row's key that stays with its line while older lines leave the list (counting the
    /// lines dropped off its top since its last full erase).
    ScrollInvariantRow scrollInvariantRow(BufferRow row) const;
    /// View row `row` (0 is the top); an empty one-cell line for a row no line holds yet.
    VisibleRow row(int row) const;
    /// Row `row` of the live screen, the one the cursor and the program write to; the same as
    /// `row` unless the view is scrolled back.
    VisibleRow screenRow(int row) const;
    /// Any row of the active screen's line list (0 is the oldest scrollback line), for layouts
    /// that span rows above or below the view; an empty one-cell line out of range.
    VisibleRow line(BufferRow bufferRow) const;
    /// Identity of the active screen's buffer, never reused in the process.
    std::uint64_t bufferSerial() const;
    /// Longest wrapped paragraph the bidirectional layout lays out (at least 1).
    std::int64_t maximumBidiParagraphRows() const;
    CursorState cursor() const;
    std::vector<SelectionRange> selections() const;
    std::optional<DirtyRows> dirtyRows() const;
    /// Moves whenever something the view shows may have changed (cells, flags, the screen,
    /// the view origin); equal generations draw the same.
    std::uint64_t screenGeneration() const;
    /// Reverse video (DECSCNM): default colours exchanged.
    bool reverseColors() const;
    /// Entry `index` (0 ... 255) of the palette in force.
    const Color& paletteColor(int index) const;
    /// While true the view holds back its drawing (mode 2026).
    bool synchronizedOutputActive() const;
    /// The text of a cell's code (a scalar or an interned grapheme cluster).
    std::u32string characterForCode(std::int32_t code) const;
    /// The active screen's ring of lines as stored (slots, start index), for the debug
    /// listing; drawing reads `row` and `line`.
    const CircularBufferLineList& lineStore() const;

private:
    VisibleRow rowAt(BufferRow top, int row) const;

    const Terminal& terminal_;
};

} // namespace brisel
