/*
 * Orders a row's cells for display through ICU. ParagraphOrder::make resolves the embedding levels
 * of the whole paragraph once; rowOrder then cuts out one row as an ICU line, turns its visual map
 * into placed cells and passes them to completeVisualOrder, which finds a spot for each cell that
 * got none. All rows of a paragraph share one line handle, so a rowOrder call overwrites the line
 * of the call before it, although the method is const.
 */
#include "row_order.h"

#include <algorithm>

#include <unicode/ubidi.h>

namespace brisel::bidi {

std::optional<RowOrder> completeVisualOrder(std::vector<PlacedCell> placed, std::size_t count,
                                            BidiDirection base) {
    RowOrder result;
    result.directions.assign(count, base);
    std::vector<bool> known(count, false);
    std::vector<bool> inOrder(count, false);
    std::sort(placed.begin(), placed.end(), [](const PlacedCell& a, const PlacedCell& b) {
        return a.position != b.position ? a.position < b.position : a.index < b.index;
    });
    // An index that occurs twice keeps its leftmost place, and indices outside the row are
    // dropped.
    for (const PlacedCell& cell : placed) {
        if (cell.index >= count) {
            continue;
        }
        result.directions[cell.index] = cell.direction;
        known[cell.index] = true;
        if (!inOrder[cell.index]) {
            inOrder[cell.index] = true;
            result.order.push_back(cell.index);
        }
    }
    const auto positionOf = [&](std::size_t index) -> std::optional<std::size_t> {
        if (!inOrder[index]) {
            return std::nullopt;
        }
        const auto it = std::find(result.order.begin(), result.order.end(), index);
        return static_cast<std::size_t>(it - result.order.begin());
    };
    for (std::size_t i = 0; i < count; ++i) {
        if (inOrder[i]) {
            continue;
        }
        // Gaps are filled in rising order, so for i > 0 the cell before is already known and
        // decides at d = 1. Only cell 0 searches to the right, and it keeps the base when no cell
        // is known.
        BidiDirection direction = base;
        for (std::size_t d = 1; d <= count; ++d) {
            if (d <= i && known[i - d]) {
                direction = result.directions[i - d];
                break;
            }
            if (i + d < count && known[i + d]) {
                direction = result.directions[i + d];
                break;
            }
            if (d > i && i + d >= count) {
                break;
            }
        }
        result.directions[i] = direction;
        known[i] = true;
        const bool rightToLeft = direction == BidiDirection::rightToLeft;
        std::size_t at = result.order.size();
        // A right-to-left cell goes to the left of its predecessor, a left-to-right one to its
        // right. With cell 1 missing, [2, 0] has cell 0 at p = 1 and becomes [2, 1, 0], while [0,
        // 2] has it at p = 0 and becomes [0, 1, 2].
        if (const auto p = i > 0 ? positionOf(i - 1) : std::nullopt) {
            at = rightToLeft ? *p : *p + 1;
        } else if (const auto q = i + 1 < count ? positionOf(i + 1) : std::nullopt) {
            at = rightToLeft ? *q + 1 : *q;
        }
        result.order.insert(result.order.begin() + static_cast<std::ptrdiff_t>(at), i);
        inOrder[i] = true;
    }
    if (result.order.size() != count) {
        return std::nullopt;
    }
    return result;
}

std::unique_ptr<ParagraphOrder> ParagraphOrder::make(std::u16string units, BidiDirection base) {
    auto order = std::make_unique<ParagraphOrder>(Passkey{}, std::move(units), base);
    if (order->paragraph_ == nullptr || order->line_ == nullptr) {
        return nullptr;
    }
    UErrorCode status = U_ZERO_ERROR;
    // A fixed level, not one of ICU's default levels, keeps ICU from deriving the direction from
    // the text again.
    const UBiDiLevel level = base == BidiDirection::rightToLeft ? 1 : 0;
    // The text must be the member of the finished object: ICU keeps this pointer, and moving a
    // short string afterwards would change its address.
    ubidi_setPara(order->paragraph_.get(), order->units_.data(),
                  static_cast<std::int32_t>(order->units_.size()), level, nullptr, &status);
    if (U_FAILURE(status)) {
        return nullptr;
    }
    return order;
}

ParagraphOrder::ParagraphOrder(Passkey, std::u16string units, BidiDirection base)
    : units_(std::move(units)), base_(base), paragraph_(ubidi_open()), line_(ubidi_open()) {}

void ParagraphOrder::Closer::operator()(UBiDi* bidi) const {
    ubidi_close(bidi);
}

// `start` must not exceed `end`, since the unsigned count would wrap.
std::optional<RowOrder> ParagraphOrder::rowOrder(std::size_t start, std::size_t end) const {
    const std::size_t count = end - start;
    if (count == 0) {
        return RowOrder{};
    }
    std::vector<PlacedCell> placed;
    UErrorCode status = U_ZERO_ERROR;
    ubidi_setLine(paragraph_.get(), static_cast<std::int32_t>(start),
                  static_cast<std::int32_t>(end), line_.get(), &status);
    std::vector<std::int32_t> map(count, -1);
    if (U_SUCCESS(status)) {
        ubidi_getVisualMap(line_.get(), map.data(), &status);
    }
    if (U_SUCCESS(status)) {
        placed.reserve(count);
        for (std::size_t v = 0; v < count; ++v) {
            // The map goes from visual position to logical index, counted from the row's start and
            // not the paragraph's.
            const std::int32_t i = map[v];
            if (i < 0 || static_cast<std::size_t>(i) >= count) {
                continue;
            }
            // Odd embedding levels run right to left. A number inside right-to-left text has level
            // 2 and so stays left to right.
            const bool odd = (ubidi_getLevelAt(line_.get(), i) & 1) != 0;
            placed.push_back({v, static_cast<std::size_t>(i),
                              odd ? BidiDirection::rightToLeft : BidiDirection::leftToRight});
        }
    }
    // A line ICU refuses keeps no places; the fill-in then orders it in the base direction.
    return completeVisualOrder(std::move(placed), count, base_);
}

} // namespace brisel::bidi
