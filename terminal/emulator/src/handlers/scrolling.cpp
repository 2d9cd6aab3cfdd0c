#include <terminal/emulator/terminal.h>

#include "terminal/debug_lines.h"

namespace brisel {
namespace {
const char* yesNo(bool b) {
    return b ? "true" : "false";
}
} // namespace

void Terminal::scroll(IsWrapped isWrapped) {
    Buffer& b = *buffer;
    const std::int64_t topRow = b._yBase + b._scrollTop;
    const std::int64_t bottomRow = b._yBase + b._scrollBottom;
    const std::int64_t count = b._lines.count();
    const bool wrapped = isWrapped == IsWrapped::yes;
    const BidiPresentationState bidi =
        wrapped && bottomRow < count ? b.lineAt(bottomRow).bidiState() : currentBidiState;
    const Attribute erase = eraseAttribute();
    if (blankLine == nullptr || blankLine->dataSize() != cols || blankLine->dataSize() == 0 ||
        !blankLine->cell(0).attribute.equals(erase)) {
        blankLine = b.makeBlankLine(erase, IsWrapped::no);
    }
    blankLine->setIsWrapped(wrapped);
    blankLine->setBidiState(bidi);
    blankLine->advanceGeneration();

    auto fullListSteps = [&] {
        if (b.hasScrollback) {
            ++b.linesTop;
        }
        adjustSelectionsForScroll(0, b._lines.count() - 1, 1);
        if (userScrolling) {
            b._yDisp = std::max<std::int64_t>(b._yDisp - 1, 0);
        }
    };

    const bool partial = marginMode && (b._marginLeft > 0 || b._marginRight < cols - 1);
    if (partial) {
        const int width = b._marginRight - b._marginLeft + 1;
        for (std::int64_t r = topRow; r < bottomRow; ++r) {
            BufferLine& line = b.lineAt(r);
            BufferLine& below = b.lineAt(r + 1);
            line.copyCells(below, b._marginLeft, b._marginLeft, width);
            line.setIsWrapped(false);
            line.setBidiState(below.bidiState());
            b.clearLineImages(r);
            line.setRenderMode(RenderLineMode::single);
        }
        BufferLine& last = b.lineAt(bottomRow);
        fillLine(last, b._marginLeft, b._marginRight + 1, eraseCell());
        last.setIsWrapped(false);
        last.setBidiState(currentBidiState);
        b.clearLineImages(bottomRow);
        last.setRenderMode(RenderLineMode::single);
        invalidateSelections(topRow, bottomRow, b._marginLeft, b._marginRight);
    } else if (b._scrollTop > 0) {
        if (bottomRow >= count) {
            writeDebugLine("scroll: bottomRow " + std::to_string(bottomRow) + " >= lines.count " +
                           std::to_string(count) + ", state: yBase=" + std::to_string(b._yBase) +
                           " scrollTop=" + std::to_string(b._scrollTop) +
                           " scrollBottom=" + std::to_string(b._scrollBottom) +
                           " isAlternate=" + yesNo(isCurrentBufferAlternate()));
            return;
        }
        if (bottomRow > topRow && !b._lines.moveLines(topRow + 1, bottomRow - topRow, -1)) {
            writeDebugLine(
                "Assertion on scroll, state was: bottomRow=" + std::to_string(bottomRow) +
                " topRow=" + std::to_string(topRow) + " yDisp=" + std::to_string(b._yDisp) +
                " linesTop=" + std::to_string(b.linesTop) +
                " isAlternate=" + yesNo(isCurrentBufferAlternate()));
        }
        b._lines.setLine(bottomRow, BufferLine::initCopy(*blankLine));
        adjustSelectionsForScroll(topRow, bottomRow, 1);
    } else if (bottomRow == count - 1) {
        if (count == b._lines.maxLength()) {
            b._lines.recycleOldest(erase);
            BufferLine& line = b.lineAt(count - 1);
            line.setIsWrapped(wrapped);
            line.setBidiState(bidi);
            fullListSteps();
        } else {
            b._lines.push(BufferLine::initCopy(*blankLine));
            ++b._yBase;
            if (!userScrolling) {
                ++b._yDisp;
            }
        }
    } else {
        const bool wasFull = count == b._lines.maxLength();
        const BufferLinePtr line = BufferLine::initCopy(*blankLine);
        b._lines.splice(
            bottomRow + 1, 0, std::span<const BufferLinePtr>(&line, 1),
            [this](std::int64_t index) { markBufferRowDirty(*buffer, index - buffer->_yDisp); });
        if (wasFull) {
            fullListSteps();
        } else {
            ++b._yBase;
            if (!userScrolling) {
                ++b._yDisp;
            }
        }
    }

    if (!userScrolling) {
        b._yDisp = b._yBase;
    }
    refreshStart = std::min<std::int64_t>(refreshStart, b._scrollTop);
    refreshEnd = std::max<std::int64_t>(refreshEnd, b._scrollBottom);
    if (!(b._scrollTop == 0 && b._scrollBottom == rows - 1 && b.hasScrollback)) {
        markRowDirty(b._scrollTop);
        markRowDirty(b._scrollBottom);
    }
    if (b.hasLinesWithImages() && imageHooks != nullptr) {
        imageHooks->linesMoved(*this);
    }
    if (auto d = delegate()) {
        d->viewOriginScrolled(*this, b._yDisp);
    }
}

void Terminal::reverseIndex() {
    clampCursor(Strict::yes);
    Buffer& b = *buffer;
    if (marginMode) {
        if (b._x < b._marginLeft) {
            if (b._y != b._scrollTop && b._y != 0) {
                --b._y;
            }
            return;
        }
        if (b._y != b._scrollTop) {
            b._y = std::max(b._y - 1, 0);
            return;
        }
        if (b._x > b._marginRight) {
            return;
        }
    } else if (b._y != b._scrollTop) {
        b._y = std::max(b._y - 1, 0);
        return;
    }
    const std::int64_t topRow = b._yBase + b._y;
    const std::int64_t bottomRow = b._yBase + b._scrollBottom;
    const std::int64_t count = b._lines.count();
    if (topRow >= count) {
        writeDebugLine("reverseIndex: start index " + std::to_string(topRow) + " >= lines.count " +
                       std::to_string(count) + ", state: y=" + std::to_string(b._y) + " yBase=" +
                       std::to_string(b._yBase) + " scrollTop=" + std::to_string(b._scrollTop) +
                       " scrollBottom=" + std::to_string(b._scrollBottom) +
                       " isAlternate=" + yesNo(isCurrentBufferAlternate()));
        return;
    }
    const bool partial = marginMode && (b._marginLeft > 0 || b._marginRight < cols - 1);
    if (!partial) {
        if (b._scrollBottom > b._y && !b._lines.moveLines(topRow, b._scrollBottom - b._y, 1)) {
            writeDebugLine("Assertion on reverseIndex, state was: y=" + std::to_string(b._y) +
                           " scrollTop=" + std::to_string(b._scrollTop) + "  yDisp=" +
                           std::to_string(b._yDisp) + " linesTop=" + std::to_string(b.linesTop) +
                           " isAlternate=" + yesNo(isCurrentBufferAlternate()));
        }
        b._lines.setLine(topRow, b.makeBlankLine(eraseAttribute(), IsWrapped::no));
        adjustSelectionsForScroll(topRow, bottomRow, -1);
    } else {
        const int width = b._marginRight - b._marginLeft + 1;
        for (std::int64_t h = bottomRow - topRow; h >= 1; --h) {
            BufferLine& line = b.lineAt(topRow + h);
            line.copyCells(b.lineAt(topRow + h - 1), b._marginLeft, b._marginLeft, width);
            line.setIsWrapped(false);
            b.clearLineImages(topRow + h);
            line.setRenderMode(RenderLineMode::single);
        }
        BufferLine& first = b.lineAt(topRow);
        fillLine(first, b._marginLeft, b._marginRight + 1, eraseCell());
        first.setIsWrapped(false);
        b.clearLineImages(topRow);
        first.setRenderMode(RenderLineMode::single);
        invalidateSelections(topRow, bottomRow, b._marginLeft, b._marginRight);
    }
    markRowDirty(b._scrollTop);
    markRowDirty(b._scrollBottom);
}

void Terminal::backOrForwardIndex(IndexDirection direction) {
    Buffer& b = *buffer;
    if (direction == IndexDirection::back) {
        if (b._x == b._marginLeft) {
            shiftRegionColumns(ColumnShift::insert, b._x);
        } else {
            cursorBackward(Params{1});
        }
        return;
    }
    if (b._x == b._marginRight) {
        shiftRegionColumns(ColumnShift::remove, b._marginLeft);
    } else if (b._x != cols) {
        cursorForward(Params{1});
    }
}

void Terminal::shiftRegionColumns(ColumnShift shift, int column) {
    Buffer& b = *buffer;
    if (b._y < b._scrollTop || b._y > b._scrollBottom || b._x < b._marginLeft ||
        b._x > b._marginRight) {
        return;
    }
    const int right = marginMode ? b._marginRight : static_cast<int>(cols) - 1;
    const CharData space = eraseSpace();
    for (int r = b._scrollTop; r <= b._scrollBottom; ++r) {
        BufferLine& line = cursorScreenLine(r);
        if (shift == ColumnShift::insert) {
            insertCellsInRow(line, column, 1, right, space);
        } else {
            deleteCellsInRow(line, column, 1, right, space);
        }
    }
    markRowDirty(b._scrollTop);
    markRowDirty(b._scrollBottom);
}

} // namespace brisel
