/*
 * Keeps finished paragraph layouts for the whole process, under two kinds of key: one names a
 * place in a buffer and its revision, the other only the content. Entries are weighed in cells,
 * which is what the caches are bounded by besides their entry count. Both caches and the hit
 * counter share one mutex. Results are handed out as shared pointers to const, so a reader can go
 * on using one after the cache has dropped it.
 */
#include "paragraph_caches.h"

#include "paragraph_cells.h"

namespace brisel::bidi {
namespace {

void addState(Hasher& hasher, const BidiPresentationState& state) {
    hasher.add(state.hash());
}

std::size_t layoutWeight(const BidiRowLayout& layout) {
    return layout.visualCells.size();
}

} // namespace

// Covers the same fields as the key's equality. A field added to the key should be added here as
// well, or keys differing only in it will collide.
std::size_t ParagraphKeyHash::operator()(const ParagraphKey& key) const {
    Hasher hasher;
    hasher.add(key.buffer);
    hasher.add(static_cast<std::uint64_t>(key.firstRow));
    hasher.add(static_cast<std::uint64_t>(key.lastRow));
    hasher.add(static_cast<std::uint64_t>(key.revision));
    hasher.add(static_cast<std::uint64_t>(key.cols));
    hasher.add(key.font.value);
    addState(hasher, key.state);
    return static_cast<std::size_t>(hasher.value());
}

std::size_t ParagraphContentKeyHash::operator()(const ParagraphContentKey& key) const {
    Hasher hasher;
    hasher.add(static_cast<std::uint64_t>(key.contentHash));
    hasher.add(static_cast<std::uint64_t>(key.rowCount));
    hasher.add(static_cast<std::uint64_t>(key.cols));
    hasher.add(key.font.value);
    addState(hasher, key.state);
    return static_cast<std::size_t>(hasher.value());
}

std::size_t cellWeight(const ParagraphResult& result) {
    std::size_t weight = 0;
    for (const auto& [row, layout] : result.rows) {
        weight += layoutWeight(layout);
    }
    return weight;
}

// Counts the logical cells too, since this entry stores them; a row without a layout adds nothing.
std::size_t cellWeight(const CachedParagraph& paragraph) {
    std::size_t weight = paragraph.cells.size();
    for (const std::optional<BidiRowLayout>& layout : paragraph.rowsByOffset) {
        if (layout) {
            weight += layoutWeight(*layout);
        }
    }
    return weight;
}

ParagraphCaches& ParagraphCaches::shared() {
    static ParagraphCaches caches;
    return caches;
}

std::shared_ptr<const ParagraphResult> ParagraphCaches::findParagraph(const ParagraphKey& key) {
    const std::lock_guard lock(cacheLock_);
    return paragraphCache_.find(key);
}

void ParagraphCaches::storeParagraph(const ParagraphKey& key,
                                     std::shared_ptr<const ParagraphResult> result) {
    // Weighed before the lock is taken, to keep the locked part short, and before `result` is
    // moved from. It must not be null.
    const std::size_t weight = cellWeight(*result);
    // Declared outside the locked block so that dropped entries are freed after the mutex is
    // released; emptying a full cache may destroy many layouts.
    decltype(paragraphCache_)::Map dropped;
    {
        const std::lock_guard lock(cacheLock_);
        dropped = paragraphCache_.insert(key, std::move(result), weight);
    }
}

std::shared_ptr<const CachedParagraph>
ParagraphCaches::findContent(const ParagraphContentKey& key) {
    const std::lock_guard lock(cacheLock_);
    return contentCache_.find(key);
}

void ParagraphCaches::storeContent(const ParagraphContentKey& key,
                                   std::shared_ptr<const CachedParagraph> paragraph) {
    const std::size_t weight = cellWeight(*paragraph);
    decltype(contentCache_)::Map dropped;
    {
        const std::lock_guard lock(cacheLock_);
        dropped = contentCache_.insert(key, std::move(paragraph), weight);
    }
}

// Separate from findContent, which does not count, so the caller reports a hit itself.
void ParagraphCaches::countContentHit() {
    const std::lock_guard lock(cacheLock_);
    ++contentHits_;
}

// One lock covers all five numbers, so they describe the same moment.
TerminalBidi::CacheCounts ParagraphCaches::counts() {
    const std::lock_guard lock(cacheLock_);
    return {paragraphCache_.size(), paragraphCache_.cells(), contentCache_.size(),
            contentCache_.cells(), contentHits_};
}

} // namespace brisel::bidi
