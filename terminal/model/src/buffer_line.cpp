#include <algorithm>
#include <cassert>
#include <cstring>
#include <iterator>
#include <string>

#include <terminal/model/buffer.h>
#include <terminal/model/buffer_line.h>
#include <terminal/model/log.h>
#include <terminal/model/object_serial.h>

namespace brisel {
namespace {

bool attributeHasContent(const Attribute& a) {
    return !a.isDefault();
}

// A line holds a few marks, mostly added in column order: an insertion sort, stable (a mark
// goes after the marks of its column already there).
void sortMarks(std::vector<SemanticMark>& marks) {
    const auto byColumn = [](const SemanticMark& a, const SemanticMark& b) {
        return a.column < b.column;
    };
    for (auto it = marks.begin(); it != marks.end(); ++it) {
        std::rotate(std::upper_bound(marks.begin(), it, *it, byColumn), it, std::next(it));
    }
}

// Stores two cells as three 16-byte words: a plain loop copying a 24-byte cell kept on the
// stack stalls on store forwarding at every cell, and a word per 8 bytes takes twice the stores.
// The three words are built in registers from the cell's own three: a pair assembled in a
// buffer on the stack and read back as words stalls on its narrow stores once per fill.
// Always inline: as a call (its size made it one) its set-up cost as much as a pair of cells.
[[gnu::always_inline]] inline void fillCellRun(CharData* dst, std::size_t n,
                                               const CharData& value) {
    static_assert(sizeof(CharData) == 24);
    using Words = std::uint64_t __attribute__((vector_size(16)));
    std::uint64_t w0 = 0;
    std::uint64_t w1 = 0;
    std::uint64_t w2 = 0;
    const auto* in = reinterpret_cast<const unsigned char*>(&value);
    std::memcpy(&w0, in, 8);
    std::memcpy(&w1, in + 8, 8);
    std::memcpy(&w2, in + 16, 8);
    const Words first = {w0, w1};
    const Words second = {w2, w0};
    const Words third = {w1, w2};
    auto* out = reinterpret_cast<unsigned char*>(dst);
    std::size_t i = 0;
    // Four cells a turn, then two: an erase fills a few dozen cells, and the loop's count and
    // branch cost as much as the stores of a pair.
    for (; i + 4 <= n; i += 4, out += 96) {
        std::memcpy(out, &first, 16);
        std::memcpy(out + 16, &second, 16);
        std::memcpy(out + 32, &third, 16);
        std::memcpy(out + 48, &first, 16);
        std::memcpy(out + 64, &second, 16);
        std::memcpy(out + 80, &third, 16);
    }
    if (i + 2 <= n) {
        std::memcpy(out, &first, 16);
        std::memcpy(out + 16, &second, 16);
        std::memcpy(out + 32, &third, 16);
        i += 2;
        out += 48;
    }
    if (i < n) {
        std::memcpy(out, &first, 16);
        std::memcpy(out + 16, &w2, 8);
    }
}

void fillCellRun(CharData* first, CharData* last, const CharData& value) {
    if (last > first) {
        fillCellRun(first, static_cast<std::size_t>(last - first), value);
    }
}

} // namespace

BufferLine::BufferLine(int cols, std::optional<CharData> fill, IsWrapped isWrapped,
                       BidiPresentationState bidiState)
    : isWrapped_(isWrapped == IsWrapped::yes), bidiState_(bidiState),
      fillCharacter_(fill.value_or(CharData::nullCell())), serial_(nextObjectSerial()) {
    assert(cols >= 0);
    reallocate(cols);
    dataSize_ = cols;
    fillCellRun(data_.get(), static_cast<std::size_t>(cols), fillCharacter_);
    if (fillCharacter_.code == 0) {
        contentEnd_ = 0;
        contentEndGeneration_ = generation_;
    }
    blankTailCell_ = fillCharacter_;
    blankTailGeneration_ = generation_;
}

BufferLine::BufferLine(CopyTag, const BufferLine& other)
    : isWrapped_(other.isWrapped_), bidiState_(other.bidiState_), renderMode_(other.renderMode_),
      semanticMarks_(other.semanticMarks_),
      semanticHardContinuationGroup_(other.semanticHardContinuationGroup_),
      fillCharacter_(other.fillCharacter_), images_(other.images_), serial_(nextObjectSerial()) {
    reallocate(other.dataSize_);
    dataSize_ = other.dataSize_;
    std::copy_n(other.data_.get(), other.dataSize_, data_.get());
    if (other.blankTailGeneration_ == other.generation_) {
        blankTailFrom_ = std::min(other.blankTailFrom_, dataSize_);
        blankTailCell_ = other.blankTailCell_;
        blankTailGeneration_ = generation_;
    }
}

std::shared_ptr<BufferLine> BufferLine::initCopy(const BufferLine& other) {
    return std::make_shared<BufferLine>(CopyTag{}, other);
}

void BufferLine::CellBlockDeleter::operator()(CharData* cells) const noexcept {
    std::allocator<CharData>().deallocate(cells, count);
}

BufferLine::CellBlock BufferLine::allocateCells(int count) {
    if (count <= 0) {
        return nullptr;
    }
    const auto n = static_cast<std::size_t>(count);
    return CellBlock(std::allocator<CharData>().allocate(n), CellBlockDeleter{n});
}

void BufferLine::reallocate(int cols) {
    data_ = allocateCells(cols);
    capacity_ = std::max(cols, 0);
}

bool BufferLine::cellHasContent(int index) const {
    const CharData& c = data_[index];
    return c.code != 0 || attributeHasContent(c.attribute);
}

bool BufferLine::hasContent() const {
    for (int i = 0; i < dataSize_; ++i) {
        if (cellHasContent(i)) {
            return true;
        }
    }
    return false;
}

int BufferLine::contentEnd() const {
    // Every change to the cells advances the generation, so the last answer stays valid
    // until then; reflow asks the same line several times.
    if (contentEndGeneration_ == generation_) {
        return contentEnd_;
    }
    int end = 0;
    for (int i = dataSize_ - 1; i >= 0; --i) {
        if (data_[i].code != 0) {
            end = i + data_[i].width;
            break;
        }
    }
    contentEnd_ = end;
    contentEndGeneration_ = generation_;
    return end;
}

std::string BufferLine::text(TrimRight trimRight, int startCol, int endCol,
                             SkipWideFiller skipWideFiller, const CellText& cellText) const {
    if (endCol == -1) {
        endCol = dataSize_;
    }
    if (trimRight == TrimRight::yes) {
        endCol = std::max(std::min(endCol, contentEnd()), startCol);
    }
    const int end = std::max(startCol, endCol);
    const bool skip = skipWideFiller == SkipWideFiller::yes;
    std::string out;
    for (int i = startCol; i < end; ++i) {
        const CharData& c = data_[i];
        if (skip && i >= 1 && c.code == 0 && data_[i - 1].width == 2) {
            continue;
        }
        if (cellText) {
            out += cellText(c);
        } else {
            assert(c.code >= 0);
            if (c.code > 0x10FFFF || (c.code >= 0xD800 && c.code <= 0xDFFF)) {
                out += ' ';
            } else if (c.code == 0) {
                out += '\0';
            } else {
                appendUtf8(out, static_cast<char32_t>(c.code));
            }
        }
        if (skip && c.width == 2 && i + 1 < end && data_[i + 1].code == 0) {
            ++i;
        }
    }
    return out;
}

std::vector<CharData> BufferLine::cells() const {
    return std::vector<CharData>(data_.get(), data_.get() + dataSize_);
}

std::string BufferLine::description() const {
    return text();
}

void BufferLine::setCell(int index, const CharData& cell) {
    if (index >= dataSize_) {
        logLine(LogStream::standardOutput, bufferLineIndexWarning);
        if (dataSize_ == 0) {
            return;
        }
        index = dataSize_ - 1;
    }
    assert(index >= 0);
    data_[index] = cell;
    const bool known = contentEndGeneration_ == generation_;
    const bool tailKnown = blankTailGeneration_ == generation_;
    ++generation_;
    // The cells after this one are as blank as they were: a recycled line clears only up to
    // there, not its whole width.
    if (tailKnown) {
        blankTailFrom_ = std::max(blankTailFrom_, index + 1);
        blankTailGeneration_ = generation_;
    }
    // Writing at or after the content end moves it exactly; anything else needs a scan.
    if (known && index >= contentEnd_) {
        if (cell.code != 0) {
            contentEnd_ = index + cell.width;
        }
        contentEndGeneration_ = generation_;
    }
}

void BufferLine::fillAll(const CharData& cell) {
    fillCellRun(data_.get(), static_cast<std::size_t>(capacity_), cell);
    ++generation_;
    if (cell.code == 0) {
        contentEnd_ = 0;
        contentEndGeneration_ = generation_;
    }
}

void BufferLine::fillRange(int start, int end, const CharData& cell) {
    const int stop = std::min(end, dataSize_);
    const bool known = contentEndGeneration_ == generation_;
    const bool tailKnown = blankTailGeneration_ == generation_;
    // Cells of the blank tail that equal the fill are not written again (an erase to the end
    // of a line mostly meets them).
    // Equal bytes are equal cells (the member-wise comparison is the slow part of an erase).
    const bool sameTail =
        tailKnown && (std::memcmp(static_cast<const void*>(&blankTailCell_),
                                  static_cast<const void*>(&cell), sizeof cell) == 0 ||
                      blankTailCell_ == cell);
    const int written = sameTail ? std::min(stop, std::max(blankTailFrom_, start)) : stop;
    if (start < written) {
        fillCellRun(data_.get() + start, data_.get() + written, cell);
    }
    ++generation_;
    if (known && (start >= stop || (cell.code == 0 && start >= contentEnd_))) {
        contentEndGeneration_ = generation_;
    }
    if (start < stop && stop >= capacity_ && (!sameTail || start < blankTailFrom_)) {
        // The fill reaches the end of the block: it is the blank tail from now on.
        blankTailFrom_ = std::max(start, 0);
        blankTailCell_ = cell;
        blankTailGeneration_ = generation_;
    } else if (sameTail || (tailKnown && stop <= blankTailFrom_)) {
        blankTailGeneration_ = generation_;
    }
}

void BufferLine::fillToEnd(int start, const CharData& cell) {
    if (start < 0 || start >= dataSize_ || dataSize_ < capacity_ ||
        blankTailGeneration_ != generation_ ||
        std::memcmp(static_cast<const void*>(&blankTailCell_), static_cast<const void*>(&cell),
                    sizeof cell) != 0) {
        fillRange(start, dataSize_, cell);
        return;
    }
    // What fillRange does when the tail is the same: only the cells before it are written, and
    // the tail starts at `start` from now on. The tail's cells hold `cell` already, so the count
    // goes up to whole groups of four where the block has room: writing a few of them again
    // spares the fill's last turns, whose branches the varying length makes mispredict.
    const bool known = contentEndGeneration_ == generation_;
    const int written = std::min(dataSize_, blankTailFrom_) - start;
    if (written > 0) {
        const int rounded = (written + 3) & ~3;
        fillCellRun(data_.get() + start,
                    static_cast<std::size_t>(start + rounded <= capacity_ ? rounded : written),
                    cell);
    }
    ++generation_;
    if (known && cell.code == 0 && start >= contentEnd_) {
        contentEndGeneration_ = generation_;
    }
    blankTailFrom_ = std::min(blankTailFrom_, start);
    blankTailGeneration_ = generation_;
}

void BufferLine::fillCells(const CharData& cell, int col, int len) {
    assert(len >= 0);
    fillCellRun(data_.get() + col, static_cast<std::size_t>(len), cell);
    ++generation_;
}

void BufferLine::insertCells(int pos, int n, int rightMargin, const CharData& fill) {
    assert(rightMargin >= 0 && rightMargin < dataSize_);
    pos %= rightMargin + 1;
    const int room = rightMargin + 1 - pos;
    if (n < room) {
        for (int i = rightMargin - n; i >= pos; --i) {
            data_[i + n] = data_[i];
        }
        fillCellRun(data_.get() + pos, static_cast<std::size_t>(n), fill);
        // A wide character pushed onto the margin lost its right half past it: it would cover
        // the cell beyond the margin, or reach past the end of the line.
        if (data_[rightMargin].width == 2) {
            data_[rightMargin] = fill;
        }
    } else {
        fillCellRun(data_.get() + pos, data_.get() + rightMargin + 1, fill);
    }
    shiftSemanticMarks(pos, n, rightMargin);
    ++generation_;
}

void BufferLine::deleteCells(int pos, int n, int rightMargin, const CharData& fill) {
    assert(rightMargin >= 0 && rightMargin < dataSize_);
    pos %= rightMargin + 1;
    const int room = rightMargin + 1 - pos;
    if (n < room) {
        for (int i = 0; pos + n + i <= rightMargin; ++i) {
            data_[pos + i] = data_[pos + n + i];
        }
        fillCellRun(data_.get() + rightMargin + 1 - n, data_.get() + rightMargin + 1, fill);
    } else {
        fillCellRun(data_.get() + pos, data_.get() + rightMargin + 1, fill);
    }
    shiftSemanticMarks(pos, -n, rightMargin);
    ++generation_;
}

void BufferLine::resize(int cols, const CharData& fill) {
    if (cols == dataSize_) {
        return;
    }
    // An empty fill leaves the content end where it was; a cut keeps it when it lies inside.
    const bool contentEndKnown = contentEndGeneration_ == generation_ &&
                                 (cols > dataSize_ ? fill.code == 0 : contentEnd_ <= cols);
    if (cols > dataSize_) {
        if (cols > capacity_) {
            auto grown = allocateCells(cols);
            std::copy_n(data_.get(), dataSize_, grown.get());
            data_ = std::move(grown);
            capacity_ = cols;
        }
        fillCellRun(data_.get() + dataSize_, data_.get() + cols, fill);
        dataSize_ = cols;
    } else {
        if (cols <= 0) {
            data_.reset();
            capacity_ = 0;
            dataSize_ = 0;
        } else if (cols * 2 >= capacity_) {
            // Resizes of the whole ring (reflow) keep the block: narrowing and widening back
            // then copy no cells. A block more than twice the width is given back.
            dataSize_ = cols;
        } else {
            auto shrunk = allocateCells(cols);
            std::copy_n(data_.get(), cols, shrunk.get());
            data_ = std::move(shrunk);
            capacity_ = cols;
            dataSize_ = cols;
        }
        clampSemanticMarks(cols);
    }
    ++generation_;
    if (contentEndKnown) {
        contentEndGeneration_ = generation_;
    }
}

void BufferLine::copyCells(BufferLine& src, int srcCol, int dstCol, int len) {
    const bool sameLine = &src == this;
    const bool wholeDestination = srcCol == 0 && dstCol == 0 && len >= dataSize_;
    const auto srcGroup = src.semanticHardContinuationGroup_;

    assert(len >= 0);
    if (len > 0 && !(sameLine && srcCol == dstCol)) {
        assert(srcCol >= 0 && srcCol + len <= src.dataSize_);
        assert(dstCol >= 0 && dstCol + len <= dataSize_);
        // Cells are trivially copyable; memmove is overlap-safe in either direction.
        std::memmove(static_cast<void*>(data_.get() + dstCol),
                     static_cast<const void*>(src.data_.get() + srcCol),
                     sizeof(CharData) * static_cast<std::size_t>(len));
    }

    std::vector<SemanticMark> moved;
    for (const auto& m : src.semanticMarks_) {
        if (m.column >= srcCol && m.column < std::int64_t{srcCol} + len) {
            moved.push_back(m);
        }
    }

    std::optional<Buffer::PromptStartMark> anchor;
    Buffer* buffer = owningBuffer();
    if (!moved.empty() && buffer) {
        anchor = buffer->currentPromptStartMark();
    }

    auto inRun = [](std::int64_t column, int start, int length) {
        return column >= start && column < std::int64_t{start} + length;
    };
    if (sameLine) {
        std::erase_if(semanticMarks_, [&](const SemanticMark& m) {
            return inRun(m.column, srcCol, len) || inRun(m.column, dstCol, len);
        });
    } else {
        std::erase_if(src.semanticMarks_,
                      [&](const SemanticMark& m) { return inRun(m.column, srcCol, len); });
        ++src.generation_;
        std::erase_if(semanticMarks_,
                      [&](const SemanticMark& m) { return inRun(m.column, dstCol, len); });
    }
    ++generation_;

    bool carriedAnchor = false;
    for (const auto& m : moved) {
        const SemanticMark placed{m.kind, m.column - srcCol + dstCol, m.group};
        const bool isAnchor =
            anchor && anchor->line == &src && anchor->kind == m.kind && anchor->column == m.column;
        const auto existing = std::find_if(semanticMarks_.begin(), semanticMarks_.end(),
                                           [&](const SemanticMark& e) { return e.kind == m.kind; });
        if (existing != semanticMarks_.end()) {
            bool replace = isAnchor;
            if (replace && anchor->line == this && anchor->kind == m.kind) {
                replace = existing->column != anchor->column;
            }
            if (replace) {
                semanticMarks_.erase(existing);
                ++generation_;
                semanticMarks_.push_back(placed);
                ++generation_;
                carriedAnchor = true;
            }
        } else {
            semanticMarks_.push_back(placed);
            ++generation_;
            carriedAnchor = carriedAnchor || isAnchor;
        }
    }
    if (!moved.empty()) {
        sortMarks(semanticMarks_);
        ++generation_;
        if (carriedAnchor && !sameLine && buffer) {
            buffer->setSemanticPromptStartLine(shared_from_this());
        }
    }

    if (wholeDestination) {
        setSemanticHardContinuationGroup(srcGroup);
        if (!sameLine && src.semanticHardContinuationGroup_) {
            src.semanticHardContinuationGroup_.reset();
            ++src.generation_;
        }
    }
    ++generation_;
}

void BufferLine::copyFrom(const BufferLine& other) {
    if (capacity_ < other.dataSize_) {
        reallocate(other.dataSize_);
    }
    std::copy_n(other.data_.get(), other.dataSize_, data_.get());
    dataSize_ = other.dataSize_;
    setIsWrapped(other.isWrapped_);
    setSemanticMarks(other.semanticMarks_);
    setSemanticHardContinuationGroup(other.semanticHardContinuationGroup_);
    setBidiState(other.bidiState_);
    ++generation_;
}

void BufferLine::blankCutWideCharacters(int from, int to) {
    const int first = std::max(from - 1, 0);
    const int last = std::min(to + 1, dataSize_ - 1);
    CharData* cells = data_.get();
    bool changed = false;
    for (int c = first; c <= last; ++c) {
        const int w = cells[c].width;
        const bool cut = w == 2 ? c + 1 >= dataSize_ || cells[c + 1].width != 0
                                : w == 0 && (c == 0 || cells[c - 1].width != 2);
        if (cut) {
            cells[c].code = 0;
            cells[c].width = 1;
            changed = true;
        }
    }
    if (changed) {
        ++generation_;
    }
}

void BufferLine::prefetchForReuse() const {
    const bool tailKnown = blankTailGeneration_ == generation_;
    const int cells = tailKnown ? std::min(blankTailFrom_, capacity_) : capacity_;
    const auto* bytes = reinterpret_cast<const char*>(data_.get());
    const std::size_t size = static_cast<std::size_t>(cells) * sizeof(CharData);
    for (std::size_t at = 0; at < size; at += 64) {
        __builtin_prefetch(bytes + at, 1);
    }
}

void BufferLine::clearForReuse(const Attribute& attribute) {
    CharData blank;
    blank.attribute = attribute;
    // Cells past the text written since the last clear are blank already.
    const bool tailKnown = blankTailGeneration_ == generation_ && blankTailCell_ == blank;
    const int dirty = tailKnown ? std::min(blankTailFrom_, capacity_) : capacity_;
    fillCellRun(data_.get(), static_cast<std::size_t>(dirty), blank);
    images_.reset();
    ++recycleGeneration_;
    generation_ += 2;
    contentEnd_ = 0;
    contentEndGeneration_ = generation_;
    blankTailFrom_ = 0;
    blankTailCell_ = blank;
    blankTailGeneration_ = generation_;
}

void BufferLine::setIsWrapped(bool wrapped) {
    isWrapped_ = wrapped;
    advanceKeepingCells();
}

void BufferLine::setBidiState(const BidiPresentationState& state) {
    bidiState_ = state;
    advanceKeepingCells();
}

void BufferLine::setRenderMode(RenderLineMode mode) {
    renderMode_ = mode;
    advanceKeepingCells();
}

void BufferLine::setImages(std::optional<TerminalImageList> images) {
    images_ = std::move(images);
    advanceKeepingCells();
}

void BufferLine::setSemanticMarks(std::vector<SemanticMark> marks) {
    semanticMarks_ = std::move(marks);
    ++generation_;
}

void BufferLine::setSemanticHardContinuationGroup(std::optional<std::uint64_t> group) {
    if (group != semanticHardContinuationGroup_) {
        semanticHardContinuationGroup_ = group;
        ++generation_;
    }
}

void BufferLine::setSemanticMark(SemanticPromptKind kind, std::int64_t column,
                                 std::uint64_t group) {
    std::erase_if(semanticMarks_, [kind](const SemanticMark& m) { return m.kind == kind; });
    ++generation_;
    semanticMarks_.push_back({kind, column, group});
    ++generation_;
    sortMarks(semanticMarks_);
    ++generation_;
}

void BufferLine::shiftSemanticMarks(std::int64_t start, std::int64_t delta, std::int64_t end) {
    if (delta == 0 || semanticMarks_.empty()) {
        return;
    }
    for (auto& m : semanticMarks_) {
        if (m.column >= start && m.column <= end) {
            m.column = std::min(std::max(m.column + delta, start), end);
        }
    }
    ++generation_;
}

void BufferLine::clampSemanticMarks(std::int64_t cols) {
    if (semanticMarks_.empty()) {
        return;
    }
    if (cols <= 0) {
        semanticMarks_.clear();
    } else {
        for (auto& m : semanticMarks_) {
            m.column = std::min(std::max(m.column, std::int64_t{0}), cols - 1);
        }
    }
    ++generation_;
}

void BufferLine::clearSemanticState() {
    semanticMarks_.clear();
    advanceKeepingCells();
    if (semanticHardContinuationGroup_) {
        semanticHardContinuationGroup_.reset();
        advanceKeepingCells();
    }
}

Buffer* BufferLine::owningBuffer() const {
    const auto handle = owningBuffer_.lock();
    return handle ? handle->buffer : nullptr;
}

} // namespace brisel
