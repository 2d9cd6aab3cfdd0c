// The selection's gestures (clicks, drags, Shift-clicks), its scroll adjustment and its text.
#include <algorithm>
#include <array>
#include <optional>
#include <utility>
#include <vector>

#include <unicode/uchar.h>

#include <terminal/emulator/selection_service.h>
#include <terminal/emulator/terminal.h>

namespace brisel {
namespace {

// Strictly earlier: equal positions give false. So `!before(b, a)` reads as "a is at or ahead of
// b", the form adjustForScroll and dragTo use for their boundary cases.
bool before(const Position& a, const Position& b) {
    return Position::compare(a, b) == Position::compareResult::before;
}

// The bracket pairs a double click spans: opening, closing.
constexpr std::array<std::pair<char32_t, char32_t>, 3> bracketPairs{
    {{U'(', U')'}, {U'[', U']'}, {U'{', U'}'}}};

// Digits do not have the Alphabetic property, so the numeric type is tested as well; that also
// takes in characters such as ½ and superscript digits.
bool isLetterOrNumber(char32_t c) {
    const auto scalar = static_cast<UChar32>(c);
    return u_hasBinaryProperty(scalar, UCHAR_ALPHABETIC) ||
           u_getIntPropertyValue(scalar, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

} // namespace

// --- State ---

void SelectionService::setActive(bool active) {
    if (active != active_) {
        active_ = active;
        if (active) {
            terminal_.selectionActivated();
        }
        requestRedraw();
    }
    // Outside the test for a change, so a pivot is dropped even when the selection was inactive
    // already.
    if (!active) {
        pivot_.reset();
    }
}

void SelectionService::setStart(Position position) {
    start_ = position;
    recomputeRange();
}

void SelectionService::setEnd(Position position) {
    end_ = position;
    recomputeRange();
}

// Unlike setActive(true), this notifies the terminal and asks for a redraw even when the selection
// is already active, since callers use it after moving an end.
void SelectionService::activate() {
    active_ = true;
    terminal_.selectionActivated();
    requestRedraw();
}

void SelectionService::requestRedraw() {
    if (auto d = terminal_.delegate()) {
        d->requestRedraw(terminal_);
    }
}

// Returns to character mode without touching the ends, the pivot or the active flag, so a caller
// can place the start first and reset the mode afterwards.
void SelectionService::modeReset() {
    selectingRows_ = false;
    selectionMode_ = SelectionMode::character;
    wordSelectionAnchor_.reset();
    rowSelectionAnchor_.reset();
}

void SelectionService::clear() {
    setActive(false);
    modeReset();
}

// An inactive selection keeps its mode, anchors and pivot here, whereas clear resets them in
// either state.
void SelectionService::selectNone() {
    if (active_) {
        clear();
    }
}

// --- Cells and classes ---

SelectionService::CellCharacter SelectionService::character(std::int64_t col, std::int64_t row,
                                                            const Buffer& buffer) const {
    // Rows count from the top of the buffer, not of the screen. A position outside the buffer, a
    // missing line, a column past the line's data and a cell with code 0 all give the same empty
    // result, so callers can probe neighbours without checking bounds first.
    if (row < 0 || row >= buffer.lines().count() || col < 0) {
        return {};
    }
    const BufferLinePtr& line = buffer.lines().peekLine(row);
    if (line == nullptr || col >= line->dataSize()) {
        return {};
    }
    const std::int32_t code = line->cell(static_cast<int>(col)).code;
    if (code == 0) {
        return {};
    }
    // Codes up to the limit are the character itself; larger ones are looked up as a cluster. A
    // small code that is no valid scalar reads as a space and so joins a run of spaces.
    if (code <= maximumScalarCellCode) {
        return {isValidScalar(code) ? static_cast<char32_t>(code) : U' ', true};
    }
    const std::u32string cluster = terminal_.characterForCode(code);
    if (cluster.empty()) {
        return {};
    }
    // A cluster is judged by its first character. The flag records whether that is all of it: a
    // bracket followed by a combining mark is not `single`, and bracket matching passes over it.
    return {cluster.front(), cluster.size() == 1};
}

SelectionService::CharClass SelectionService::classOf(const CellCharacter& c) const {
    if (c.is(0)) {
        return CharClass::empty;
    }
    if (c.is(U' ')) {
        return CharClass::space;
    }
    // '.', '_' and '-' end up as none here although inClass accepts them inside a word. In
    // "foo-bar" a double click on a letter therefore takes all seven cells, while one on the '-'
    // itself takes no word.
    return isLetterOrNumber(c.first) ? CharClass::word : CharClass::none;
}

bool SelectionService::inClass(std::int64_t col, std::int64_t row, CharClass cls,
                               const Buffer& buffer) const {
    const CellCharacter c = character(col, row, buffer);
    switch (cls) {
    case CharClass::empty:
        return c.is(0);
    case CharClass::space:
        return c.is(U' ');
    case CharClass::word:
        return isLetterOrNumber(c.first) || c.is(U'.') || c.is(U'_') || c.is(U'-');
    case CharClass::none:
        return false;
    }
    return false;
}

// Leftwards the result is the first cell of the run, rightwards the column after its last cell. In
// "ab cd", column 3 widens to 3 on the left and 5 on the right. The row stays the same, and a
// position of class none comes back unchanged.
Position SelectionService::widen(Position p, Direction direction, const Buffer& buffer) const {
    const CharClass cls = classOf(character(p.col, p.row, buffer));
    if (cls == CharClass::none || !inClass(p.col, p.row, cls, buffer)) {
        return p;
    }
    if (direction == Direction::left) {
        while (p.col > 0 && inClass(p.col - 1, p.row, cls, buffer)) {
            --p.col;
        }
        return p;
    }
    const std::int64_t cols = terminal_.cols();
    // Cells past the line's data read as empty for any column, so the bound on `cols` is what ends
    // a run of empty cells.
    while (p.col < cols && inClass(p.col, p.row, cls, buffer)) {
        ++p.col;
    }
    return p;
}

// Widens away from the reference, so the word under `p` is covered whole. A position equal to the
// reference widens to the right.
Position SelectionService::widenAround(Position p, const Position& reference,
                                       const Buffer& buffer) const {
    return widen(p, before(p, reference) ? Direction::left : Direction::right, buffer);
}

// --- Scrolling ---

void SelectionService::adjustForScroll(std::int64_t top, std::int64_t bottom, std::int64_t delta) {
    // A positive delta moves content up, towards smaller rows; `top` and `bottom` both belong to
    // the region.
    if (delta == 0 || !active_) {
        return;
    }
    // The ends may be stored in either order after a drag, so the rows are sorted before they are
    // compared with the region.
    const bool startFirst = !before(end_, start_);
    const std::int64_t first = startFirst ? start_.row : end_.row;
    const std::int64_t last = startFirst ? end_.row : start_.row;
    if (last < top || first > bottom) {
        return;
    }
    // Part of the text would move and part would stay. With a region of rows 5 to 10, a selection
    // over rows 3 to 7 is cleared.
    if (first < top || last > bottom) {
        clear();
        return;
    }
    const auto inRegion = [&](std::int64_t row) { return row >= top && row <= bottom; };
    bool leaves = false;
    // Shifts a copy and notes whether any shifted row left the region: with rows 0 to 9 and a
    // delta of 2, row 1 becomes -1 and sets `leaves`. The members are written after all the moves,
    // so a selection that leaves is cleared without being half shifted.
    const auto move = [&](Position p) {
        p.row -= delta;
        leaves = leaves || !inRegion(p.row);
        return p;
    };
    const Position newStart = move(start_);
    const Position newEnd = move(end_);
    std::optional<Position> newPivot = pivot_;
    // The pivot follows the text when it coincides with one of the ends; otherwise it keeps its
    // place.
    if (pivot_ && (*pivot_ == start_ || *pivot_ == end_) && inRegion(pivot_->row)) {
        newPivot = move(*pivot_);
    }
    std::optional<Span> newWordAnchor = wordSelectionAnchor_;
    if (newWordAnchor) {
        // Each edge of the anchor word is tested by itself. One that scrolls out of the region
        // sets `leaves` too, so it clears the selection even if both ends remain inside.
        for (Position* p : {&newWordAnchor->first, &newWordAnchor->second}) {
            if (inRegion(p->row)) {
                *p = move(*p);
            }
        }
    }
    std::optional<std::int64_t> newRowAnchor = rowSelectionAnchor_;
    if (newRowAnchor && inRegion(*newRowAnchor)) {
        // Wrapped in a Position so that the row anchor passes the same check for leaving the
        // region.
        newRowAnchor = move(Position{0, *newRowAnchor}).row;
    }
    if (leaves) {
        clear();
        return;
    }
    start_ = newStart;
    end_ = newEnd;
    recomputeRange();
    pivot_ = newPivot;
    wordSelectionAnchor_ = newWordAnchor;
    rowSelectionAnchor_ = newRowAnchor;
    requestRedraw();
}

// --- Starting, restoring, extending ---

void SelectionService::beginAtScreen(std::int64_t screenRow, std::int64_t col) {
    // yDisp turns a screen row into a buffer row: with yDisp 100, screen row 3 is buffer row 103.
    startAt(col, screenRow + terminal_.buffer().yDisp());
    modeReset();
    activate();
}

void SelectionService::restoreRange(std::int64_t startCol, std::int64_t startRow,
                                    std::int64_t endCol, std::int64_t endRow) {
    const Buffer& buffer = terminal_.buffer();
    // An empty buffer would give -1 here; the maximum keeps the last row at 0.
    const std::int64_t lastRow = std::max<std::int64_t>(0, buffer.lines().count() - 1);
    const std::int64_t lastCol = buffer.cols() - 1;
    start_ = {std::min(startCol, lastCol), std::min(startRow, lastRow)};
    // An end past the last row (the cell after a range that fills the last row) is the last
    // cell, which the range then covers; column 0 of the last row would turn it backwards.
    end_ =
        endRow > lastRow ? Position{lastCol, lastRow} : Position{std::min(endCol, lastCol), endRow};
    recomputeRange();
    activate();
}

void SelectionService::collapseToStart() {
    end_ = start_;
    hasSelectionRange_ = false;
    modeReset();
    activate();
}

// The mode and anchors stay as they are; beginAtScreen is the variant that also resets them.
void SelectionService::startAt(std::int64_t col, std::int64_t row) {
    start_ = end_ = {col, row};
    hasSelectionRange_ = false;
    activate();
}

void SelectionService::startAtScreen(std::int64_t screenRow, std::int64_t col) {
    startAt(col, screenRow + terminal_.buffer().yDisp());
}

void SelectionService::extendTo(std::int64_t col, std::int64_t row) {
    Position p{col, row};
    if (selectionMode_ == SelectionMode::word) {
        // Snaps to the edge of the word under the pointer before the side of the start is
        // compared, so the comparison below sees the final position.
        p = widenAround(p, start_, terminal_.buffer());
    }
    if (selectionMode_ == SelectionMode::row) {
        selectRows(rowSelectionAnchor_.value_or(start_.row), p.row);
        activate();
        return;
    }
    // When the new position lies on the other side of the start, the old end becomes the fixed one
    // and the old range stays covered. On one row, start 5 and end 10 extended to 2 give start 10
    // and end 2. A position on the same side as the old end just moves that end.
    if ((before(start_, end_) && before(p, start_)) ||
        (before(end_, start_) && before(start_, p))) {
        start_ = end_;
    }
    end_ = p;
    recomputeRange();
    activate();
}

void SelectionService::extendToScreen(std::int64_t screenRow, std::int64_t col) {
    extendTo(col, screenRow + terminal_.buffer().yDisp());
}

void SelectionService::extendFromPivot(std::int64_t col, std::int64_t row) {
    if (!pivot_) {
        return;
    }
    const Position pivot = *pivot_;
    Position p{col, row};
    if (selectionMode_ == SelectionMode::row) {
        selectRows(pivot.row, p.row);
    } else {
        if (selectionMode_ == SelectionMode::word) {
            p = widenAround(p, pivot, terminal_.buffer());
        }
        // The earlier position is stored as the start, whichever side of the pivot the pointer is
        // on. extendTo differs: there `end_` remains the moving end and may lie ahead of `start_`.
        if (before(p, pivot)) {
            start_ = p;
            end_ = pivot;
        } else if (p == pivot) {
            start_ = end_ = pivot;
        } else {
            start_ = pivot;
            end_ = p;
        }
        recomputeRange();
    }
    activate();
}

void SelectionService::extendFromPivotScreen(std::int64_t screenRow, std::int64_t col) {
    extendFromPivot(col, screenRow + terminal_.buffer().yDisp());
}

void SelectionService::dragTo(std::int64_t col, std::int64_t row) {
    Position p{col, row};
    const Buffer& buffer = terminal_.buffer();
    switch (selectionMode_) {
    case SelectionMode::word:
        // The word first selected stays covered throughout the drag. With an anchor of columns 10
        // to 14, a drag to column 3 inside a word at 2 to 6 gives 2 to 14, and a drag back into
        // the anchor restores 10 to 14.
        if (wordSelectionAnchor_) {
            const auto [aStart, aEnd] = *wordSelectionAnchor_;
            if (before(p, aStart)) {
                start_ = widen(p, Direction::left, buffer);
                end_ = aEnd;
            } else if (!before(aEnd, p)) {
                start_ = aStart;
                end_ = aEnd;
            } else {
                start_ = aStart;
                end_ = widen(p, Direction::right, buffer);
            }
        } else {
            end_ = widenAround(p, start_, buffer);
        }
        break;
    case SelectionMode::row:
        selectRows(rowSelectionAnchor_.value_or(start_.row), p.row);
        break;
    case SelectionMode::character:
        end_ = p;
        break;
    }
    recomputeRange();
    activate();
}

void SelectionService::dragToScreen(std::int64_t screenRow, std::int64_t col) {
    dragTo(col, screenRow + terminal_.buffer().yDisp());
}

// --- Whole rows, everything, words, brackets ---

void SelectionService::selectAll() {
    const Buffer& buffer = terminal_.buffer();
    start_ = {0, 0};
    // The end row comes from maxLength, which can exceed the number of lines held; selectedText
    // cuts it back to the last line.
    end_ = {terminal_.cols() - 1, buffer.lines().maxLength() - 1};
    hasSelectionRange_ = end_ != Position{0, 0};
    activate();
}

void SelectionService::selectRow(std::int64_t row) {
    start_ = {0, row};
    // The end is the last column itself, not the one after it; selectedText widens it by one when
    // it copies.
    end_ = {terminal_.cols() - 1, row};
    recomputeRange();
    selectingRows_ = true;
    selectionMode_ = SelectionMode::row;
    wordSelectionAnchor_.reset();
    // Later drags and extensions measure from this row, so the row first clicked stays selected in
    // both directions.
    rowSelectionAnchor_ = row;
    activate();
}

// Sorts the two rows and leaves mode and anchor alone, so each step of a drag can call it again
// with the same anchor.
void SelectionService::selectRows(std::int64_t anchorRow, std::int64_t row) {
    start_ = {0, std::min(anchorRow, row)};
    end_ = {terminal_.cols() - 1, std::max(anchorRow, row)};
    recomputeRange();
}

void SelectionService::selectWord(std::int64_t col, std::int64_t row, const Buffer& buffer) {
    // A column equal to `cols` is let through and reads as an empty cell.
    const Position p{std::clamp<std::int64_t>(col, 0, terminal_.cols()),
                     std::max<std::int64_t>(row, 0)};
    const CellCharacter c = character(p.col, p.row, buffer);
    if (classOf(c) != CharClass::none) {
        start_ = widen(p, Direction::left, buffer);
        end_ = widen(p, Direction::right, buffer);
    } else if (c.single && partnerFor(c.first, Direction::right) != 0) {
        selectBracketForward(p.col, p.row, buffer);
    } else if (c.single && partnerFor(c.first, Direction::left) != 0) {
        selectBracketBackward(p.col, p.row, buffer);
    } else {
        // Any other symbol, such as '+', gives an empty range at the click.
        start_ = end_ = p;
    }
    recomputeRange();
    selectionMode_ = SelectionMode::word;
    // Stored after the range is final: dragTo needs the whole word or bracket span as its anchor,
    // not the cell that was clicked.
    wordSelectionAnchor_ = Span{start_, end_};
    rowSelectionAnchor_.reset();
    selectingRows_ = false;
    activate();
}

void SelectionService::selectWord(std::int64_t col, std::int64_t row) {
    selectWord(col, row, terminal_.buffer());
}

void SelectionService::selectBracketForward(std::int64_t col, std::int64_t row,
                                            const Buffer& buffer) {
    const Position given{col, row};
    const std::optional<Position> match = matchingBracket(given, Direction::right, buffer);
    start_ = given;
    // One past the closing bracket, so that it is included: in "(ab)" from column 0 the match is 3
    // and the end 4. Without a match the range is empty.
    end_ = match ? Position{match->col + 1, match->row} : given;
    recomputeRange();
}

void SelectionService::selectBracketBackward(std::int64_t col, std::int64_t row,
                                             const Buffer& buffer) {
    const Position given{col, row};
    const std::optional<Position> match = matchingBracket(given, Direction::left, buffer);
    start_ = match.value_or(given);
    // The end goes past the bracket that was clicked: in "(ab)" from column 3 the range is 0 to 4.
    end_ = match ? Position{col + 1, row} : given;
    recomputeRange();
}

// The direction decides which half of a pair counts: rightwards an opening bracket has a partner,
// leftwards a closing one. Anything else gives 0, which callers test as "no bracket".
char32_t SelectionService::partnerFor(char32_t c, Direction direction) {
    const bool rightwards = direction == Direction::right;
    for (const auto& [opening, closing] : bracketPairs) {
        if (c == (rightwards ? opening : closing)) {
            return rightwards ? closing : opening;
        }
    }
    return 0;
}

std::optional<Position> SelectionService::matchingBracket(Position from, Direction direction,
                                                          const Buffer& buffer) const {
    const std::int64_t cols = terminal_.cols();
    const bool rightwards = direction == Direction::right;
    // Rightwards the scan ends with the shown rows, leftwards with the first row.
    const std::int64_t rowEnd = rightwards ? buffer.yDisp() + buffer.rows() : from.row + 1;
    // Steps one cell in the direction of the scan and wraps at the row's edge, so a pair may span
    // several rows.
    const auto next = [&](Position p) {
        if (rightwards && ++p.col >= cols) {
            p.col = 0;
            ++p.row;
        } else if (!rightwards && --p.col < 0) {
            p.col = cols - 1;
            --p.row;
        }
        return p;
    };
    std::vector<char32_t> expected; // the partners of the brackets still open, innermost last
    // The scan starts on the given bracket itself, whose partner becomes the first entry; the
    // match is the cell that empties the list again. A closer that is not the innermost one
    // expected is skipped: in "([)]" the ')' is passed over, ']' closes '[', and '(' stays open.
    for (Position p = from; p.row >= 0 && p.row < rowEnd; p = next(p)) {
        const CellCharacter ch = character(p.col, p.row, buffer);
        if (const char32_t partner = ch.single ? partnerFor(ch.first, direction) : 0) {
            expected.push_back(partner);
        } else if (!expected.empty() && ch.is(expected.back())) {
            expected.pop_back();
            if (expected.empty()) {
                return p;
            }
        }
    }
    return std::nullopt;
}

// --- Text ---

std::string SelectionService::selectedText() {
    Position from = start_;
    Position to = end_;
    // Swaps the copies; the stored ends keep their order, which the comparison with `end_` below
    // depends on.
    if (before(to, from)) {
        std::swap(from, to);
    }
    const std::int64_t count = terminal_.buffer().lines().count();
    if (from == to || from.row < 0 || from.row >= count) {
        return {};
    }
    to.row = std::min(to.row, count - 1);
    // The highlight covers the last column when the later end lies on it (on one row only
    // when that end is `end`, the moving one); copy what it shows.
    const std::int64_t cols = terminal_.cols();
    // With 80 columns, an end at 79 becomes 80. For a leftward drag on one row from 79 to 70 the
    // later position is the start, so it stays at 79.
    if (to.col == cols - 1 && (from.row != to.row || to == end_)) {
        to.col = cols;
    }
    std::string text;
    for (const Line& line : terminal_.textBetween(from.col, from.row, to.col, to.row)) {
        for (const LineFragment& fragment : line.fragments) {
            text += fragment.text.value_or("");
        }
    }
    return text;
}

std::string SelectionService::debugDescription() const {
    const auto flag = [](bool on) { return on ? std::string("true") : std::string("false"); };
    return "[Selection (active=" + flag(active_) + ", start=" + start_.description() +
           " end=" + end_.description() + " hasSR=" + flag(hasSelectionRange_) +
           " pivot=" + (pivot_ ? pivot_->description() : std::string("nil")) + "]";
}

} // namespace brisel
