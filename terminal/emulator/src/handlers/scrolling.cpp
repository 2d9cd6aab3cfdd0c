/*
 * Scrolls the current buffer's region by one line up or down, or by one column sideways, and keeps
 * selections, image counts and dirty rows in step. Screen rows are turned into indexes of the line
 * list first, since the list also holds history. An upward scroll of a full-width region that
 * starts at the screen's top can push lines into history; the downward scroll and the sideways
 * shift work inside the region. When side margins narrow the region, cells are copied between
 * lines; otherwise whole lines move. The index functions first decide whether the cursor simply
 * moves or the region has to shift.
 */
#include "terminal/debug_lines.h"
#include "terminal/terminal_dispatch.h"

namespace brisel {
namespace {
const char* yesNo(bool b) {
    return b ? "true" : "false";
}
} // namespace

// Takes one of four paths: narrow margins copy cells; a region starting below the screen's top
// loses its top line; a region ending at the last line appends to the list; any other region
// starting at the top inserts a line below itself. Later steps are shared, so a new path must
// leave yBase and the list consistent before reaching them.
void Terminal::scroll(IsWrapped isWrapped) {
    Buffer& b = *buffer_;
    const BufferRow topRow = b.bufferRow(ScreenRow(b.scrollTop()));
    const BufferRow bottomRow = b.bufferRow(ScreenRow(b.scrollBottom()));
    const std::int64_t count = b.lines().count();
    const bool wrapped = isWrapped == IsWrapped::yes;
    // A line that continues a wrapped one takes over its bidi state, so one paragraph does not
    // change direction midway. The bottom row is checked first because it may lie past the end of
    // the list.
    const BidiPresentationState bidi =
        wrapped && b.holds(bottomRow) ? b.lineAt(bottomRow).bidiState() : currentBidiState_;
    const Attribute erase = eraseAttribute();
    // The blank line is cached between calls and rebuilt when the width or the erase attribute
    // changes. The size test must stay ahead of cell(0), which an empty line does not have.
    if (blankLine_ == nullptr || blankLine_->dataSize() != cols_ || blankLine_->dataSize() == 0 ||
        !blankLine_->cell(0).attribute.equals(erase)) {
        blankLine_ = b.makeBlankLine(erase, IsWrapped::no);
    }
    // The cached line still carries the flags of the previous scroll, so both are set again on
    // each call.
    blankLine_->setIsWrapped(wrapped);
    blankLine_->setBidiState(bidi);
    blankLine_->advanceGeneration();

    // For a list that was already full: its oldest line is gone and every remaining index has
    // dropped by one. Selections follow, and a user reading history has yDisp lowered from, say,
    // 40 to 39 to keep the same text in view. At 0 it cannot go lower.
    auto fullListSteps = [&] {
        if (b.hasScrollback()) {
            b.setLinesTop(b.linesTop() + 1);
        }
        adjustSelectionsForScroll(0, b.lines().count() - 1, 1);
        if (userScrolling_) {
            b.setYDisp(std::max<std::int64_t>(b.yDisp() - 1, 0));
        }
    };

    // Margins that span the full width do not count: with 80 columns, 0 and 79 take the faster
    // whole-line paths.
    const bool partial =
        printModes_.marginMode && (b.marginLeft() > 0 || b.marginRight() < cols_ - 1);
    if (partial) {
        const int width = b.marginRight() - b.marginLeft() + 1;
        // Goes from top to bottom so that each row is read before it is overwritten. The reverse
        // order would spread the bottom row over the whole region.
        for (BufferRow r = topRow; r < bottomRow; ++r) {
            BufferLine& line = b.lineAt(r);
            BufferLine& below = b.lineAt(r + 1);
            line.copyCells(below, b.marginLeft(), b.marginLeft(), width);
            // A double-width character can straddle a margin, and the copy then moves just one
            // half of it.
            line.blankCutWideCharacters(b.marginLeft(), b.marginRight());
            line.setIsWrapped(false);
            line.setBidiState(below.bidiState());
            b.clearLineImages(r);
            line.setRenderMode(RenderLineMode::single);
        }
        BufferLine& last = b.lineAt(bottomRow);
        // The end column is exclusive here, hence the + 1, while invalidateSelections takes the
        // margin itself.
        dispatch_->fillLine(last, b.marginLeft(), b.marginRight() + 1, eraseCell());
        last.setIsWrapped(false);
        last.setBidiState(currentBidiState_);
        b.clearLineImages(bottomRow);
        last.setRenderMode(RenderLineMode::single);
        // Text inside the margins moved and text outside did not, so a selection cannot simply be
        // shifted.
        invalidateSelections(topRow.value(), bottomRow.value(), b.marginLeft(), b.marginRight());
    } else if (b.scrollTop() > 0) {
        // Leaves before any line is touched, and so without marking rows or telling the delegate.
        if (!b.holds(bottomRow)) {
            writeDebugLine("scroll: bottomRow " + std::to_string(bottomRow.value()) +
                           " >= lines.count " + std::to_string(count) +
                           ", state: yBase=" + std::to_string(b.yBase()) +
                           " scrollTop=" + std::to_string(b.scrollTop()) +
                           " scrollBottom=" + std::to_string(b.scrollBottom()) +
                           " isAlternate=" + yesNo(isCurrentBufferAlternate()));
            return;
        }
        // The top line leaves the list: its images stop counting.
        b.clearLineImages(topRow);
        // For rows 3 to 7, four lines starting at 4 move up by one. A region of one row has
        // nothing to move and is just replaced below.
        if (bottomRow > topRow &&
            !b.lines().moveLines((topRow + 1).value(), bottomRow - topRow, -1)) {
            writeDebugLine(
                "Assertion on scroll, state was: bottomRow=" + std::to_string(bottomRow.value()) +
                " topRow=" + std::to_string(topRow.value()) + " yDisp=" +
                std::to_string(b.yDisp()) + " linesTop=" + std::to_string(b.linesTop()) +
                " isAlternate=" + yesNo(isCurrentBufferAlternate()));
        }
        // A copy is stored because the cached line is changed on the next scroll; storing it
        // directly would alter this row as well.
        b.lines().setLine(bottomRow.value(), BufferLine::initCopy(*blankLine_));
        adjustSelectionsForScroll(topRow.value(), bottomRow.value(), 1);
    } else if (bottomRow == BufferRow(count - 1)) {
        // A full list reuses its oldest line and yBase stays. Otherwise the list grows: with 24
        // lines and yBase 0, the push gives 25 lines and yBase 1, and the former top line is now
        // history.
        if (count == b.lines().maxLength()) {
            b.lines().recycleOldest(erase);
            BufferLine& line = b.lineAt(count - 1);
            // The recycled line is not a copy of blankLine_, so wrap flag and bidi state are set
            // by hand.
            line.setIsWrapped(wrapped);
            line.setBidiState(bidi);
            fullListSteps();
        } else {
            b.lines().push(BufferLine::initCopy(*blankLine_));
            b.setYBase(b.yBase() + 1);
            if (!userScrolling_) {
                b.setYDisp(b.yDisp() + 1);
            }
        }
    } else {
        const bool wasFull = count == b.lines().maxLength();
        if (wasFull) {
            b.clearLineImages(BufferRow(0)); // the oldest line leaves the full list
        }
        const BufferLinePtr line = BufferLine::initCopy(*blankLine_);
        b.lines().splice(
            (bottomRow + 1).value(), 0, std::span<const BufferLinePtr>(&line, 1),
            [this](std::int64_t index) { markBufferRowDirty(*buffer_, index - buffer_->yDisp()); });
        if (wasFull) {
            fullListSteps();
        } else {
            b.setYBase(b.yBase() + 1);
            if (!userScrolling_) {
                b.setYDisp(b.yDisp() + 1);
            }
        }
    }

    // The view follows the output unless the user has scrolled away from it.
    if (!userScrolling_) {
        b.setYDisp(b.yBase());
    }
    ++screenGeneration_;
    // The pending range is widened, not replaced, so rows from earlier changes are still
    // refreshed.
    refreshStart_ = std::min<std::int64_t>(refreshStart_, b.scrollTop());
    refreshEnd_ = std::max<std::int64_t>(refreshEnd_, b.scrollBottom());
    if (!(b.scrollTop() == 0 && b.scrollBottom() == rows_ - 1 && b.hasScrollback())) {
        markRowDirty(b.scrollTop());
        markRowDirty(b.scrollBottom());
    }
    if (b.hasLinesWithImages() && imageHooks != nullptr) {
        imageHooks->linesMoved(*this);
    }
    // Comes last because the delegate is given the final yDisp.
    withDelegate([&](TerminalDelegate& d) { d.viewOriginScrolled(*this, b.yDisp()); });
}

// Moves the cursor up one row, or scrolls the region down when it stands on the region's top row.
// With margin mode on, a cursor outside the side margins does not scroll.
void TerminalDispatch::reverseIndex() {
    clampCursor(Strict::yes);
    Buffer& b = *terminal_.buffer_;
    if (terminal_.printModes_.marginMode) {
        if (b.x() < b.marginLeft()) {
            // Left of the margin the cursor may still move up, but stops at the region's top and
            // at row 0.
            if (b.y() != b.scrollTop() && b.y() != 0) {
                b.setY(b.y() - 1);
            }
            return;
        }
        if (b.y() != b.scrollTop()) {
            b.setY(std::max(b.y() - 1, 0));
            return;
        }
        // Reached only on the top row, so right of the margin the cursor stays where it is.
        if (b.x() > b.marginRight()) {
            return;
        }
    } else if (b.y() != b.scrollTop()) {
        b.setY(std::max(b.y() - 1, 0));
        return;
    }
    // The cursor is on scrollTop by now, so its row is also the region's first.
    const BufferRow topRow = b.bufferRow(b.cursorRow());
    const BufferRow bottomRow = b.bufferRow(ScreenRow(b.scrollBottom()));
    const std::int64_t count = b.lines().count();
    if (!b.holds(topRow)) {
        writeDebugLine(
            "reverseIndex: start index " + std::to_string(topRow.value()) + " >= lines.count " +
            std::to_string(count) + ", state: y=" + std::to_string(b.y()) +
            " yBase=" + std::to_string(b.yBase()) + " scrollTop=" + std::to_string(b.scrollTop()) +
            " scrollBottom=" + std::to_string(b.scrollBottom()) +
            " isAlternate=" + yesNo(terminal_.isCurrentBufferAlternate()));
        return;
    }
    const bool partial = terminal_.printModes_.marginMode &&
                         (b.marginLeft() > 0 || b.marginRight() < terminal_.cols_ - 1);
    if (!partial) {
        // The bottom line of the region leaves the list: its images stop counting.
        b.clearLineImages(bottomRow);
        // With y = 2 and scrollBottom = 9, seven lines starting at row 2 move down by one and land
        // on 3 to 9.
        if (b.scrollBottom() > b.y() &&
            !b.lines().moveLines(topRow.value(), b.scrollBottom() - b.y(), 1)) {
            writeDebugLine("Assertion on reverseIndex, state was: y=" + std::to_string(b.y()) +
                           " scrollTop=" + std::to_string(b.scrollTop()) + "  yDisp=" +
                           std::to_string(b.yDisp()) + " linesTop=" + std::to_string(b.linesTop()) +
                           " isAlternate=" + yesNo(terminal_.isCurrentBufferAlternate()));
        }
        b.lines().setLine(topRow.value(),
                          b.makeBlankLine(terminal_.eraseAttribute(), IsWrapped::no));
        // The sign is the opposite of the one in scroll, because the text moves down.
        terminal_.adjustSelectionsForScroll(topRow.value(), bottomRow.value(), -1);
    } else {
        const int width = b.marginRight() - b.marginLeft() + 1;
        // Runs from the bottom up, the reverse of scroll, so that each source row is read before
        // it is overwritten.
        for (std::int64_t h = bottomRow - topRow; h >= 1; --h) {
            BufferLine& line = b.lineAt(topRow + h);
            line.copyCells(b.lineAt(topRow + h - 1), b.marginLeft(), b.marginLeft(), width);
            line.blankCutWideCharacters(b.marginLeft(), b.marginRight());
            line.setIsWrapped(false);
            b.clearLineImages(topRow + h);
            line.setRenderMode(RenderLineMode::single);
        }
        BufferLine& first = b.lineAt(topRow);
        fillLine(first, b.marginLeft(), b.marginRight() + 1, terminal_.eraseCell());
        first.setIsWrapped(false);
        b.clearLineImages(topRow);
        first.setRenderMode(RenderLineMode::single);
        terminal_.invalidateSelections(topRow.value(), bottomRow.value(), b.marginLeft(),
                                       b.marginRight());
    }
    terminal_.markRowDirty(b.scrollTop());
    terminal_.markRowDirty(b.scrollBottom());
}

// Back at the left margin opens a blank column there; forward at the right margin removes the
// leftmost column of the region. Elsewhere the cursor moves by one.
void TerminalDispatch::backOrForwardIndex(IndexDirection direction) {
    Buffer& b = *terminal_.buffer_;
    if (direction == IndexDirection::back) {
        if (b.x() == b.marginLeft()) {
            shiftRegionColumns(ColumnShift::insert, b.x());
        } else {
            cursorBackward(1);
        }
        return;
    }
    if (b.x() == b.marginRight()) {
        // The removal starts at the left margin, not at the cursor, so the whole width shifts left
        // and a blank appears under the cursor.
        shiftRegionColumns(ColumnShift::remove, b.marginLeft());
    } else if (b.x() != terminal_.cols_) {
        cursorForward(1);
    }
}

void TerminalDispatch::shiftRegionColumns(ColumnShift shift, int column) {
    Buffer& b = *terminal_.buffer_;
    // The cursor must be inside the region in both directions, or nothing is shifted.
    if (b.y() < b.scrollTop() || b.y() > b.scrollBottom() || b.x() < b.marginLeft() ||
        b.x() > b.marginRight()) {
        return;
    }
    // Without margin mode the shift reaches the last column. Cells beyond this bound keep their
    // place.
    const int right = terminal_.printModes_.marginMode ? b.marginRight() : lastColumn();
    const CharData space = terminal_.eraseSpace();
    for (int r = b.scrollTop(); r <= b.scrollBottom(); ++r) {
        BufferLine& line = b.lineAt(ScreenRow(r));
        if (shift == ColumnShift::insert) {
            insertCellsInRow(line, column, 1, right, space);
        } else {
            deleteCellsInRow(line, column, 1, right, space);
        }
    }
    terminal_.markRowDirty(b.scrollTop());
    terminal_.markRowDirty(b.scrollBottom());
}

} // namespace brisel
