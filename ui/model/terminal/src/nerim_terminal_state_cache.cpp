#include <algorithm>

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

template <class Id>
void sortUnique(std::vector<Id>& ids) {
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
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
    const auto found = entries_.find(key);
    return found == entries_.end() ? nullptr : &found->second;
}

void Cache::invalidateUnlessCompatible(const v2::State& state,
                                       const std::vector<std::uint32_t>& colors) {
    const bool compatible =
        last_ && (*last_)->epoch() == state.epoch() && (*last_)->cols() == state.cols() &&
        messagesEqual((*last_)->palette(), state.palette()) && colors_ == colors;
    if (!compatible) {
        entries_.clear();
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
    const v2::State& fields = state.metadata.fields();
    std::vector<std::uint32_t> colors = themeColors(theme);
    // The definitions are compared before the old metadata handle lets go of its storage.
    collectChangedDefinitions(fields);
    invalidateUnlessCompatible(fields, colors);
    last_ = state.metadata;
    colors_ = std::move(colors);

    counter_ = 0;
    nextEntries_.clear();
    nextEntries_.reserve(state.primaryRows.size() + state.alternateRows.size());
    Import import = makeImport(
        state, theme,
        [this](const NerimSharedRow& row, ScreenKind screen, const RowConversion& convert) {
            return cachedRow(row, screen, convert);
        });
    // The old entries become next render's scratch, so their buckets are kept.
    std::swap(entries_, nextEntries_);
    nextEntries_.clear();
    mappedRowCount_ = counter_;
    return import;
}

Import::Row Cache::cachedRow(const NerimSharedRow& row, ScreenKind screen,
                             const RowConversion& convert) {
    const Key key = Key::of(*row, screen);
    if (const auto old = entries_.find(key); old != entries_.end()) {
        const Entry& entry = old->second;
        if ((entry.source == row || messagesEqual(*entry.source, *row)) &&
            !usesAny(entry.styles, changedStyles_) &&
            !usesAny(entry.hyperlinks, changedHyperlinks_)) {
            return keep(entries_.extract(old));
        }
    }
    Entry fresh{row, convert(*row), {}, {}};
    fresh.styles.reserve(4);
    for (const v2::Cell& cell : row->cells()) {
        if (fresh.styles.empty() || fresh.styles.back() != cell.style_id()) {
            fresh.styles.push_back(cell.style_id());
        }
        if (fresh.hyperlinks.empty() || fresh.hyperlinks.back() != cell.hyperlink_id()) {
            fresh.hyperlinks.push_back(cell.hyperlink_id());
        }
    }
    sortUnique(fresh.styles);
    sortUnique(fresh.hyperlinks);
    ++counter_;
    return nextEntries_.insert_or_assign(key, std::move(fresh)).first->second.imported;
}

Import::Row Cache::keep(Entries::node_type node) {
    // Moving the node copies nothing; a key seen twice in one render (only an unvalidated state
    // repeats an anchor) keeps the later row.
    auto inserted = nextEntries_.insert(std::move(node));
    if (!inserted.inserted) {
        inserted.position->second = std::move(inserted.node.mapped());
    }
    return inserted.position->second.imported;
}

} // namespace nerim::NerimTerminalStateRenderer
