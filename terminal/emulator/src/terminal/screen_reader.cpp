/*
 * Answers questions about a terminal without changing it, mostly by asking the current buffer at
 * the time of the call. Rows can be counted from the scrolled view, from the live screen or from
 * the start of the buffer, and all three ways end in the same line lookup. Cursor, selections and
 * dirty rows are gathered into small result values.
 */
#include <algorithm>

#include <terminal/emulator/screen_reader.h>
#include <terminal/emulator/selection_service.h>
#include <terminal/emulator/terminal.h>

namespace brisel {

int ScreenReader::cols() const {
    return static_cast<int>(terminal_.cols());
}

int ScreenReader::rows() const {
    return static_cast<int>(terminal_.rows());
}

bool ScreenReader::alternateScreen() const {
    return terminal_.isCurrentBufferAlternate();
}

// First row of the view, which can be scrolled away from the live screen that starts at yBase.
BufferRow ScreenReader::topRow() const {
    return BufferRow(terminal_.buffer().yDisp());
}

BufferRow ScreenReader::screenTopRow() const {
    return BufferRow(terminal_.buffer().yBase());
}

std::int64_t ScreenReader::lineCount() const {
    return terminal_.buffer().lines().count();
}

bool ScreenReader::hasScrollback() const {
    return terminal_.buffer().hasScrollback();
}

ScrollInvariantRow ScreenReader::scrollInvariantRow(BufferRow row) const {
    return terminal_.buffer().scrollInvariantRow(row);
}

VisibleRow ScreenReader::row(int row) const {
    return rowAt(topRow(), row);
}

VisibleRow ScreenReader::screenRow(int row) const {
    return rowAt(screenTopRow(), row);
}

VisibleRow ScreenReader::rowAt(BufferRow top, int row) const {
    // A negative row is looked up as -1 so that it does not pick up a line from above the top.
    // With top 50 and row -2 the lookup asks for -1, yet the result still names buffer row 48.
    const VisibleRow found = line(row < 0 ? BufferRow(-1) : top + row);
    return {found.line, top + row, found.generation, found.recycleGeneration};
}

VisibleRow ScreenReader::line(BufferRow bufferRow) const {
    const Buffer& b = terminal_.buffer();
    const BufferLine* line = nullptr;
    if (b.holds(bufferRow)) {
        line = b.lines().peekLine(bufferRow.value()).get();
    }
    // A row outside the buffer, or one whose line does not exist, gets the terminal's shared empty
    // row, so callers need no null check.
    if (line == nullptr) {
        line = terminal_.emptyRow_.get();
    }
    return {*line, bufferRow, line->generation(), line->recycleGeneration()};
}

std::uint64_t ScreenReader::bufferSerial() const {
    return terminal_.buffer().serial();
}

std::int64_t ScreenReader::maximumBidiParagraphRows() const {
    // A setting of 0 or less still allows one row.
    return std::max<std::int64_t>(terminal_.options().maximumBidiParagraphRows, 1);
}

CursorState ScreenReader::cursor() const {
    const Buffer& b = terminal_.buffer();
    CursorState cursor;
    // x can stand one past the last column. In 80 columns an x of 80 gives col 79 for display,
    // while writeCol keeps 80.
    cursor.col = std::min(b.x(), b.cols() - 1);
    cursor.row = b.cursorRow();
    cursor.writeCol = b.x();
    cursor.hidden = terminal_.cursorHidden();
    cursor.bufferRow = b.bufferRow(cursor.row);
    const BufferRow top = topRow();
    // The lower bound is inclusive and the upper one is not: 24 rows from top 100 cover 100 to
    // 123.
    cursor.inView = cursor.bufferRow >= top && cursor.bufferRow < top + terminal_.rows();
    cursor.style = terminal_.options().cursorStyle;
    cursor.color = terminal_.cursorColor();
    return cursor;
}

std::vector<SelectionRange> ScreenReader::selections() const {
    std::vector<SelectionRange> ranges;
    for (const Terminal::WeakSelection& weak : terminal_.selections()) {
        // Selections are held weakly, so one that has gone away is skipped just like an inactive
        // one.
        const std::shared_ptr<SelectionService> selection = weak.value.lock();
        if (selection == nullptr || !selection->active()) {
            continue;
        }
        const Position& start = selection->start();
        const Position& end = selection->end();
        // The end of a selection may lie before its start; the two are swapped so that each range
        // runs forward.
        const bool ordered = Position::compare(start, end) != Position::compareResult::after;
        ranges.push_back(ordered ? SelectionRange{start, end} : SelectionRange{end, start});
    }
    return ranges;
}

std::optional<DirtyRows> ScreenReader::dirtyRows() const {
    const auto range = terminal_.dirtyRange();
    if (!range) {
        return std::nullopt;
    }
    // After markScreenDirty the end equals the row count, one past the last row, so readers have
    // to limit it themselves.
    return DirtyRows{ScreenRow(range->first), ScreenRow(range->second)};
}

std::uint64_t ScreenReader::screenGeneration() const {
    return terminal_.screenGeneration_;
}

bool ScreenReader::reverseColors() const {
    return terminal_.reverseColors();
}

const Color& ScreenReader::paletteColor(int index) const {
    // A negative index turns into a huge unsigned one, so at() rejects it like any other index out
    // of range.
    return *terminal_.ansiColors().at(static_cast<std::size_t>(index));
}

bool ScreenReader::synchronizedOutputActive() const {
    return terminal_.synchronizedOutputActive();
}

ScreenReader Terminal::screen() const {
    return ScreenReader(*this);
}

std::u32string ScreenReader::characterForCode(std::int32_t code) const {
    return terminal_.characterForCode(code);
}

const CircularBufferLineList& ScreenReader::lineStore() const {
    return terminal_.buffer().lines();
}

} // namespace brisel
