#pragma once

// The text selection of one terminal: two cell positions, whether it is shown, the
// granularity being selected in (characters, words, rows) and the anchors that keep a
// double-clicked word or a triple-clicked row whole while the pointer drags. Clicks and drags
// become ranges here; the terminal moves the range when lines scroll; the view copies its text.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include <terminal/model/position.h>

namespace brisel {

class Buffer;
class Terminal;

/// Rows are buffer rows of the active screen, scrollback included; a selection covers the
/// cells from its earlier position up to, not including, the later one's column.
/// Thread: the terminal's thread; it must not outlive its terminal. After each visible change
/// it asks the terminal's delegate to redraw.
class SelectionService {
public:
    enum class SelectionMode : std::uint8_t { character, word, row };
    using Span = std::pair<Position, Position>;

    /// Register it with `Terminal::registerSelection` so that scrolls move it.
    explicit SelectionService(Terminal& terminal) : terminal_(terminal) {}
    SelectionService(const SelectionService&) = delete;
    SelectionService& operator=(const SelectionService&) = delete;

    Terminal& terminal() const { return terminal_; }
    bool active() const { return active_; }
    /// A change redraws; false (changed or not) also forgets the pivot.
    void setActive(bool active);
    bool hasSelectionRange() const { return hasSelectionRange_; }
    const Position& start() const { return start_; }
    void setStart(Position position);
    const Position& end() const { return end_; }
    void setEnd(Position position);
    const std::optional<Position>& pivot() const { return pivot_; }
    void setPivot(std::optional<Position> pivot) { pivot_ = pivot; }
    const std::optional<Span>& wordSelectionAnchor() const { return wordSelectionAnchor_; }
    const std::optional<std::int64_t>& rowSelectionAnchor() const { return rowSelectionAnchor_; }
    bool selectingRows() const { return selectingRows_; }
    void setSelectingRows(bool on) { selectingRows_ = on; }
    SelectionMode selectionMode() const { return selectionMode_; }
    void setSelectionMode(SelectionMode mode) { selectionMode_ = mode; }
    bool isMultiRow() const { return start_.row != end_.row; }

    /// After the rows top...bottom moved up by delta rows (down when negative): a selection
    /// outside them stays, one inside moves with its text, any other is cleared.
    void adjustForScroll(std::int64_t top, std::int64_t bottom, std::int64_t delta);

    void beginAtScreen(std::int64_t screenRow, std::int64_t col);
    /// Installs a range clamped into the buffer (a found match); an end past the last row is
    /// the last cell. Mode and anchors stay.
    void restoreRange(std::int64_t startCol, std::int64_t startRow, std::int64_t endCol,
                      std::int64_t endRow);
    void collapseToStart();
    void startAt(std::int64_t col, std::int64_t row);
    void startAtScreen(std::int64_t screenRow, std::int64_t col);
    /// Shift-click: moves the near end to the position, the far end stays.
    void extendTo(std::int64_t col, std::int64_t row);
    void extendToScreen(std::int64_t screenRow, std::int64_t col);
    void extendFromPivot(std::int64_t col, std::int64_t row);
    void extendFromPivotScreen(std::int64_t screenRow, std::int64_t col);
    /// Moves the dragging end; an anchored word or row stays whole.
    void dragTo(std::int64_t col, std::int64_t row);
    void dragToScreen(std::int64_t screenRow, std::int64_t col);
    void selectAll();
    void selectRow(std::int64_t row);
    void selectRows(std::int64_t anchorRow, std::int64_t row);
    /// Double click: the run of word characters, spaces or empty cells at the position, or
    /// the span to the matching bracket; cells come from `buffer`.
    void selectWord(std::int64_t col, std::int64_t row, const Buffer& buffer);
    /// The same on the terminal's active screen (the double click of the view).
    void selectWord(std::int64_t col, std::int64_t row);
    void selectBracketForward(std::int64_t col, std::int64_t row, const Buffer& buffer);
    void selectBracketBackward(std::int64_t col, std::int64_t row, const Buffer& buffer);
    /// Hides an active selection and forgets how it was made; start and end stay.
    void selectNone();
    /// The selected text, through the end of the row when the later end lies on the last
    /// column (as the highlight shows it).
    std::string selectedText();
    std::string debugDescription() const;

private:
    enum class CharClass : std::uint8_t { none, empty, space, word };
    enum class Direction : bool { left, right };

    void activate();
    void requestRedraw();
    void modeReset();
    void clear();
    void recomputeRange() { hasSelectionRange_ = start_ != end_; }
    /// The cell's character: its first scalar, and whether it is that scalar alone.
    struct CellCharacter {
        char32_t first = 0;
        bool single = true;
        bool is(char32_t c) const { return single && first == c; }
    };
    CellCharacter character(std::int64_t col, std::int64_t row, const Buffer& buffer) const;
    CharClass classOf(const CellCharacter& c) const;
    bool inClass(std::int64_t col, std::int64_t row, CharClass cls, const Buffer& buffer) const;
    /// The point widened over the run of its own class within its row.
    Position widen(Position p, Direction direction, const Buffer& buffer) const;
    /// Widened leftwards when it lies before `reference`, else rightwards.
    Position widenAround(Position p, const Position& reference, const Buffer& buffer) const;
    /// The bracket that a scan in `direction` from `c` looks for (the closing one of an opening
    /// bracket rightwards, the opening one of a closing bracket leftwards); 0 for any other.
    static char32_t partnerFor(char32_t c, Direction direction);
    /// The cell of the bracket that matches the one at `from`, scanned cell by cell in
    /// `direction` (rightwards to the end of the shown rows, leftwards to the first row).
    std::optional<Position> matchingBracket(Position from, Direction direction,
                                            const Buffer& buffer) const;

    Terminal& terminal_;
    bool active_ = false;
    bool hasSelectionRange_ = false;
    Position start_;
    std::optional<Position> pivot_ = Position{};
    std::optional<Span> wordSelectionAnchor_;
    std::optional<std::int64_t> rowSelectionAnchor_;
    Position end_;
    bool selectingRows_ = false;
    SelectionMode selectionMode_ = SelectionMode::character;
};

} // namespace brisel
