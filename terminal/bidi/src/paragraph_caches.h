#pragma once

// The two process-wide caches of paragraph layouts behind one mutex, held only for a single
// lookup or insertion. Each cache is emptied wholesale before an insertion that would take it
// past its entry or cell bound.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include <terminal/bidi/bidi_row_layout.h>
#include <terminal/bidi/terminal_bidi.h>

namespace brisel::bidi {

struct ParagraphKey {
    std::uint64_t buffer = 0;
    std::int64_t firstRow = 0;
    std::int64_t lastRow = 0;
    std::int64_t revision = 0;
    std::int64_t cols = 0;
    FontSetSerial font;
    BidiPresentationState state;
    friend bool operator==(const ParagraphKey&, const ParagraphKey&) = default;
};

/// Holds no buffer and no row position: the same text anywhere finds the same entry.
struct ParagraphContentKey {
    std::int64_t contentHash = 0;
    std::int64_t rowCount = 0;
    std::int64_t cols = 0;
    FontSetSerial font;
    BidiPresentationState state;
    friend bool operator==(const ParagraphContentKey&, const ParagraphContentKey&) = default;
};

struct CachedParagraph {
    /// Rows relative to the paragraph's first row.
    std::vector<TerminalBidi::Cell> cells;
    std::vector<std::optional<BidiRowLayout>> rowsByOffset;
    BidiDirection baseDirection = BidiDirection::leftToRight;
};

struct ParagraphKeyHash {
    std::size_t operator()(const ParagraphKey& key) const;
};
struct ParagraphContentKeyHash {
    std::size_t operator()(const ParagraphContentKey& key) const;
};

/// Cells an entry keeps: logical cells and the visual cells of its row layouts.
std::size_t cellWeight(const ParagraphResult& result);
std::size_t cellWeight(const CachedParagraph& paragraph);

/// One map bounded by entries and cells. Not locked itself: `ParagraphCaches` guards it.
template <typename Key, typename Value, typename Hash>
class BoundedCache {
    struct Entry {
        std::shared_ptr<const Value> value;
        std::size_t weight = 0;
    };

public:
    using Map = std::unordered_map<Key, Entry, Hash>;

    std::shared_ptr<const Value> find(const Key& key) const {
        const auto it = entries_.find(key);
        return it == entries_.end() ? nullptr : it->second.value;
    }
    /// Gives back what it dropped, for the caller to free once the lock is released.
    [[nodiscard]] Map insert(const Key& key, std::shared_ptr<const Value> value,
                             std::size_t weight) {
        Map dropped;
        if (const auto it = entries_.find(key); it != entries_.end()) {
            cells_ -= it->second.weight;
            dropped.insert(entries_.extract(it));
        }
        if (entries_.size() >= TerminalBidi::maximumCacheEntries ||
            cells_ + weight > TerminalBidi::maximumCacheCells) {
            dropped.merge(entries_);
            entries_.clear();
            cells_ = 0;
        }
        entries_.emplace(key, Entry{std::move(value), weight});
        cells_ += weight;
        return dropped;
    }
    std::size_t size() const { return entries_.size(); }
    std::size_t cells() const { return cells_; }

private:
    Map entries_;
    std::size_t cells_ = 0;
};

class ParagraphCaches {
public:
    /// The process's caches, made on first use.
    static ParagraphCaches& shared();

    std::shared_ptr<const ParagraphResult> findParagraph(const ParagraphKey& key);
    void storeParagraph(const ParagraphKey& key, std::shared_ptr<const ParagraphResult> result);
    std::shared_ptr<const CachedParagraph> findContent(const ParagraphContentKey& key);
    void storeContent(const ParagraphContentKey& key,
                      std::shared_ptr<const CachedParagraph> paragraph);
    void countContentHit();
    TerminalBidi::CacheCounts counts();

private:
    std::mutex cacheLock_;
    BoundedCache<ParagraphKey, ParagraphResult, ParagraphKeyHash> paragraphCache_;
    BoundedCache<ParagraphContentKey, CachedParagraph, ParagraphContentKeyHash> contentCache_;
    std::uint64_t contentHits_ = 0;
};

} // namespace brisel::bidi
