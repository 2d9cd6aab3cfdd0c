/*
 * Keeps one entry per line serial, valid only while the row's state and the view's state both
 * match. A pass starts with beginPass, looks rows up, records them with noteDrawn or store, and
 * can then prune.
 */
#include "painter_row_cache.h"

#include <algorithm>
#include <utility>

namespace brisel {

// The bound is only recorded here; rows are dropped for it in prune.
void PainterRowCache::beginPass(const ViewState& state, std::size_t bound) {
    if (view_ != state) {
        rows_.clear();
        view_ = state;
    }
    bound_ = bound;
}

const QImage* PainterRowCache::image(std::uint64_t serial, const RowState& state) const {
    const auto found = rows_.find(serial);
    if (found == rows_.end() || found->second.state != state || found->second.image.isNull()) {
        return nullptr;
    }
    // The pointer lasts until this entry is replaced or erased; adding other rows does not move
    // it.
    return &found->second.image;
}

bool PainterRowCache::drawnContained(std::uint64_t serial, const RowState& state) const {
    const auto found = rows_.find(serial);
    return found != rows_.end() && found->second.state == state && found->second.contained;
}

// Replaces any earlier entry, including its image.
void PainterRowCache::noteDrawn(std::uint64_t serial, const RowState& state, bool contained) {
    rows_.insert_or_assign(serial, Entry{state, contained, {}});
}

void PainterRowCache::store(std::uint64_t serial, const RowState& state, QImage image) {
    rows_.insert_or_assign(serial, Entry{state, true, std::move(image)});
}

void PainterRowCache::prune(const std::unordered_set<std::uint64_t>& shown) {
    if (!overBound()) {
        return;
    }
    std::erase_if(rows_, [&](const auto& entry) { return !shown.contains(entry.first); });
}

std::size_t PainterRowCache::imageCount() const {
    return static_cast<std::size_t>(std::ranges::count_if(
        rows_, [](const auto& entry) { return !entry.second.image.isNull(); }));
}

} // namespace brisel
