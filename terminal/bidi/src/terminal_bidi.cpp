/*
 * Finds the paragraph around a screen row, meaning a run of rows joined by wrap flags, and
 * supplies its bidirectional layout. paragraphLayout looks first in a cache keyed by position and
 * revision, then in one keyed by content, and lays the paragraph out only when both miss. Rows in
 * explicit mode stay out of this path; explicitRowLayout reverses a single row without the
 * algorithm or the caches. The row limit bounds how far a paragraph is followed, and one that
 * exceeds it gets no layout.
 */
#include <algorithm>

#include <terminal/bidi/terminal_bidi.h>

#include "joining_tables.h"
#include "paragraph_caches.h"
#include "paragraph_cells.h"
#include "paragraph_layout.h"

namespace brisel {
namespace {

using bidi::ParagraphCaches;

bool inRange(std::int64_t row, const ScreenReader& screen) {
    return row >= 0 && row < screen.lineCount();
}

bool isExplicit(const BufferLine& line) {
    return line.bidiState().supportMode == BidiSupportMode::explicit_;
}

// The rows of a content entry placed at `first`, under the paragraph's current revision.
std::shared_ptr<const ParagraphResult> resultFromCache(const bidi::CachedParagraph& cached,
                                                       std::int64_t first, std::int64_t revision) {
    auto result = std::make_shared<ParagraphResult>();
    result->baseDirection = cached.baseDirection;
    for (std::size_t i = 0; i < cached.rowsByOffset.size(); ++i) {
        if (const std::optional<BidiRowLayout>& layout = cached.rowsByOffset[i]) {
            BidiRowLayout row = *layout;
            row.paragraphRevision = revision;
            // Keys rise with i, so the end is the right hint each time.
            result->rows.emplace_hint(result->rows.end(), first + static_cast<std::int64_t>(i),
                                      std::move(row));
        }
    }
    return result;
}

} // namespace

std::optional<TerminalBidi::RowRange>
TerminalBidi::paragraphBounds(std::int64_t row, const ScreenReader& screen, std::int64_t maxRows) {
    if (!inRange(row, screen)) {
        return std::nullopt;
    }
    const std::int64_t limit = std::max<std::int64_t>(maxRows, 1);
    std::int64_t count = 1;
    std::int64_t first = row;
    while (first > 0 && screen.line(BufferRow(first)).line.isWrapped()) {
        if (count == limit) {
            return std::nullopt;
        }
        --first;
        ++count;
    }
    std::int64_t last = row;
    const std::int64_t lines = screen.lineCount();
    while (last + 1 < lines && screen.line(BufferRow(last + 1)).line.isWrapped()) {
        if (count == limit) {
            return std::nullopt;
        }
        ++last;
        ++count;
    }
    return RowRange{first, last};
}

// Returns 0 for rows that paragraphLayout would refuse: out of range, explicit, or in a paragraph
// over the limit.
std::int64_t TerminalBidi::paragraphRevision(std::int64_t row, const ScreenReader& screen,
                                             std::int64_t maxRows) {
    if (!inRange(row, screen) || isExplicit(screen.line(BufferRow(row)).line)) {
        return 0;
    }
    const auto bounds = paragraphBounds(row, screen, maxRows);
    if (!bounds) {
        return 0;
    }
    return bidi::revisionHash(screen, bounds->first, bounds->second);
}

// Widens a row range so that it does not cut through a paragraph. An end that lies in an explicit
// row or an overlong paragraph stays where it is. If start 4 lies in rows 3 to 5 and end 7 in rows
// 7 to 8, the result is 3 to 8.
TerminalBidi::RowRange TerminalBidi::paragraphRowRange(std::int64_t start, std::int64_t end,
                                                       const ScreenReader& screen,
                                                       std::int64_t maxRows) {
    const std::int64_t count = screen.lineCount();
    if (count <= 0) {
        return {start, end};
    }
    start = std::clamp<std::int64_t>(start, 0, count - 1);
    // A reversed range collapses to its start, so `end` is a valid row from here on.
    end = std::max(std::min(end, count - 1), start);
    const auto implicitBounds = [&](std::int64_t row) -> std::optional<RowRange> {
        if (isExplicit(screen.line(BufferRow(row)).line)) {
            return std::nullopt;
        }
        return paragraphBounds(row, screen, maxRows);
    };
    const auto startBounds = implicitBounds(start);
    // When both ends share a paragraph, the second walk is spared.
    if (startBounds && startBounds->first <= end && end <= startBounds->second) {
        return *startBounds;
    }
    const auto endBounds = implicitBounds(end);
    return {startBounds ? startBounds->first : start, endBounds ? endBounds->second : end};
}

bool TerminalBidi::lineContainsRightToLeft(const BufferLine& line, int cols,
                                           const ScreenReader& screen) {
    const int limit = std::min(line.dataSize(), cols);
    int col = 0;
    while (col < limit) {
        const CharData& cell = line.cell(col);
        const std::int32_t code = cell.code;
        // Codes in this range stand for clusters, so their text comes from the screen and each
        // scalar is tested.
        if (code >= 0x400000) {
            for (const char32_t c : screen.characterForCode(code)) {
                if (bidi::isRightToLeftScalar(c)) {
                    return true;
                }
            }
        } else if (code >= 0x0590 && bidi::isRightToLeftScalar(static_cast<std::uint32_t>(code))) {
            return true;
        }
        // A wide cell's trailing columns are skipped; the minimum of 1 keeps a zero width from
        // stalling the loop.
        col += std::max(1, static_cast<int>(cell.width));
    }
    return false;
}

std::shared_ptr<const ParagraphResult> TerminalBidi::paragraphLayout(std::int64_t row,
                                                                     const ScreenReader& screen,
                                                                     int cols, FontSetSerial font) {
    if (!inRange(row, screen) || isExplicit(screen.line(BufferRow(row)).line)) {
        return nullptr;
    }
    const auto bounds = paragraphBounds(row, screen, screen.maximumBidiParagraphRows());
    if (!bounds) {
        return nullptr;
    }
    const auto [first, last] = *bounds;
    // The first row's state governs the whole paragraph, whichever row was asked for.
    const BidiPresentationState state = screen.line(BufferRow(first)).line.bidiState();
    const std::int64_t revision = bidi::revisionHash(screen, first, last);
    const bidi::ParagraphKey key{screen.bufferSerial(), first, last, revision, cols, font, state};
    ParagraphCaches& caches = ParagraphCaches::shared();
    if (auto hit = caches.findParagraph(key)) {
        return hit;
    }

    bool hasRightToLeft = false;
    for (std::int64_t r = first; r <= last && !hasRightToLeft; ++r) {
        hasRightToLeft = lineContainsRightToLeft(screen.line(BufferRow(r)).line, cols, screen);
    }
    // A result without rows means that nothing needs reordering, unlike null, which means no
    // paragraph layout applies. It is stored too, so the scan is not repeated for this revision.
    if (!hasRightToLeft && state.fallbackDirection == BidiDirection::leftToRight) {
        auto result = std::make_shared<const ParagraphResult>();
        caches.storeParagraph(key, result);
        return result;
    }

    bidi::ParagraphCells cells = bidi::paragraphCells(screen, first, last, cols);
    // The key leaves out position and revision, so a paragraph that scrolls from rows 10 to 12 up
    // to rows 7 to 9 still finds its layout.
    const bidi::ParagraphContentKey contentKey{bidi::contentHash(cells.cells), last - first + 1,
                                               cols, font, state};
    if (const auto cached = caches.findContent(contentKey);
        cached != nullptr && cached->cells == cells.cells) {
        // The full comparison guards against a collision of the content hash.
        caches.countContentHit();
        auto result = resultFromCache(*cached, first, revision);
        caches.storeParagraph(key, result);
        return result;
    }

    bidi::LaidOutParagraph laid =
        bidi::layoutParagraph(cells, cols, state, hasRightToLeft, revision);
    auto cached = std::make_shared<bidi::CachedParagraph>();
    // The cells may be moved only now, after the hash, the comparison and the layout have read
    // them.
    cached->cells = std::move(cells.cells);
    cached->rowsByOffset = std::move(laid.rowsByOffset);
    cached->baseDirection = laid.baseDirection;
    // Must come before `cached` is moved into the cache. Building the result as on a content hit
    // gives both paths the same form.
    auto result = resultFromCache(*cached, first, revision);
    caches.storeContent(contentKey, std::move(cached));
    caches.storeParagraph(key, result);
    return result;
}

// Lays the row out as fully right to left. The row's support mode is not tested here, so the
// caller has to choose this path.
std::optional<BidiRowLayout> TerminalBidi::explicitRowLayout(std::int64_t row,
                                                             const ScreenReader& screen, int cols) {
    if (!inRange(row, screen)) {
        return std::nullopt;
    }
    const BufferLine& line = screen.line(BufferRow(row)).line;
    bidi::ParagraphCells cells;
    bidi::appendRowCells(line, 0, cols, screen, cells);
    const auto contentEnd =
        static_cast<int>(std::min<std::int64_t>(cells.rows[0].contentEnd, cols));
    bidi::RowAssembler assembler(cols);
    // Visual columns are filled from the left, so the blanks after the content come first, in
    // falling order. With 5 columns and single-width content in the first 3, the logical columns
    // read 4, 3, 2, 1, 0.
    for (int c = cols - 1; c >= contentEnd; --c) {
        assembler.appendBlank(c);
    }
    const bool boxMirroring = line.bidiState().boxMirroring;
    for (auto it = cells.cells.rbegin(); it != cells.cells.rend(); ++it) {
        assembler.append(it->logicalCol, it->width, bidi::mirroredDisplay(it->text, boxMirroring));
    }
    // The line's own generation serves as the revision, since the layout depends on no other row.
    return std::move(assembler).finish(BidiDirection::rightToLeft,
                                       static_cast<std::int64_t>(line.generation()));
}

TerminalBidi::CacheCounts TerminalBidi::cacheCounts() {
    return ParagraphCaches::shared().counts();
}

} // namespace brisel
