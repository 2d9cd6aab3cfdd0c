/*
 * Keeps two views of each placement in step: the records in `state_` and the image strips on the
 * lines of the normal and alternate buffers. Deletion gathers keys from one view and clears them
 * from the other. A relative placement has its position worked out from its parent chain, both
 * when it is created and after scrolling. Scrolling first copies the strips' real positions into
 * the records, then moves relative placements to where their parents now put them.
 */
#include <algorithm>
#include <vector>

#include <terminal/emulator/terminal.h>
#include <terminal/images/terminal_inline_images.h>

namespace brisel {

namespace {

constexpr std::string_view parentNotFound = "ENOPARENT: parent placement not found";
constexpr std::string_view parentElsewhere = "ENOPARENT: parent placement not in current buffer";

} // namespace

// Keys are collected first and removed afterwards, so the map does not change while it is being
// walked.
KittyPlacementKeySet TerminalInlineImages::sweepRecords(
    const std::function<bool(const KittyPlacementRecord&)>& matches) {
    KittyPlacementKeySet keys;
    for (const auto& [key, record] : state_.placementsByKey()) {
        if (matches(record)) {
            keys.insert(key);
        }
    }
    for (const auto& key : keys) {
        state_.removePlacement(key);
    }
    return keys;
}

void TerminalInlineImages::removeLineImagesOfKeys(Terminal& terminal,
                                                  const KittyPlacementKeySet& keys) {
    if (keys.empty()) {
        return;
    }
    // A line image without a key belongs to no placement here and is left alone.
    const auto inSet = [&keys](const KittyLineImageProperties& kitty) {
        const auto key = kitty.key();
        return key && keys.contains(*key);
    };
    sweepAllKittyLines(terminal, terminal.normalBuffer(), inSet);
    sweepAllKittyLines(terminal, terminal.altBuffer(), inSet);
}

// Records go only where `records` matches, but line images go for those keys and for the ones
// passed in.
void TerminalInlineImages::deletePlacements(
    Terminal& terminal, KittyPlacementKeySet keys,
    const std::function<bool(const KittyPlacementRecord&)>& records) {
    keys.merge(sweepRecords(records));
    removeLineImagesOfKeys(terminal, keys);
}

void TerminalInlineImages::removeKittyPlacement(Terminal& terminal, const KittyPlacementKey& key) {
    const auto ofKey = [&key](const KittyLineImageProperties& kitty) { return kitty.key() == key; };
    auto keys = sweepAllKittyLines(terminal, terminal.normalBuffer(), ofKey);
    keys.merge(sweepAllKittyLines(terminal, terminal.altBuffer(), ofKey));
    // A record may have no strips on any line, so the key is added even when both sweeps find
    // nothing. `boundPlacementRecords` needs this, since its loop ends only if each call shrinks
    // the map.
    keys.insert(key);
    for (const auto& found : keys) {
        state_.removePlacement(found);
    }
}

void TerminalInlineImages::pruneKittyImages(Terminal& terminal, bool alternate) {
    const Buffer& buffer = alternate ? terminal.altBuffer() : terminal.normalBuffer();
    auto keys = sweepAllKittyLines(terminal, buffer, [](const auto&) { return true; });
    deletePlacements(terminal, std::move(keys), [alternate](const KittyPlacementRecord& record) {
        return record.isAlternateBuffer == alternate;
    });
    // This comes last because an image can lose its final reference only once the placements above
    // are gone.
    freeUnreferencedKittyImages(terminal);
}

void TerminalInlineImages::boundPlacementRecords(Terminal& terminal) {
    while (state_.placementsByKey().size() > maximumPlacements_) {
        // The map cannot be empty here, so there is an oldest placement to dereference. With a
        // maximum of 100 and 102 records, the two oldest go.
        removeKittyPlacement(terminal, *state_.oldestPlacement());
    }
}

std::optional<TerminalInlineImages::MemoEntry>
TerminalInlineImages::kittyPlacementPosition(const Terminal& terminal, const KittyPlacementKey& key,
                                             const KittyOrigins& origins, PositionMemo& memo,
                                             KittyPlacementKeySet& visiting, int depth) const {
    if (const auto known = memo.find(key); known != memo.end()) {
        // `links` counts the steps from the remembered placement up to its root, so the limit
        // holds as if the chain were walked again. With a limit of 8, an entry with 3 links asked
        // for at depth 6 is refused, as its root would sit at depth 9.
        if (depth + known->second.links > maximumParentChain) {
            return std::nullopt;
        }
        return known->second;
    }
    const auto found = state_.placementsByKey().find(key);
    if (found == state_.placementsByKey().end() ||
        found->second.isAlternateBuffer != terminal.isCurrentBufferAlternate()) {
        return std::nullopt;
    }
    // The depth test runs first, so a chain that is too long leaves nothing in `visiting`. On a
    // cycle the key stays, because the outer call that inserted it erases it.
    if (depth > maximumParentChain || !visiting.insert(key).second) {
        return std::nullopt; // too long a chain, or a cycle
    }
    const KittyPlacementRecord& record = found->second;
    MemoEntry entry{{record.row, record.col}, 0};
    if (!record.isVirtual) {
        // The strips' position wins over the record, which may be stale after a scroll. A virtual
        // placement relies on its record alone.
        if (const auto origin = origins.find(key); origin != origins.end()) {
            entry.position = origin->second;
        }
    }
    if (record.parentImageId && record.parentPlacementId) {
        const auto parent =
            kittyPlacementPosition(terminal, {*record.parentImageId, *record.parentPlacementId},
                                   origins, memo, visiting, depth + 1);
        if (!parent) {
            // Failures are not remembered: the same placement may still resolve when reached from
            // a smaller depth.
            visiting.erase(key);
            return std::nullopt;
        }
        // With a parent, the placement's own position is overwritten: a parent at row 10, column 4
        // and offsets of 2 down and 3 across give row 12, column 7.
        entry.position = {kittySaturatingAdd(parent->position.row, record.parentOffsetV),
                          kittySaturatingAdd(parent->position.col, record.parentOffsetH)};
        entry.links = parent->links + 1;
    }
    visiting.erase(key);
    memo.emplace(key, entry);
    return entry;
}

std::variant<TerminalInlineImages::ResolvedAnchor, std::string_view>
TerminalInlineImages::resolveKittyParent(const Terminal& terminal,
                                         const KittyGraphicsControl& control) const {
    const Buffer& buffer = terminal.buffer();
    // Unless both parent ids are given, the anchor is the cursor, with its row counted from the
    // buffer's first line. The flag tells the caller whether a parent was used.
    if (!control.parentImageId || !control.parentPlacementId) {
        return ResolvedAnchor{{buffer.yBase() + buffer.y(), buffer.x()}, false};
    }
    const KittyPlacementKey parent{*control.parentImageId, *control.parentPlacementId};
    const auto found = state_.placementsByKey().find(parent);
    if (found == state_.placementsByKey().end()) {
        return parentNotFound;
    }
    if (found->second.isAlternateBuffer != terminal.isCurrentBufferAlternate()) {
        return parentElsewhere;
    }
    PositionMemo memo;
    KittyPlacementKeySet visiting;
    // The new placement is one more link below its parent.
    const auto position =
        kittyPlacementPosition(terminal, parent, kittyLineImageOrigins(buffer), memo, visiting, 1);
    // A parent that exists but whose own chain is broken, cyclic or too long gets the same answer
    // as a missing one.
    if (!position) {
        return parentNotFound;
    }
    return ResolvedAnchor{
        {position->position.row + control.offsetV, position->position.col + control.offsetH}, true};
}

void TerminalInlineImages::scrollKittyPlacements(Terminal& terminal) {
    const bool alternate = terminal.isCurrentBufferAlternate();
    bool any = false;
    std::int64_t highest = INT64_MAX; // the records' top line: where their strips likely are
    for (const auto& [key, record] : state_.placementsByKey()) {
        if (record.isAlternateBuffer == alternate) {
            any = true;
            highest = std::min(highest, record.row);
        }
    }
    if (!any) {
        return;
    }
    const Buffer& buffer = terminal.buffer();
    // The flag is true when the top record lies in the upper half: row 10 of 100 lines gives true,
    // row 60 false.
    const KittyOrigins origins =
        kittyLineImageOrigins(buffer, highest < buffer.lines().count() / 2);
    std::vector<KittyPlacementRecord> changed;
    std::vector<KittyPlacementKey> relative;
    for (const auto& [key, record] : state_.placementsByKey()) {
        if (record.isAlternateBuffer != alternate) {
            continue;
        }
        if (record.parentImageId && record.parentPlacementId) {
            relative.push_back(key);
        }
        if (record.isVirtual) {
            continue;
        }
        const auto origin = origins.find(key);
        // A placement with no strips in the buffer keeps its last recorded position.
        if (origin != origins.end() &&
            origin->second != KittyCellPosition{record.row, record.col}) {
            KittyPlacementRecord moved = record;
            moved.row = origin->second.row;
            moved.col = origin->second.col;
            changed.push_back(moved);
        }
    }
    // Written only after the walk over the map, and before relative placements are resolved, since
    // a root without an origin is read from its record.
    for (const auto& record : changed) {
        state_.putPlacement(record);
    }
    PositionMemo memo;
    KittyPlacementKeySet visiting;
    for (const auto& key : relative) {
        // The order of `relative` does not matter: each position is derived from the chain's root,
        // not from where a parent's strips stood before this loop moved them.
        const auto position = kittyPlacementPosition(terminal, key, origins, memo, visiting, 0);
        if (!position) {
            continue;
        }
        KittyPlacementRecord record = state_.placementsByKey().at(key);
        const KittyCellPosition target = position->position;
        // A virtual placement has no strips to move, so only its record follows the parent.
        if (!record.isVirtual) {
            const auto origin = origins.find(key);
            const KittyCellPosition current = origin != origins.end()
                                                  ? origin->second
                                                  : KittyCellPosition{record.row, record.col};
            if (target != current) {
                // The row difference is signed: from row 12 to row 9 it is -3.
                moveKittyLineImages(terminal, buffer, key,
                                    kittySaturatingSubtract(target.row, current.row), target.row,
                                    target.col);
            }
        }
        if (record.row != target.row || record.col != target.col) {
            record.row = target.row;
            record.col = target.col;
            state_.putPlacement(record);
        }
    }
}

} // namespace brisel
