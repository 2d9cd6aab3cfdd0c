/*
 * Keeps a terminal screen and its scrollback in one ring of lines, together with the cursor,
 * margins, tab stops and a count of lines that carry images. The ring calls back into the buffer
 * when it needs an empty line and when lines are pushed, recycled or attached, which keeps the
 * image count and line ownership current. Operations that cut old lines off by moving the ring's
 * start also move the row offsets and then recount the images. A new or cleared buffer gets its
 * ring set up first and its screen rows afterwards, through fillViewportRows.
 */
#include <algorithm>
#include <cassert>
#include <limits>

#include <terminal/model/buffer.h>
#include <terminal/model/object_serial.h>

namespace brisel {
namespace {

constexpr std::int64_t maximumRingLength = std::numeric_limits<std::int32_t>::max();

// The value curAttr has at creation: the attribute of blanks made without one.
constexpr Attribute initialCurAttr() {
    Attribute a;
    a.bg = Attribute::Color::defaultInvertedColor();
    return a;
}

} // namespace

// The ring begins with length 0 and gets its real size in the body, where the scrollback fields
// that linesCapacity reads are already initialised.
Buffer::Buffer(int cols, int rows, int tabStopWidth, std::optional<std::int64_t> scrollbackLines,
               BidiPresentationState bidiState)
    : _lines(0), _scrollBottom(rows - 1), _marginRight(cols - 1),
      hasScrollback_(scrollbackLines.has_value()), _cols(cols), _rows(rows),
      scrollback_(scrollbackLines), curAttr_(initialCurAttr()), defaultBidiState_(bidiState),
      handle_(std::make_shared<BufferHandle>(BufferHandle{this})), serial_(nextObjectSerial()) {
    _lines = CircularBufferLineList(linesCapacity(rows));
    setUpRing(_lines);
    resetTabStops(-1, tabStopWidth);
}

Buffer::~Buffer() {
    // Lines reach their buffer through this shared handle, so a line that outlives the buffer
    // finds null instead of a dangling pointer.
    handle_->buffer = nullptr;
}

// Without scrollback the ring holds just the screen; otherwise 24 rows with 1000 scrollback lines
// give 1024. The sum is formed in 64 bits before it is capped.
std::int64_t Buffer::linesCapacity(int rows) const {
    if (!hasScrollback_) {
        return rows;
    }
    return std::min(std::int64_t{rows} + scrollback_.value_or(0), maximumRingLength);
}

// Needed again whenever _lines is replaced by a new ring, as in clear(), because the functions
// belong to the ring object.
void Buffer::setUpRing(CircularBufferLineList& ring) {
    // The ring lives inside this buffer and dies with it, so its functions may refer to it.
    ring.makeEmpty = [this](std::int64_t slot) { return makeEmptyLine(slot); };
    installLineCallbacks();
}

void Buffer::installLineCallbacks() {
    // The count is of lines, not images, so a line changes it by one however many images it holds.
    _lines.onLineRecycled = [this](bool hadImages) {
        if (hadImages) {
            --_linesWithImagesCount;
        }
    };
    _lines.onLinePushed = [this](bool hasImages) {
        if (hasImages) {
            ++_linesWithImagesCount;
        }
    };
    _lines.onLineAttached = [handle = handle_](BufferLine& line) {
        if (!line.isOwnedBy(handle)) {
            line.setOwningBuffer(handle);
        }
    };
}

// Leaves semanticGroupCounter_ running; clear() zeroes it separately.
void Buffer::resetSemanticPrompt() {
    semanticContent_ = SemanticContent::none();
    semanticInput_ = SemanticInputState::idle;
    semanticClickMode_ = SemanticPromptClickMode::none();
    semanticUsesSpecialCursorKeys_ = false;
    semanticPromptStartLine_.reset();
    activeSemanticGroupID_ = 0;
}

// Fits the stops to the current width: surplus entries are dropped and missing columns get no
// stop.
void Buffer::setTabStops(const std::vector<bool>& stops) {
    tabStops_ = stops;
    tabStops_.resize(static_cast<std::size_t>(std::max(_cols, 0)), false);
}

void Buffer::clear() {
    setYDisp(0);
    linesTop_ = 0;
    _x = 0;
    _y = 0;
    _yBase = 0;
    _lines = CircularBufferLineList(linesCapacity(_rows));
    setUpRing(_lines);
    // The old lines went with the old ring, so the count starts over together with it.
    _linesWithImagesCount = 0;
    _scrollTop = 0;
    setScrollBottom(_rows - 1);
    _marginLeft = 0;
    _marginRight = _cols - 1;
    resetSemanticPrompt();
    semanticGroupCounter_ = 0;
}

// An absent value turns scrollback off, while 0 keeps it on with no extra lines; both give a
// capacity of one screen. Growing only raises the limit, but shrinking may have to drop lines
// first.
void Buffer::setScrollback(std::optional<std::int64_t> lines) {
    scrollback_ = lines;
    hasScrollback_ = lines.has_value();
    const std::int64_t c = linesCapacity(_rows);
    const std::int64_t m = _lines.maxLength();
    if (c == m) {
        return;
    }
    if (c > m) {
        _lines.setMaxLength(c);
        return;
    }
    shrinkCapacity(c);
}

void Buffer::shrinkCapacity(std::int64_t capacity) {
    // The oldest lines go; the screen, the view and the saved cursor keep their lines.
    const std::int64_t d = _lines.count() - capacity;
    if (d > 0) {
        // With 1100 lines and a capacity of 1024, d is 76: the start moves on by 76 and a _yBase
        // of 1076 becomes 1000, which is still the same line.
        _lines.setStartIndex(_lines.startIndex() + d);
        _lines.setCount(capacity);
        _yBase = std::max<std::int64_t>(0, _yBase - d);
        setYDisp(std::max<std::int64_t>(0, _yDisp - d));
        saved_.y = static_cast<int>(std::max<std::int64_t>(0, saved_.y - d));
        // The dropped lines may have carried images.
        recountLinesWithImages();
    }
    _lines.setMaxLength(capacity);
}

// Drops the _yBase lines above the screen, so the screen's first line becomes row 0 and the view
// returns to it.
void Buffer::discardScrollback() {
    if (_yBase <= 0) {
        return;
    }
    const std::int64_t old = _yBase;
    _lines.setStartIndex(_lines.startIndex() + old);
    _lines.setCount(_lines.count() - old);
    _yBase = 0;
    setYDisp(0);
    saved_.y = static_cast<int>(std::max<std::int64_t>(0, saved_.y - old));
    recountLinesWithImages();
}

// Works only on an empty ring, so existing lines are never overwritten. Each row gets a line
// object of its own.
void Buffer::fillViewportRows(std::optional<Attribute> attribute) {
    if (_lines.count() != 0) {
        return;
    }
    const Attribute a = attribute.value_or(Attribute{});
    for (int i = 0; i < _rows; ++i) {
        _lines.push(makeBlankLine(a, IsWrapped::no));
    }
}

void Buffer::resetSavedCursor() {
    saved_.x = 0;
    saved_.y = 0;
    saved_.attr = Attribute{};
    saved_.charset = nullptr;
    saved_.originMode = false;
    saved_.marginMode = false;
    saved_.wraparound = false;
    saved_.reverseWraparound = false;
    // The horizontal margins are opened to the full width as well, although they are not part of
    // the saved cursor.
    _marginLeft = 0;
    _marginRight = _cols - 1;
}

BufferLinePtr Buffer::makeBlankLine(const Attribute& attribute, IsWrapped isWrapped) {
    CharData fill;
    fill.attribute = attribute;
    auto line = std::make_shared<BufferLine>(_cols, fill, isWrapped, defaultBidiState_);
    // The line needs its owner even before it enters the ring: BufferLine::copyCells uses it to
    // find and move the prompt start.
    line->setOwningBuffer(handle_);
    return line;
}

BufferLinePtr Buffer::makeEmptyLine(std::int64_t) {
    return makeBlankLine(Attribute{}, IsWrapped::no);
}

BufferLinePtr Buffer::blankLine() {
    return makeEmptyLine(0);
}

// Only the colours are taken over, so a blank does not inherit styles such as underline or
// inverse. The code is a real space rather than 0, so BufferLine::contentEnd counts the cell as
// content.
CharData Buffer::blankCell(std::optional<Attribute> attribute) const {
    CharData cell;
    cell.code = ' ';
    if (attribute) {
        cell.attribute.fg = attribute->fg;
        cell.attribute.bg = attribute->bg;
        cell.attribute.underlineColor = attribute->underlineColor;
    } else {
        cell.attribute = initialCurAttr();
    }
    return cell;
}

// Only the column is checked here; the row goes to the ring as it is.
CharData Buffer::charData(int col, std::int64_t row) {
    BufferLine& line = _lines.getLine(row);
    if (col < 0 || col >= line.dataSize()) {
        return CharData::nullCell();
    }
    return line.cell(col);
}

CharData Buffer::viewCharData(int col, std::int64_t row) {
    return charData(col, row + _yDisp);
}

// Finds the line by identity, not by content, searching outwards from the hint with the higher row
// first at each distance. With 10 lines and a hint of 8 the order is 8, 9, 7, 6, 5. A good hint
// therefore makes the search short, and a stale one is clamped into range.
std::optional<std::int64_t> Buffer::rowIndexOfLine(std::int64_t hint, const BufferLine& line) {
    const std::int64_t count = _lines.count();
    if (count == 0) {
        return std::nullopt;
    }
    hint = std::clamp<std::int64_t>(hint, 0, count - 1);
    auto matches = [&](std::int64_t row) { return _lines.peekLine(row).get() == &line; };
    if (matches(hint)) {
        return hint;
    }
    for (std::int64_t d = 1;; ++d) {
        const bool below = hint + d < count;
        const bool above = hint - d >= 0;
        if (!below && !above) {
            return std::nullopt;
        }
        if (below && matches(hint + d)) {
            return hint + d;
        }
        if (above && matches(hint - d)) {
            return hint - d;
        }
    }
}

// With -1 all stops are rebuilt from column 0. Any other start keeps the existing stops and
// continues the pattern from the stop at or before it: widening from 20 to 40 columns with from 20
// and width 8 finds 16, then sets 16, 24 and 32.
void Buffer::resetTabStops(int from, int tabStopWidth) {
    // A width of 0 would keep the loop below from advancing.
    assert(tabStopWidth >= 1);
    int start = from;
    if (from == -1) {
        tabStops_.assign(static_cast<std::size_t>(std::max(_cols, 0)), false);
        start = 0;
    } else {
        tabStops_.resize(static_cast<std::size_t>(std::max(_cols, 0)));
        const int k = std::min(_cols - 1, from);
        if (k >= 0 && !tabStops_[static_cast<std::size_t>(k)]) {
            start = previousTabStop(k);
        }
    }
    for (int c = start; c < _cols; c += tabStopWidth) {
        if (c >= 0) {
            tabStops_[static_cast<std::size_t>(c)] = true;
        }
    }
}

void Buffer::setTabStop(int col) {
    if (col >= 0 && static_cast<std::size_t>(col) < tabStops_.size()) {
        tabStops_[static_cast<std::size_t>(col)] = true;
    }
}

void Buffer::clearTabStop(int col) {
    if (col >= 0 && static_cast<std::size_t>(col) < tabStops_.size()) {
        tabStops_[static_cast<std::size_t>(col)] = false;
    }
}

// Searches strictly after the start, where -1 stands for the cursor column, and falls back to the
// limit. With 80 columns and stops every 8, column 3 gives 8 and column 75 gives 79.
int Buffer::nextTabStop(UseMargin useMargin, int from) const {
    const int limit = useMargin == UseMargin::yes ? _marginRight : _cols - 1;
    if (from == -1) {
        from = _x;
    }
    if (from + 1 > limit) {
        return limit;
    }
    for (int c = from + 1;; ++c) {
        const bool stop = c >= 0 && static_cast<std::size_t>(c) < tabStops_.size() &&
                          tabStops_[static_cast<std::size_t>(c)];
        if (stop || c >= limit) {
            return std::min(c, limit);
        }
    }
}

// Searches strictly before the start, so a stop at the start itself does not count: with stops
// every 8, column 16 gives 8. Without an earlier stop the result is 0.
int Buffer::previousTabStop(int from) const {
    if (from == -1) {
        from = _x;
    }
    if (from < 0) {
        return std::min(from, _cols - 1);
    }
    for (int c = from - 1; c >= 0; --c) {
        if (static_cast<std::size_t>(c) < tabStops_.size() &&
            tabStops_[static_cast<std::size_t>(c)]) {
            return std::min(c, _cols - 1);
        }
    }
    return 0;
}

void Buffer::clearLineImages(BufferRow row) {
    BufferLine& line = lineAt(row);
    if (line.images()) {
        --_linesWithImagesCount;
        line.setImages(std::nullopt);
    }
}

void Buffer::attachImage(std::shared_ptr<TerminalImage> image, std::int64_t row) {
    assert(row >= 0 && row < _lines.count());
    BufferLine& line = _lines.getLine(row);
    if (line.images()) {
        // The list is extended as a copy and handed back through setImages, so the line registers
        // the change. The line was already counted.
        TerminalImageList images = *line.images();
        images.push_back(std::move(image));
        line.setImages(std::move(images));
        return;
    }
    line.setImages(TerminalImageList{std::move(image)});
    ++_linesWithImagesCount;
}

void Buffer::replaceLineImages(std::int64_t row, TerminalImageList kept) {
    // An empty list must not be stored: a line counts as having images as soon as a list is
    // present, even one without entries.
    if (kept.empty()) {
        clearLineImages(BufferRow(row));
        return;
    }
    BufferLine& line = _lines.getLine(row);
    if (!line.images()) {
        ++_linesWithImagesCount;
    }
    line.setImages(std::move(kept));
}

void Buffer::recountLinesWithImages() {
    std::int64_t n = 0;
    for (std::int64_t i = 0; i < _lines.count(); ++i) {
        // A ring slot may hold no line yet, hence the null check.
        const auto& line = _lines.peekLine(i);
        if (line && line->images()) {
            ++n;
        }
    }
    _linesWithImagesCount = n;
}

} // namespace brisel
