// The logical lines' text and the per-cell offset table behind every search.
#include <algorithm>
#include <chrono>

#include <terminal/emulator/search_line_cache.h>
#include <terminal/emulator/terminal.h>

namespace brisel {
namespace {

// Characters above 0xFFFF become a surrogate pair. U+1F600 leaves 0xF600 after the subtraction,
// whose upper bits 0x3D give 0xD83D and whose lower ten bits 0x200 give 0xDE00.
void appendUtf16(std::u16string& out, char32_t c) {
    if (c < 0x10000) {
        out.push_back(static_cast<char16_t>(c));
    } else {
        c -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    }
}

// Null for a row outside the buffer lets buildLine ask for the row after the last one. The pointer
// does not own the line.
const BufferLine* lineOf(const Buffer& buffer, std::int64_t row) {
    if (row < 0 || row >= buffer.lines().count()) {
        return nullptr;
    }
    return buffer.lines().peekLine(row).get();
}

} // namespace

// Seconds from a monotonic clock, so a change of the system time cannot expire the cache early or
// keep it too long.
SearchClock steadySearchClock() {
    return [] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    };
}

std::int32_t SearchLineText::rowEnd(std::int32_t k) const {
    return k + 1 < rowCount() ? lineOffsets[k + 1] : static_cast<std::int32_t>(text.size());
}

// Must run before a search uses the cache. The time is renewed on each call, so the cache expires
// after a pause between calls and not at a fixed age. A changed row count drops every entry, since
// the entries are indexed by row.
void SearchLineCache::refresh() {
    const double now = clock_();
    const auto count = static_cast<std::size_t>(terminal_.buffer().lines().count());
    if (!linesCache_ || now - lastAccessTimestamp_ >= expirySeconds ||
        linesCache_->size() != count) {
        linesCache_.emplace(count);
    }
    lastAccessTimestamp_ = now;
}

// Leaves no cache at all, so line() builds into the scratch line until the next refresh().
void SearchLineCache::invalidate() {
    linesCache_.reset();
    lastAccessTimestamp_ = 0;
}

// Expects the first row of a logical line, which searchLine makes sure of. The entry is built on
// first use and handed out as mutable because findPlain stores its folded forms in it. A reference
// to the scratch line holds only until the next call that falls outside the cache.
SearchLineText& SearchLineCache::line(std::int64_t row) {
    if (linesCache_ && row >= 0 && row < static_cast<std::int64_t>(linesCache_->size())) {
        auto& slot = (*linesCache_)[row];
        if (slot == nullptr) {
            slot = std::make_unique<SearchLineText>(buildLine(row, true));
        }
        return *slot;
    }
    // Outside the cache (none held): built for this one use.
    scratch_ = buildLine(row, true);
    return scratch_;
}

void SearchLineCache::store(std::int64_t row, SearchLineText line) {
    if (linesCache_ && row >= 0 && row < static_cast<std::int64_t>(linesCache_->size())) {
        (*linesCache_)[row] = std::make_unique<SearchLineText>(std::move(line));
    }
}

// Joins a row and its wrapped successors into one text. `cellStarts` has an entry per cell,
// `lineOffsets` one per row, and `rowCells` one more than there are rows, so row k's cells lie
// between entries k and k + 1. With 4 columns, "abcd" wrapped into "ef" gives offsets {0, 4} and
// row cells {0, 4, 6}.
SearchLineText SearchLineCache::buildLine(std::int64_t row, bool trim) const {
    SearchLineText out;
    out.lineOffsets.push_back(0);
    out.rowCells.push_back(0);
    const Buffer& buffer = terminal_.buffer();
    const int cols = static_cast<int>(terminal_.cols());
    const BufferLine* line = lineOf(buffer, row);
    if (line == nullptr) {
        // A missing row still counts as one row without cells, so lookups of entry k + 1 stay in
        // range.
        out.rowCells.push_back(0);
        return out;
    }
    for (std::int64_t r = row;; ++r) {
        const BufferLine* next = lineOf(buffer, r + 1);
        const bool continues = next != nullptr && next->isWrapped();
        int count = std::min(line->dataSize(), cols);
        // Only the last row loses its trailing blanks; in a row that continues they are part of
        // the text between two words.
        if (trim && !continues) {
            count = std::min(line->contentEnd(), count);
        }
        const auto rowBegin = out.cellStarts.size();
        int previousWidth = 1;
        for (int c = 0; c < count; ++c) {
            const CharData& cell = line->cell(c);
            // The second cell of a wide character has width 0, or is an empty cell directly after
            // a cell of width 2. It adds no text, as a space there would split adjacent wide
            // characters.
            const bool rightHalf = cell.width == 0 || (cell.code == 0 && previousWidth == 2);
            previousWidth = cell.width;
            if (rightHalf) {
                out.cellStarts.push_back(-1);
                continue;
            }
            out.cellStarts.push_back(static_cast<std::int32_t>(out.text.size()));
            if (cell.code == 0) {
                // An empty cell reads as a space, which keeps the text on both sides apart.
                out.text.push_back(u' ');
            } else if (cell.code <= maximumScalarCellCode) {
                appendUtf16(out.text,
                            isValidScalar(cell.code) ? static_cast<char32_t>(cell.code) : U' ');
            } else {
                // Codes above the scalar range are looked up in the terminal and may add several
                // characters to a single cell.
                for (char32_t c32 : terminal_.characterForCode(cell.code)) {
                    appendUtf16(out.text, c32 == 0 ? U' ' : c32);
                }
            }
        }
        // A right half holds the start of the text after it.
        auto after = static_cast<std::int32_t>(out.text.size());
        // Walks backward to replace each -1 with the start that follows it: {0, 1, -1, 2} becomes
        // {0, 1, 2, 2}. The starts must ascend for the binary search in cellAt.
        for (std::size_t i = out.cellStarts.size(); i-- > rowBegin;) {
            if (out.cellStarts[i] < 0) {
                out.cellStarts[i] = after;
            }
            after = out.cellStarts[i];
        }
        // A blank left at the end of the row where a wide character did not fit.
        if (continues && count > 0 && count == cols && next->dataSize() > 0 &&
            next->cell(0).width == 2) {
            const CharData& last = line->cell(count - 1);
            // The start must be one unit before the end, which shows that this cell added just the
            // one space about to be removed. The cell stays in the table with the start of the
            // next row's text, so columns still line up.
            if (last.code == 0 && last.width <= 1 && !out.text.empty() &&
                out.cellStarts.back() == static_cast<std::int32_t>(out.text.size()) - 1) {
                out.text.pop_back();
                out.cellStarts.back() = static_cast<std::int32_t>(out.text.size());
            }
        }
        out.rowCells.push_back(static_cast<std::int32_t>(out.cellStarts.size()));
        if (!continues) {
            break;
        }
        // Recorded after the blank is removed, or the next row would begin one unit too late.
        out.lineOffsets.push_back(static_cast<std::int32_t>(out.text.size()));
        line = next;
    }
    return out;
}

} // namespace brisel
