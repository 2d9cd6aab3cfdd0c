#pragma once

// The kitty strips on a buffer's lines: sweeping them off by a predicate, and where each
// placement's strips begin. Thread: the terminal's.

#include <cstdint>
#include <functional>
#include <unordered_map>
#include <unordered_set>

#include <terminal/images/kitty_placement_image.h>

namespace brisel {

class Buffer;
class Terminal;

using KittyPlacementKeySet = std::unordered_set<KittyPlacementKey, KittyPlacementKeyHash>;

/// An absolute line index and a column.
struct KittyCellPosition {
    std::int64_t row = 0;
    std::int64_t col = 0;
    friend bool operator==(const KittyCellPosition&, const KittyCellPosition&) = default;
};

using KittyOrigins =
    std::unordered_map<KittyPlacementKey, KittyCellPosition, KittyPlacementKeyHash>;

using KittyStripPredicate = std::function<bool(const KittyLineImageProperties&)>;

/// a + b, held at the ends of the range: offsets, counts and positions come from programs.
inline std::int64_t kittySaturatingAdd(std::int64_t a, std::int64_t b) {
    std::int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum)) {
        return b > 0 ? INT64_MAX : INT64_MIN;
    }
    return sum;
}

inline std::int64_t kittySaturatingSubtract(std::int64_t a, std::int64_t b) {
    std::int64_t difference = 0;
    if (__builtin_sub_overflow(a, b, &difference)) {
        return b < 0 ? INT64_MAX : INT64_MIN;
    }
    return difference;
}

/// Whether an extent (column, width, row, height; 0 counts as 1) covers a column or a row.
bool kittyExtentCoversColumn(std::int64_t col, std::int64_t cols, std::int64_t column);
bool kittyExtentCoversRow(std::int64_t row, std::int64_t rows, std::int64_t line);

/// Removes the kitty strips matching the predicate from lines first ..< end (clipped) and
/// returns the keys of the removed strips; changed rows of the active buffer are marked dirty.
KittyPlacementKeySet sweepKittyLines(Terminal& terminal, const Buffer& buffer, std::int64_t first,
                                     std::int64_t end, const KittyStripPredicate& matches);
/// The same over every line of the buffer.
KittyPlacementKeySet sweepAllKittyLines(Terminal& terminal, const Buffer& buffer,
                                        const KittyStripPredicate& matches);

/// For each key the smallest line index holding one of its strips and that strip's column.
/// Walks from one end and stops once every line holding images was seen, so strips near that
/// end cost a few lines whatever the scrollback; `fromOldest` picks the end (the answer is
/// the same either way).
KittyOrigins kittyLineImageOrigins(const Buffer& buffer, bool fromOldest = false);

/// Takes every strip of the key off the buffer's lines and attaches each `rowDelta` lines
/// further with the new top row and column; strips that would leave the buffer are dropped.
void moveKittyLineImages(Terminal& terminal, const Buffer& buffer, const KittyPlacementKey& key,
                         std::int64_t rowDelta, std::int64_t newRow, std::int64_t newCol);

} // namespace brisel
