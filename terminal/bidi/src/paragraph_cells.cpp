/*
 * Reads wrapped screen rows into one flat list of cells, with a span per row to find them again,
 * and computes the hashes that identify a paragraph. One hash reads only line identities and
 * flags, without touching cells; the other runs over the extracted cells and their text. Both go
 * through the same seeded hasher.
 */
#include "paragraph_cells.h"

#include <algorithm>
#include <random>

namespace brisel::bidi {
namespace {

// Each step can be undone, so different inputs give different outputs.
std::uint64_t mix(std::uint64_t x) {
    x ^= x >> 30;
    x *= 0xBF58476D1CE4E5B9ULL;
    x ^= x >> 27;
    x *= 0x94D049BB133111EBULL;
    x ^= x >> 31;
    return x;
}

// Drawn once per process, so hashes must not be stored or compared across runs.
std::uint64_t processSeed() {
    static const std::uint64_t seed = [] {
        std::random_device device;
        return (std::uint64_t{device()} << 32) ^ device();
    }();
    return seed;
}

std::u32string cellText(const CharData& cell, const ScreenReader& screen) {
    if (cell.code == 0) {
        return U" ";
    }
    return screen.characterForCode(cell.code);
}

} // namespace

Hasher::Hasher() : state_(processSeed()) {}

void Hasher::add(std::uint64_t value) {
    state_ = mix(state_ ^ (value + 0x9E3779B97F4A7C15ULL));
}

std::uint64_t Hasher::value() const {
    return mix(state_);
}

void appendRowCells(const BufferLine& line, std::int64_t rowOffset, int cols,
                    const ScreenReader& screen, ParagraphCells& into) {
    const int cellCount = line.dataSize();
    const int contentEnd = std::min({line.contentEnd(), cellCount, std::max(cols, 0)});
    RowSpan span;
    span.start = into.cells.size();
    int col = 0;
    while (col < contentEnd) {
        const CharData& cell = line.cell(col);
        // At least 1, so that a cell of width 0 still moves the loop forward.
        const int width = std::max(1, static_cast<int>(cell.width));
        into.cells.push_back({rowOffset, col, width, cellText(cell, screen)});
        col += width;
    }
    span.end = into.cells.size();
    // A wide cell can pass the limit: width 2 at column 79 of 80 gives 81. layoutParagraph clamps
    // this again.
    span.contentEnd = span.end > span.start ? col : 0;
    into.rows.push_back(span);
}

ParagraphCells paragraphCells(const ScreenReader& screen, std::int64_t first, std::int64_t last,
                              int cols) {
    ParagraphCells cells;
    // Needs last >= first; a smaller `last` could turn into a huge size.
    cells.rows.reserve(static_cast<std::size_t>(last - first + 1));
    for (std::int64_t row = first; row <= last; ++row) {
        appendRowCells(screen.line(BufferRow(row)).line, row - first, cols, screen, cells);
    }
    return cells;
}

std::int64_t revisionHash(const ScreenReader& screen, std::int64_t first, std::int64_t last) {
    Hasher hasher;
    for (std::int64_t row = first; row <= last; ++row) {
        const BufferLine& line = screen.line(BufferRow(row)).line;
        hasher.add(line.serial());
        hasher.add(line.generation());
        hasher.add(line.isWrapped() ? 1 : 0);
    }
    const auto revision = static_cast<std::int64_t>(hasher.value());
    // 0 is the revision of "no paragraph".
    return revision == 0 ? 1 : revision;
}

std::int64_t contentHash(const std::vector<TerminalBidi::Cell>& cells) {
    Hasher hasher;
    hasher.add(cells.size());
    for (const TerminalBidi::Cell& cell : cells) {
        hasher.add(static_cast<std::uint64_t>(cell.row));
        hasher.add(static_cast<std::uint64_t>(cell.logicalCol));
        hasher.add(static_cast<std::uint64_t>(cell.width));
        // The length goes in before the characters, so text cannot shift between neighbouring
        // cells and still feed the hasher the same sequence.
        hasher.add(cell.text.size());
        for (const char32_t c : cell.text) {
            hasher.add(c);
        }
    }
    return static_cast<std::int64_t>(hasher.value());
}

} // namespace brisel::bidi
