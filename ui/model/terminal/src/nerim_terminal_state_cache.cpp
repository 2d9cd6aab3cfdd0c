#include <algorithm>
#include <iterator>

#include <protocol/message_equality.h>
#include <ui/model/terminal/nerim_terminal_state_renderer.h>

namespace nerim::NerimTerminalStateRenderer {

namespace v2 = terminal::v2;

namespace {

std::vector<std::uint32_t> themeColors(const NerimTerminalThemePalette& theme) {
    std::vector<std::uint32_t> colors;
    colors.reserve(2 + theme.ansi.size());
    colors.push_back(theme.foreground.packed());
    colors.push_back(theme.background.packed());
    for (const NerimTerminalRGB& color : theme.ansi) {
        colors.push_back(color.packed());
    }
    return colors;
}

template <class Id, class Message>
std::unordered_map<Id, const Message*>
definitionsByID(const google::protobuf::RepeatedPtrField<Message>& definitions) {
    std::unordered_map<Id, const Message*> byID;
    byID.reserve(static_cast<std::size_t>(definitions.size()));
    for (const Message& definition : definitions) {
        byID.insert_or_assign(definition.id(), &definition);
    }
    return byID;
}

// Ids defined in one map only, or differently in both.
template <class Id, class Message>
void collectChanged(const std::unordered_map<Id, const Message*>& before,
                    const std::unordered_map<Id, const Message*>& after,
                    std::unordered_set<Id>& changed) {
    changed.clear();
    for (const auto& [id, definition] : before) {
        const auto now = after.find(id);
        if (now == after.end() ||
            (now->second != definition && !messagesEqual(*now->second, *definition))) {
            changed.insert(id);
        }
    }
    for (const auto& [id, definition] : after) {
        if (!before.contains(id)) {
            changed.insert(id);
        }
    }
}

template <class Id>
bool usesAny(const std::vector<Id>& ids, const std::unordered_set<Id>& changed) {
    return !changed.empty() &&
           std::any_of(ids.begin(), ids.end(), [&](Id id) { return changed.contains(id); });
}

} // namespace

Cache::Key Cache::Key::of(const v2::Row& row, ScreenKind screen) {
    // An absent anchor reads as the default message: (0, 0).
    return {screen, row.start().logical_line_id(), row.start().cell_offset()};
}

std::size_t Cache::KeyHash::operator()(const Key& key) const noexcept {
    std::uint64_t h = key.line * 0x9E3779B97F4A7C15ull;
    h ^= (std::uint64_t(key.offset) << 1) | std::uint64_t(key.screen == ScreenKind::alternate);
    h *= 0xBF58476D1CE4E5B9ull;
    return static_cast<std::size_t>(h ^ (h >> 31));
}

const Cache::Entry* Cache::entry(const Key& key) const {
    const auto found = index_.find(key);
    return found == index_.end() ? nullptr : &slots_[found->second].entry;
}

void Cache::clearEntries() {
    // Every entry is dropped, and kept until released (render releases before it clears).
    if (dropped_.empty()) {
        std::swap(slots_, dropped_);
    } else {
        std::move(slots_.begin(), slots_.end(), std::back_inserter(dropped_));
    }
    slots_.clear();
    index_.clear();
}

void Cache::releaseDroppedRows() noexcept {
    dropped_.clear();
}

void Cache::invalidateUnlessCompatible(const v2::State& state,
                                       const std::vector<std::uint32_t>& colors) {
    const bool compatible =
        last_ && (*last_)->epoch() == state.epoch() && (*last_)->cols() == state.cols() &&
        messagesEqual((*last_)->palette(), state.palette()) && colors_ == colors;
    if (!compatible) {
        clearEntries();
    }
}

void Cache::collectChangedDefinitions(const v2::State& state) {
    auto styles = definitionsByID<std::uint32_t>(state.styles());
    auto hyperlinks = definitionsByID<std::uint64_t>(state.hyperlinks());
    collectChanged(styles_, styles, changedStyles_);
    collectChanged(hyperlinks_, hyperlinks, changedHyperlinks_);
    styles_ = std::move(styles);
    hyperlinks_ = std::move(hyperlinks);
}

Import Cache::render(const NerimTerminalReplicaRenderState& state,
                     const NerimTerminalThemePalette& theme) {
    // Rows an earlier render dropped and nobody released go now.
    releaseDroppedRows();
    const v2::State& fields = state.metadata.fields();
    std::vector<std::uint32_t> colors = themeColors(theme);
    // The definitions are compared before the old metadata handle lets go of its storage.
    collectChangedDefinitions(fields);
    invalidateUnlessCompatible(fields, colors);
    last_ = state.metadata;
    colors_ = std::move(colors);

    counter_ = 0;
    nextGuess_ = 0;
    sameOrder_ = true;
    nextSlots_.clear();
    nextSlots_.reserve(state.primaryRows.size() + state.alternateRows.size());
    Import import = makeImport(
        state, theme,
        [this](const NerimSharedRow& row, ScreenKind screen, const RowConversion& convert) {
            return cachedRow(row, screen, convert);
        });
    // Rows met in the old order keep their positions, and the index stays as it is.
    if (!sameOrder_ || nextSlots_.size() != slots_.size()) {
        index_.clear();
        index_.reserve(nextSlots_.size());
        for (std::size_t i = 0; i < nextSlots_.size(); ++i) {
            // A key met twice (only an unvalidated state repeats an anchor) names the later row.
            index_.insert_or_assign(nextSlots_[i].key, i);
        }
    }
    // An old slot still holding its row was dropped by this render.
    for (Slot& slot : slots_) {
        if (slot.entry.source) {
            dropped_.push_back(std::move(slot));
        }
    }
    // The old slots become next render's scratch, so their storage is kept.
    std::swap(slots_, nextSlots_);
    nextSlots_.clear();
    mappedRowCount_ = counter_;
    return import;
}

Cache::Slot* Cache::findOld(const NerimSharedRow& row, ScreenKind screen, std::optional<Key>& key) {
    std::optional<std::size_t> position;
    if (nextGuess_ < slots_.size()) {
        const Slot& guess = slots_[nextGuess_];
        // The same row object has the same anchor: no need to read the row.
        if (guess.key.screen == screen &&
            (guess.entry.source == row || guess.key == key.emplace(Key::of(*row, screen)))) {
            position = nextGuess_;
        }
    }
    if (!position) {
        if (!key) {
            key = Key::of(*row, screen);
        }
        if (const auto found = index_.find(*key); found != index_.end()) {
            position = found->second;
        }
    }
    if (!position || !slots_[*position].entry.source) { // absent, or taken by a repeated key
        sameOrder_ = false;
        return nullptr;
    }
    sameOrder_ = sameOrder_ && *position == nextSlots_.size();
    nextGuess_ = *position + 1;
    return &slots_[*position];
}

bool Cache::reusable(const Entry& entry, const NerimSharedRow& row) const {
    return (entry.source == row || messagesEqual(*entry.source, *row)) &&
           !usesAny(entry.styles, changedStyles_) && !usesAny(entry.hyperlinks, changedHyperlinks_);
}

Import::Row Cache::cachedRow(const NerimSharedRow& row, ScreenKind screen,
                             const RowConversion& convert) {
    std::optional<Key> key;
    if (Slot* old = findOld(row, screen, key); old != nullptr) {
        if (reusable(old->entry, row)) {
            nextSlots_.push_back({old->key, std::move(old->entry)});
            return nextSlots_.back().entry.imported;
        }
        key = old->key;
    }
    // The ids are gathered in scratch lists that keep their storage from row to row; the
    // entry's own lists get one allocation each.
    Import::Row imported = convert(*row, {&styleScratch_, &hyperlinkScratch_});
    ++counter_;
    nextSlots_.push_back(
        {key ? *key : Key::of(*row, screen),
         {row, std::move(imported),
          std::vector<std::uint32_t>(styleScratch_.begin(), styleScratch_.end()),
          std::vector<std::uint64_t>(hyperlinkScratch_.begin(), hyperlinkScratch_.end())}});
    return nextSlots_.back().entry.imported;
}

} // namespace nerim::NerimTerminalStateRenderer
