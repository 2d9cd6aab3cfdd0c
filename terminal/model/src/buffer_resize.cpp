// Resizing a buffer, and the reflow of soft-wrapped text on the normal screen.

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>

#include <terminal/model/buffer.h>
#include <terminal/model/circular_list.h>
#include <terminal/model/log.h>

namespace brisel {
namespace {

bool isBlankEndCell(const CharData& c) {
    return c.code == 0 && c.width == 1 && c.attribute.style.isEmpty() &&
           c.attribute.fg.isDefault() && c.attribute.bg.isDefault() &&
           c.attribute.underlineStyle == UnderlineStyle::none && !c.attribute.underlineColor;
}

using Group = std::vector<BufferLinePtr>;

// Whether the line's trimmed length exceeds `col`. Reads only the cells from the end down to
// the first code, never more than the part past `col`.
bool hasTextFrom(const BufferLine& line, int col) {
    const auto cells = line.liveCells();
    const std::ptrdiff_t stop = std::max(col - 1, 0);
    for (auto i = static_cast<std::ptrdiff_t>(cells.size()) - 1; i >= stop; --i) {
        const CharData& c = cells[static_cast<std::size_t>(i)];
        if (c.code != 0) {
            return i + c.width > col; // a wide character ending past `col` counts
        }
    }
    return false;
}

// Cells of group line `i` that carry text at the old width: a line that ends in a blank
// before a wide character pushed to the next line gives up that blank.
int wrappedLineLength(const Group& group, std::size_t i, int oldCols) {
    if (i + 1 == group.size()) {
        return group[i]->contentEnd();
    }
    if (isBlankEndCell(group[i]->cell(oldCols - 1)) && group[i + 1]->dataSize() > 0 &&
        group[i + 1]->cell(0).width == 2) {
        return oldCols - 1;
    }
    return oldCols;
}

void usableLengths(const Group& group, int oldCols, std::vector<int>& lengths) {
    lengths.resize(group.size());
    for (std::size_t i = 0; i < group.size(); ++i) {
        lengths[i] = wrappedLineLength(group, i, oldCols);
    }
}

std::vector<int> usableLengths(const Group& group, int oldCols) {
    std::vector<int> lengths;
    usableLengths(group, oldCols, lengths);
    return lengths;
}

void narrowedLineLengths(const Group& group, const std::vector<int>& usable, int newCols,
                         std::vector<int>& lengths) {
    std::int64_t needed = 0;
    for (int u : usable) {
        needed += u;
    }
    lengths.clear();
    std::int64_t added = 0;
    std::size_t source = 0;
    int sourceCol = 0;
    while (added < needed) {
        if (needed - added < newCols) {
            lengths.push_back(static_cast<int>(needed - added));
            break;
        }
        sourceCol += newCols;
        while (source < group.size() && sourceCol > usable[source]) {
            sourceCol -= usable[source];
            ++source;
        }
        int length = newCols;
        if (source < group.size() && sourceCol >= 1 &&
            group[source]->cell(sourceCol - 1).width == 2) {
            length = newCols - 1;
            --sourceCol;
        }
        lengths.push_back(length);
        added += length;
    }
}

// Where the cursor stands in the text of its wrapped group: the group's head line and the
// cell offset from the head's first cell.
struct CursorPlace {
    BufferLinePtr head;
    std::int64_t offset = 0;
};

// The lines of the wrapped group that starts at `headRow`.
Group groupAt(CircularBufferLineList& lines, std::int64_t headRow) {
    Group group{lines.getLinePtr(headRow)};
    for (std::int64_t row = headRow + 1; row < lines.count() && lines.getLine(row).isWrapped();
         ++row) {
        group.push_back(lines.getLinePtr(row));
    }
    return group;
}

} // namespace

void Buffer::resize(int newCols, int newRows) {
    // The cursor's group is reflowed like every other; the cursor follows its cell, so that
    // narrowing never cuts the text of the line being written.
    std::optional<CursorPlace> cursor;
    if (hasScrollback_ && newCols != _cols && _lines.count() > 0) {
        const std::int64_t cursorRow = std::clamp<std::int64_t>(_yBase + _y, 0, _lines.count() - 1);
        std::int64_t head = cursorRow;
        while (head > 0 && _lines.getLine(head).isWrapped()) {
            --head;
        }
        const Group group = groupAt(_lines, head);
        const std::vector<int> usable = usableLengths(group, _cols);
        std::int64_t offset = _x;
        for (std::int64_t i = 0; i < cursorRow - head; ++i) {
            offset += usable[static_cast<std::size_t>(i)];
        }
        cursor = CursorPlace{group.front(), offset};
    }

    _marginRight = std::min(_marginRight, newCols - 1);
    _marginLeft = std::min(_marginLeft, _marginRight);

    const std::int64_t capacity = linesCapacity(newRows);
    if (_lines.maxLength() < capacity) {
        _lines.setMaxLength(capacity);
    }

    if (_lines.count() > 0) {
        const CharData null = CharData::nullCell();
        // With a reflow to follow, lines grow as the reflow reaches them (joined rows that go
        // away are never grown).
        if (newCols > _cols && !hasScrollback_) {
            growLines(newCols);
        }
        int pulled = 0;
        if (newRows > _rows) {
            for (int r = _rows; r < newRows; ++r) {
                if (_lines.count() >= newRows + _yBase) {
                    continue;
                }
                if (_yBase > 0 && _lines.count() <= _yBase + r + pulled + 1) {
                    --_yBase;
                    ++pulled;
                    if (_yDisp > 0) {
                        setYDisp(_yDisp - 1);
                    }
                } else {
                    _lines.push(std::make_shared<BufferLine>(newCols, null, IsWrapped::no,
                                                             defaultBidiState_));
                }
            }
        } else if (newRows < _rows) {
            for (int i = 0; i < _rows - newRows; ++i) {
                if (_lines.count() <= newRows + _yBase) {
                    continue;
                }
                if (_lines.count() > _yBase + _y + 1 && !bottomLineHasContent()) {
                    _lines.setCount(_lines.count() - 1); // an empty row below the cursor
                } else {
                    // The top row goes into the scrollback; a cursor above the bottom stays on
                    // its line, so that text below it is never dropped.
                    const bool below = _lines.count() > _yBase + _y + 1;
                    ++_yBase;
                    setYDisp(_yDisp + 1);
                    if (below && _y > 0) {
                        --_y;
                    }
                }
            }
        }
        if (capacity < _lines.maxLength()) {
            shrinkCapacity(capacity);
        }
        setX(std::min(_x, newCols - 1));
        setY(std::min(_y, newRows - 1));
        if (pulled > 0) {
            setY(_y + pulled);
        }
        saved_.x = std::min(saved_.x, newCols - 1);
        _scrollTop = 0;
    }
    setScrollBottom(newRows - 1);
    tabStops_.resize(static_cast<std::size_t>(std::max(newCols, 0)), false);

    if (hasScrollback_ && newCols != _cols) {
        if (newCols > _cols) {
            reflowWider(_cols, newCols, newRows);
            growLines(newCols);
        } else {
            reflowNarrower(_cols, newCols, newRows);
        }
        recountLinesWithImages();
        if (newCols < _cols) {
            const CharData null = CharData::nullCell();
            for (std::int64_t i = 0; i < _lines.count(); ++i) {
                if (const auto& line = _lines.peekLine(i)) {
                    line->resize(newCols, null);
                }
            }
        }
        if (cursor) {
            placeCursor(cursor->head, cursor->offset, newCols, newRows);
        }
    }

    for (std::int64_t i = 0; i < _lines.count(); ++i) {
        const auto& line = _lines.peekLine(i);
        if (line && line->dataSize() < newCols) {
            logLine(LogStream::standardOutput,
                    "stop here newCols=" + std::to_string(newCols) +
                        " but the element has: " + std::to_string(line->dataSize()));
            std::abort();
        }
    }
    _rows = newRows;
    _cols = newCols;
}

void Buffer::growLines(int newCols) {
    const CharData null = CharData::nullCell();
    for (std::int64_t i = 0; i < _lines.count(); ++i) {
        // Empty slots are made later, at the width in force then.
        const auto& line = _lines.peekLine(i);
        if (line && line->dataSize() < newCols) {
            line->resize(newCols, null);
        }
    }
}

bool Buffer::bottomLineHasContent() const {
    const auto& line = _lines.peekLine(_lines.count() - 1);
    return line && line->hasContent();
}

void Buffer::placeCursor(const BufferLinePtr& head, std::int64_t offset, int newCols, int newRows) {
    const auto headRow = rowIndexOfLine(_yBase + _y, *head);
    if (!headRow) {
        return; // the group fell out of the ring: the cursor keeps its clamped place
    }
    const Group group = groupAt(_lines, *headRow);
    const std::vector<int> usable = usableLengths(group, newCols);
    std::size_t line = 0;
    std::int64_t start = 0;
    while (line + 1 < group.size() && offset >= start + usable[line]) {
        start += usable[line];
        ++line;
    }
    std::int64_t col = offset - start;
    if (col > newCols - 1) {
        // Only a cursor that was waiting to wrap after a full row stays past the last column.
        col = col == newCols && usable[line] == newCols ? newCols : newCols - 1;
    }
    const std::int64_t row = *headRow + static_cast<std::int64_t>(line) - _yBase;
    _y = static_cast<int>(std::clamp<std::int64_t>(row, 0, newRows - 1));
    _x = static_cast<int>(col);
}

void Buffer::reflowWider(int oldCols, int newCols, int newRows) {
    const CharData null = CharData::nullCell();
    std::vector<std::pair<std::int64_t, std::int64_t>> toRemove;

    for (std::int64_t t = 0; t < _lines.count() - 1;) {
        if (!_lines.getLine(t + 1).isWrapped()) {
            ++t;
            continue;
        }
        Group group{_lines.getLinePtr(t)};
        std::int64_t p = t + 1;
        while (p < _lines.count() && _lines.getLine(p).isWrapped()) {
            group.push_back(_lines.getLinePtr(p));
            ++p;
        }
        const auto k = static_cast<std::int64_t>(group.size());
        const std::vector<int> usable = usableLengths(group, oldCols);
        std::size_t dst = 0;
        int dstCol = usable[0];
        std::size_t src = 1;
        int srcCol = 0;
        while (src < group.size()) {
            const int length = usable[src];
            const int n = std::min(newCols - dstCol, length - srcCol);
            if (group[dst]->dataSize() < newCols) {
                group[dst]->resize(newCols, null);
            }
            group[dst]->copyCells(*group[src], srcCol, dstCol, n);
            dstCol += n;
            if (dstCol == newCols) {
                ++dst;
                dstCol = 0;
            }
            srcCol += n;
            if (srcCol == length) {
                ++src;
                srcCol = 0;
            }
            if (dstCol == 0 && dst > 0 && group[dst - 1]->cell(newCols - 1).width == 2) {
                // A wide character cannot straddle the new right edge: it starts the next row.
                group[dst]->setCell(0, group[dst - 1]->cell(newCols - 1));
                group[dst - 1]->setCell(newCols - 1, null);
                dstCol = 1;
            }
        }
        if (group[dst]->dataSize() < newCols) {
            group[dst]->resize(newCols, null);
        }
        group[dst]->fillRange(dstCol, std::min(newCols, group[dst]->dataSize()), null);

        std::int64_t removable = 0;
        for (auto i = static_cast<std::size_t>(k - 1); i >= 1; --i) {
            if (i > dst || group[i]->contentEnd() == 0) {
                ++removable;
            } else {
                break;
            }
        }
        if (removable > 0) {
            toRemove.emplace_back(t + k - removable, removable);
        }
        t += k;
    }
    if (toRemove.empty()) {
        return;
    }

    const std::int64_t count = _lines.count();
    CircularList<std::int64_t> order(count);
    std::int64_t removed = 0;
    std::size_t next = 0;
    for (std::int64_t row = 0; row < count; ++row) {
        if (next < toRemove.size() && row == toRemove[next].first) {
            row += toRemove[next].second - 1;
            removed += toRemove[next].second;
            ++next;
            continue;
        }
        order.push(row);
    }
    std::vector<BufferLinePtr> kept;
    kept.reserve(static_cast<std::size_t>(order.count()));
    for (std::int64_t i = 0; i < order.count(); ++i) {
        _lines.getLine(order.get(i)); // an empty slot gets its line first
        kept.push_back(_lines.takeLine(order.get(i)));
    }
    for (std::size_t i = 0; i < kept.size(); ++i) {
        _lines.storeLine(static_cast<std::int64_t>(i), std::move(kept[i]));
    }
    _lines.setCount(order.count());

    for (std::int64_t i = 0; i < removed; ++i) {
        if (_yBase != 0) {
            if (_yDisp == _yBase) {
                setYDisp(_yDisp - 1);
            }
            --_yBase;
        } else {
            if (_y > 0) {
                setY(_y - 1);
            }
            if (_lines.count() < newRows) {
                _lines.push(
                    std::make_shared<BufferLine>(newCols, null, IsWrapped::no, defaultBidiState_));
            }
        }
    }
    saved_.y = static_cast<int>(std::max<std::int64_t>(0, saved_.y - removed));
}

void Buffer::reflowNarrower(int oldCols, int newCols, int newRows) {
    const CharData null = CharData::nullCell();
    std::vector<InsertionSet> insertions;
    std::int64_t countToInsert = 0;

    // Reused from group to group.
    Group group;
    std::vector<int> usable;
    std::vector<int> lengths;
    for (std::int64_t y = _lines.count() - 1; y >= 0; --y) {
        {
            const BufferLine& candidate = _lines.getLine(y);
            const auto known = candidate.cachedContentEnd();
            if (!candidate.isWrapped() &&
                (known ? *known <= newCols : !hasTextFrom(candidate, newCols))) {
                continue;
            }
        }
        const std::int64_t last = y;
        while (_lines.getLine(y).isWrapped() && y > 0) {
            --y;
        }
        group.clear();
        for (std::int64_t row = y; row <= last; ++row) {
            group.push_back(_lines.getLinePtr(row));
        }
        const auto k = static_cast<std::int64_t>(group.size());
        const int lastLength = group.back()->contentEnd();
        // Usable lengths are taken before any cell moves, so the move below reads the same
        // text that the new lengths were computed from.
        usableLengths(group, oldCols, usable);
        narrowedLineLengths(group, usable, newCols, lengths);
        if (lengths.empty()) {
            continue;
        }
        const std::int64_t add = static_cast<std::int64_t>(lengths.size()) - k;
        if (add < 0) {
            // Only trailing blanks before wide characters shrink a group this way; it keeps
            // its lines as they are.
            continue;
        }
        const std::int64_t base =
            (_yBase == 0 && _y != _lines.count() - 1) ? std::int64_t{_y} : _lines.count();
        const std::int64_t trimmed = std::max<std::int64_t>(0, base + add - _lines.maxLength());

        // Once the rows below this group fill the ring, this group and every one above it
        // fall out of the top: their cells need not move, only their counts still steer the
        // view and the saved cursor.
        const bool fallsOut =
            _yBase != 0 && _lines.count() - (y + k) + countToInsert >= _lines.maxLength();
        if (fallsOut) {
            countToInsert += add;
            moveViewForAddedLines(add - trimmed, countToInsert, newRows);
            saved_.y = static_cast<int>(
                std::min<std::int64_t>(saved_.y + add, _yBase + std::int64_t{newRows} - 1));
            continue;
        }

        const BidiPresentationState headBidi = group.front()->bidiState();
        if (add > 0) {
            InsertionSet set;
            for (std::int64_t i = 0; i < add; ++i) {
                // Made at the new width: the cells past it would be cut at the end anyway.
                auto line = std::make_shared<BufferLine>(newCols, null, IsWrapped::yes, headBidi);
                line->setOwningBuffer(handle_);
                set.lines.push_back(line);
                group.push_back(std::move(line));
            }
            set.start = y + k + countToInsert;
            insertions.push_back(std::move(set));
            countToInsert += add;
        }
        for (const auto& line : group) {
            line->setBidiState(headBidi);
        }

        std::int64_t dst = static_cast<std::int64_t>(lengths.size()) - 1;
        int dstCol = lengths.back();
        std::int64_t src = k - 1;
        int srcCol = lastLength;
        while (src >= 0 && dst >= 0) {
            const int n = std::min(srcCol, dstCol);
            group[static_cast<std::size_t>(dst)]->copyCells(*group[static_cast<std::size_t>(src)],
                                                            srcCol - n, dstCol - n, n);
            dstCol -= n;
            if (dstCol == 0) {
                --dst;
                dstCol = dst >= 0 ? lengths[static_cast<std::size_t>(dst)] : 0;
            }
            srcCol -= n;
            if (srcCol == 0) {
                --src;
                srcCol = usable[static_cast<std::size_t>(std::max<std::int64_t>(src, 0))];
            }
        }
        for (std::size_t i = 0; i < lengths.size(); ++i) {
            if (lengths[i] < newCols) {
                group[i]->setCell(lengths[i], null);
            }
        }

        moveViewForAddedLines(add - trimmed, countToInsert, newRows);
        saved_.y = static_cast<int>(
            std::min<std::int64_t>(saved_.y + add, _yBase + std::int64_t{newRows} - 1));
    }
    applyInsertions(insertions, countToInsert);
}

void Buffer::moveViewForAddedLines(std::int64_t added, std::int64_t countToInsert, int newRows) {
    for (std::int64_t i = 0; i < added; ++i) {
        if (_yBase != 0) {
            if (_yBase < std::min(_lines.count() + countToInsert, _lines.maxLength()) - newRows) {
                if (_yDisp == _yBase) {
                    setYDisp(_yDisp + 1);
                }
                ++_yBase;
            }
        } else if (_y < newRows - 1 && !bottomLineHasContent()) {
            // The screen grows downwards into the empty rows below the cursor; a row with
            // text is never dropped for it (the screen scrolls instead).
            setY(_y + 1);
            _lines.setCount(_lines.count() - 1);
        } else {
            _yBase = 1;
            setYDisp(_yDisp + 1);
        }
    }
}

void Buffer::applyInsertions(const std::vector<InsertionSet>& sets, std::int64_t countToInsert) {
    if (sets.empty()) {
        return;
    }
    const std::int64_t n = _lines.count();
    std::vector<BufferLinePtr> old;
    old.reserve(static_cast<std::size_t>(n));
    for (std::int64_t i = 0; i < n; ++i) {
        _lines.getLine(i); // an empty slot gets its line first
        old.push_back(_lines.takeLine(i));
    }
    const std::int64_t newCount = std::min(n + countToInsert, _lines.maxLength());
    _lines.setCount(newCount);
    std::int64_t o = n - 1;
    std::int64_t inserted = 0;
    std::size_t next = 0;
    for (std::int64_t row = newCount - 1; row >= 0;) {
        if (next < sets.size() && o + inserted < sets[next].start) {
            const auto& lines = sets[next].lines;
            for (auto it = lines.rbegin(); it != lines.rend() && row >= 0; ++it) {
                _lines.setLine(row--, *it);
            }
            inserted += static_cast<std::int64_t>(lines.size());
            ++next;
        } else if (o >= 0) {
            _lines.storeLine(row--, std::move(old[static_cast<std::size_t>(o--)]));
        } else {
            break;
        }
    }
}

} // namespace brisel
