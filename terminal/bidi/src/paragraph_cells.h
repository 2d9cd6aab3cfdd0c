#pragma once

// A paragraph's logical cells read from the screen, and the two hashes its caches key on.

#include <cstddef>
#include <cstdint>
#include <vector>

#include <terminal/bidi/terminal_bidi.h>

namespace brisel::bidi {

/// Where one row's cells lie in the paragraph's list, and where its content ends.
struct RowSpan {
    std::size_t start = 0;
    std::size_t end = 0;
    /// The end column of the row's last cell; 0 for a row without cells.
    std::int64_t contentEnd = 0;
    friend bool operator==(const RowSpan&, const RowSpan&) = default;
};

struct ParagraphCells {
    /// Rows are offsets from the paragraph's first row.
    std::vector<TerminalBidi::Cell> cells;
    std::vector<RowSpan> rows;
};

/// Appends the cells of one line up to its content end (clamped to `cols`) as row `rowOffset`.
void appendRowCells(const BufferLine& line, std::int64_t rowOffset, int cols,
                    const ScreenReader& screen, ParagraphCells& into);
ParagraphCells paragraphCells(const ScreenReader& screen, std::int64_t first, std::int64_t last,
                              int cols);

/// Line identities, generations and wrap flags of rows [first, last]; never 0.
std::int64_t revisionHash(const ScreenReader& screen, std::int64_t first, std::int64_t last);
std::int64_t contentHash(const std::vector<TerminalBidi::Cell>& cells);

/// Incremental 64-bit hash, seeded once per process; equal inputs hash equally within it.
class Hasher {
public:
    Hasher();
    void add(std::uint64_t value);
    std::uint64_t value() const;

private:
    std::uint64_t state_;
};

} // namespace brisel::bidi
