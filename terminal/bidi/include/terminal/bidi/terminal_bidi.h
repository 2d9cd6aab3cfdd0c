#pragma once

// The bidirectional layout of buffer rows. Rows joined by wrapping form a paragraph that is laid
// out as a whole with the Unicode bidirectional algorithm (ICU), Arabic letters shaped across
// its rows; each row gets its slice in visual order. A row in explicit mode is only reversed
// (right-to-left fallback) or left alone.
//
// Caseless: static operations plus two process-wide caches behind one mutex, held only for a
// single lookup or insertion. The screen is read through a `ScreenReader` on the terminal's
// thread; calls for distinct terminals may run on their own threads at the same time.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <terminal/bidi/bidi_row_layout.h>
#include <terminal/emulator/screen_reader.h>
#include <terminal/model/bidi.h>
#include <terminal/model/buffer_line.h>

namespace brisel {

/// The serial number of the view's font set. The layout itself does not depend on a font; the
/// serial only keeps a cached layout to the font set it was made for.
struct FontSetSerial {
    std::uint64_t value = 0;
    friend bool operator==(const FontSetSerial&, const FontSetSerial&) = default;
};

class TerminalBidi {
public:
    TerminalBidi() = delete;

    /// One logical cell of a paragraph.
    struct Cell {
        /// Offset of the cell's row from the paragraph's first row.
        std::int64_t row = 0;
        std::int64_t logicalCol = 0;
        /// Columns covered, at least 1.
        std::int64_t width = 1;
        /// One extended grapheme cluster; a space for an empty cell.
        std::u32string text;
        friend bool operator==(const Cell&, const Cell&) = default;
    };

    /// Rows [first, last] of a paragraph.
    using RowRange = std::pair<std::int64_t, std::int64_t>;

    /// The implicit layout of the paragraph holding `row`; null when the row is out of range,
    /// its line is in explicit mode or the paragraph is longer than the terminal's limit.
    /// Shared and immutable: callers for every row of a paragraph get the same object.
    static std::shared_ptr<const ParagraphResult>
    paragraphLayout(std::int64_t row, const ScreenReader& screen, int cols, FontSetSerial font);
    /// An explicit row shown right to left; none when the row is out of range.
    static std::optional<BidiRowLayout> explicitRowLayout(std::int64_t row,
                                                          const ScreenReader& screen, int cols);
    static bool lineContainsRightToLeft(const BufferLine& line, int cols,
                                        const ScreenReader& screen);
    /// [start, end] clamped into the buffer and widened to the implicit paragraphs at its ends.
    static RowRange paragraphRowRange(std::int64_t start, std::int64_t end,
                                      const ScreenReader& screen, std::int64_t maxRows);
    /// Changes whenever a line of the row's paragraph changes; 0 when the row is out of range,
    /// in explicit mode or in a paragraph longer than `maxRows`.
    static std::int64_t paragraphRevision(std::int64_t row, const ScreenReader& screen,
                                          std::int64_t maxRows);
    static std::optional<RowRange> paragraphBounds(std::int64_t row, const ScreenReader& screen,
                                                   std::int64_t maxRows);

    /// What the two caches hold now.
    struct CacheCounts {
        std::size_t paragraphEntries = 0;
        std::size_t paragraphCells = 0;
        std::size_t contentEntries = 0;
        std::size_t contentCells = 0;
        /// Paragraphs served from the content cache since the process started.
        std::uint64_t contentHits = 0;
    };
    static CacheCounts cacheCounts();
    /// Each cache is emptied before an insertion when it holds this many entries ...
    static constexpr std::size_t maximumCacheEntries = 256;
    /// ... or when the insertion would take it past this many cells (logical and visual).
    static constexpr std::size_t maximumCacheCells = std::size_t{1} << 20;
};

} // namespace brisel
