/*
 * Holds a client-side copy of a terminal's rows and moves it forward with whole states or diffs.
 * Both end in install, which rejects stale generations and then either rebuilds the loaded rows or
 * merges the new ones into them. Incoming rows pass through interning, which replaces the sender's
 * style and hyperlink ids with local ones and keeps an existing row object where nothing changed.
 * That object identity is shared state: later steps take equal pointers as proof of equal rows.
 * Local ids are reference counted per loaded cell, so they may be released only after interning
 * and counting are both finished.
 */
#include <algorithm>
#include <type_traits>

#include <core/streaming/terminal_latency_trace.h>
#include <core/streaming/terminal_replica.h>
#include <core/streaming/terminal_state_diff_applier.h>
#include <protocol/message_codec.h>
#include <protocol/terminal_state_v2_validation_error.h>
#include <protocol/terminal_state_v2_validator.h>

namespace nerim {

namespace {

namespace v2 = terminal::v2;
namespace Trace = NerimTerminalLatencyTrace;

[[noreturn]] void fail(const char* message) {
    throw NerimTerminalStateV2ValidationError::invalid(message);
}

// The member pointer picks which bound to read. An absent bound becomes a default anchor, the same
// value startOf gives for a row without a start, so two absent bounds compare equal.
NerimRowAnchor screenAnchor(const v2::Screen& screen,
                            const v2::Anchor& (v2::Screen::*field)() const, bool present) {
    return present ? NerimRowAnchor::of((screen.*field)()) : NerimRowAnchor{};
}

NerimRowAnchor oldestAvailable(const v2::Screen& s) {
    return screenAnchor(s, &v2::Screen::oldest_available, s.has_oldest_available());
}
NerimRowAnchor newestAvailable(const v2::Screen& s) {
    return screenAnchor(s, &v2::Screen::newest_available, s.has_newest_available());
}
NerimRowAnchor includedStart(const v2::Screen& s) {
    return screenAnchor(s, &v2::Screen::included_start, s.has_included_start());
}

// The start of the primary row at viewport_start; the validator guarantees it exists.
NerimRowAnchor liveViewportStart(const NerimTerminalStateRows& state) {
    return NerimRowAnchor::startOf(*state.primaryRows[state.fields().primary().viewport_start()]);
}

NerimRowAnchor startOf(const NerimSharedRow& row) {
    return NerimRowAnchor::startOf(*row);
}

// This pair of overloads lets internRowRange read plain row pointers and shared rows through one
// expression.
const v2::Row& rowOf(const v2::Row* row) {
    return *row;
}
const v2::Row& rowOf(const NerimSharedRow& row) {
    return *row;
}

// Whether every style and hyperlink id the two tables both define means the same in each: a
// row of the earlier state then interns to the same local row under the later one.
bool sameTableMeanings(const v2::State& earlier, const v2::State& later) {
    // Ids found in just one table are no obstacle. With 1=red and 2=bold before, a later 1=red and
    // 3=blue agrees, while a later 1=green does not.
    const auto agree = [](const auto& before, const auto& after) {
        using Entry = std::decay_t<decltype(*before.begin())>;
        std::unordered_map<std::uint64_t, const Entry*> byID;
        byID.reserve(static_cast<std::size_t>(before.size()));
        for (const auto& entry : before) {
            byID.emplace(entry.id(), &entry);
        }
        return std::all_of(after.begin(), after.end(), [&](const auto& entry) {
            const auto found = byID.find(entry.id());
            return found == byID.end() || messagesEqual(*found->second, entry);
        });
    };
    return agree(earlier.styles(), later.styles()) &&
           agree(earlier.hyperlinks(), later.hyperlinks());
}

// Whether both lists hold rows of the same anchors in the same order.
bool sameAnchors(const std::vector<NerimSharedRow>& a, const std::vector<NerimSharedRow>& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Equal pointers settle the common case without building two anchors.
        if (a[i] != b[i] && startOf(a[i]) != startOf(b[i])) {
            return false;
        }
    }
    return true;
}

// Whether remapping `server` would give exactly `loaded`, so the loaded row can be kept. Only
// rows and cells made of the fields compared here qualify; anything else is remapped anew.
bool equalsRemapped(const v2::Row& server, const v2::Row& loaded,
                    const NerimTerminalReplica::TableMapping& mapping) {
    // If the schema gains a field, the counts no longer match and each row is remapped. Without
    // this guard a change in the new field would go unnoticed and an outdated row would be kept.
    static const bool plainCells =
        v2::Cell::descriptor()->field_count() == 5 && v2::Row::descriptor()->field_count() == 4;
    const auto noUnknown = [](const google::protobuf::Message& m) {
        return m.GetReflection()->GetUnknownFields(m).empty();
    };
    // The logical line id is not compared, because the caller has already found the loaded row by
    // it. The cell offset is, since that lookup returns the row at offset 0 even when the server
    // row continues a wrapped line.
    if (!plainCells || !server.has_start() || !loaded.has_start() ||
        server.start().cell_offset() != loaded.start().cell_offset() ||
        !noUnknown(server.start()) || !noUnknown(loaded.start()) ||
        server.row_version() != loaded.row_version() ||
        server.wrapped_to_next() != loaded.wrapped_to_next() ||
        server.cells_size() != loaded.cells_size() || !noUnknown(server) || !noUnknown(loaded)) {
        return false;
    }
    for (int i = 0; i < server.cells_size(); ++i) {
        const v2::Cell& a = server.cells(i);
        const v2::Cell& b = loaded.cells(i);
        // Server ids are translated before comparing: if server style 7 maps to local 3, a loaded
        // cell must carry 3 to match. Zero means no style and has no mapping entry. Other ids must
        // already be in the mapping, or at throws.
        const std::uint32_t style = a.style_id() == 0 ? 0 : mapping.styles.at(a.style_id());
        const std::uint64_t link =
            a.hyperlink_id() == 0 ? 0 : mapping.hyperlinks.at(a.hyperlink_id());
        if (style != b.style_id() || link != b.hyperlink_id() || a.column() != b.column() ||
            a.width() != b.width() || a.grapheme() != b.grapheme() || !noUnknown(a) ||
            !noUnknown(b)) {
            return false;
        }
    }
    return true;
}

} // namespace

NerimRowAnchor NerimRowAnchor::of(const v2::Anchor& anchor) {
    // Asked for every row of every state: the reflection is looked up once.
    static const google::protobuf::Reflection* const reflection = v2::Anchor::GetReflection();
    NerimRowAnchor key{anchor.logical_line_id(), anchor.cell_offset(), {}};
    // Fields this build does not know are carried as bytes, so that toAnchor can put them back.
    if (!reflection->GetUnknownFields(anchor).empty()) {
        key.unknownFields = NerimMessageCodec::unknownFieldBytes(anchor);
    }
    return key;
}

NerimRowAnchor NerimRowAnchor::startOf(const v2::Row& row) {
    return row.has_start() ? of(row.start()) : NerimRowAnchor{};
}

v2::Anchor NerimRowAnchor::toAnchor() const {
    v2::Anchor anchor;
    anchor.set_logical_line_id(logicalLineID);
    anchor.set_cell_offset(cellOffset);
    if (!unknownFields.empty()) {
        (void)NerimMessageCodec::setUnknownFieldBytes(anchor, unknownFields);
    }
    return anchor;
}

// Copies each shared row into the message, so the result is independent of the replica and its
// cost grows with the number of rows.
v2::State NerimTerminalReplicaRenderState::toState() const {
    v2::State state = metadata.toMessage();
    auto* primary = state.mutable_primary()->mutable_included_rows();
    primary->Reserve(static_cast<int>(primaryRows.size()));
    for (const auto& row : primaryRows) {
        *primary->Add() = *row;
    }
    auto* alternate = state.mutable_alternate()->mutable_included_rows();
    for (const auto& row : alternateRows) {
        *alternate->Add() = *row;
    }
    return state;
}

// ---- states -------------------------------------------------------------------------------

NerimTerminalReplicaApplyResult NerimTerminalReplica::applyState(const v2::State& state) {
    return applyState(SharedTerminalState(state));
}

// Validation throws before install runs, so a rejected state leaves the replica as it was. In that
// case validationCompleted is not recorded either.
NerimTerminalReplicaApplyResult NerimTerminalReplica::applyState(SharedTerminalState state) {
    const std::uint64_t generation = state->generation();
    Trace::record(Trace::Point::validationStarted, {.generation = generation});
    NerimTerminalStateV2Validator::validateState(state.fields());
    Trace::record(Trace::Point::validationCompleted, {.generation = generation});
    const auto result = install(NerimTerminalStateRows::of(state));
    // A stale state leaves none of its rows in the replica, so its storage need not be tracked.
    if (result == NerimTerminalReplicaApplyResult::applied) {
        noteRowOrigin(state);
    }
    return result;
}

// The parameter type stands for a validation already done, so this takes the same path as
// applyState without repeating it.
NerimTerminalReplicaApplyResult
NerimTerminalReplica::applyValidatedState(const NerimValidatedTerminalState& state) {
    const auto result = install(NerimTerminalStateRows::of(state.state()));
    if (result == NerimTerminalReplicaApplyResult::applied) {
        noteRowOrigin(state.state());
    }
    return result;
}

// Rows can share ownership with the whole state they came in, so one old row can keep an entire
// message alive. At most two origins stay tracked. After states A, B and C are applied, with A
// still alive, the rows left from A are copied and no longer hold its storage.
void NerimTerminalReplica::noteRowOrigin(const SharedTerminalState& state) {
    std::erase_if(rowOrigins_, [](const auto& origin) { return origin.expired(); });
    rowOrigins_.push_back(state.storageOwner());
    while (rowOrigins_.size() > 2) {
        detachRowsOf(rowOrigins_.front());
        rowOrigins_.erase(rowOrigins_.begin());
    }
}

void NerimTerminalReplica::detachRowsOf(const std::weak_ptr<const void>& origin) {
    // Neither side ordering before the other means both share one control block. Comparing row
    // addresses would not work, since a row lies inside the storage its owner manages.
    const auto fromOrigin = [&](const NerimSharedRow& row) {
        return !row.owner_before(origin) && !origin.owner_before(row);
    };
    // One copy per row object, so rows that were the same object stay so.
    std::unordered_map<const v2::Row*, NerimSharedRow> copies;
    const auto detach = [&](Rows& rows) {
        for (auto& row : rows) {
            if (fromOrigin(row)) {
                // The first sight of a row makes the copy and later sights reuse it. Separate
                // copies would break the pointer comparisons in internRowRange and
                // exchangeReferences, which would then treat an unchanged row as new.
                auto [copy, made] = copies.try_emplace(row.get());
                if (made) {
                    copy->second = std::make_shared<const v2::Row>(*row);
                }
                row = copy->second;
            }
        }
    };
    detach(loadedRows_);
    detach(currentPrimary_);
    // The held state's rows are detached along with the loaded ones, because a single remaining
    // pointer would keep the old storage alive.
    if (state_) {
        detach(state_->primaryRows);
        detach(state_->alternateRows);
    }
}

// Each call builds a full copy of the state. Before the first applied state there is nothing to
// return.
std::optional<SharedTerminalState> NerimTerminalReplica::state() const {
    if (!state_) {
        return std::nullopt;
    }
    return SharedTerminalState(state_->toState());
}

NerimTerminalReplicaApplyResult NerimTerminalReplica::applyDiff(const v1::TerminalStateDiff& diff) {
    if (!state_) {
        fail("terminal state diff arrived before the initial snapshot");
    }
    const auto& current = state_->fields();
    // Generations are comparable only within one epoch. At generation 12, a diff with target 12 or
    // lower is dropped before the work of applying it.
    if (diff.epoch() == current.epoch() && current.generation() >= diff.target_generation()) {
        return NerimTerminalReplicaApplyResult::stale;
    }
    return install(NerimTerminalStateDiffApplier::apply(diff, *state_));
}

// There are three ways in: a first state or new epoch resets everything, the same width merges,
// and a changed width resets the rows but keeps the reader's place. A new epoch is accepted even
// if its generation is lower than the current one.
NerimTerminalReplicaApplyResult NerimTerminalReplica::install(NerimTerminalStateRows next) {
    if (state_ && state_->epoch() == next.epoch() && state_->generation() >= next.generation()) {
        return NerimTerminalReplicaApplyResult::stale;
    }
    stalledHistoryBefore_.clear();
    if (!state_ || state_->epoch() != next.epoch()) {
        resetFromState(next);
    } else if (state_->fields().cols() == next.fields().cols()) {
        advanceToState(next);
    } else {
        // resetFromState clears the display position and turns following on, so both are saved
        // first and put back if the user was not following the output.
        const bool follows = followsOutput_;
        const auto anchor = displayAnchor_;
        resetFromState(next);
        if (!follows) {
            followsOutput_ = false;
            displayAnchor_ = anchor;
        }
    }
    // This comes last because advanceToState still reads the previous state through state_.
    state_ = std::move(next);
    return NerimTerminalReplicaApplyResult::applied;
}

// Rebuilds the replica from one state alone. The intern tables and counts are emptied before
// interning, so that the new local ids and their counts start together; clearing them afterwards
// would leave the loaded rows with ids no table holds.
void NerimTerminalReplica::resetFromState(const NerimTerminalStateRows& held) {
    const v2::State& s = held.fields();
    stalledHistoryBefore_.clear();
    retiredRowRequiredGeneration_.clear();
    styleReferences_.clear();
    hyperlinkReferences_.clear();
    historyStyles_.clear();
    historyHyperlinks_.clear();
    loadedRows_ = internStateRows(held);
    currentPrimary_ = loadedRows_;
    contiguousPredecessors_.clear();
    recordPredecessors(loadedRows_);
    adjustReferences(loadedRows_, +1);
    displayAnchor_.reset();
    followsOutput_ = true;
    // History remains to be fetched unless the state already starts at the oldest available row.
    moreHistoryBefore_ = oldestAvailable(s.primary()) != includedStart(s.primary());
    lastHistoryRequestID_ = 0;
}

void NerimTerminalReplica::advanceToState(const NerimTerminalStateRows& held) {
    const v2::State& next = held.fields();
    const NerimTerminalStateRows& old = *state_;
    // currentPrimary_ matches the old state's rows index by index until rows are dropped, when it
    // may be emptied. Equal sizes show that the pairing still holds and can be used to find
    // unchanged rows.
    const bool currentKnown = currentPrimary_.size() == old.primaryRows.size();
    // Interning has to come first: it looks for reusable rows in loadedRows_, whose entries are
    // moved out further down.
    Rows fresh = internStateRows(held, currentKnown ? &old : nullptr, &loadedRows_);

    const NerimRowAnchor viewport = liveViewportStart(held);
    const NerimRowAnchor nextIncludedStart = includedStart(next.primary());
    const auto& oldRows = old.primaryRows;
    for (std::size_t i = old.fields().primary().viewport_start(); i < oldRows.size(); ++i) {
        const NerimRowAnchor start = startOf(oldRows[i]);
        if (start.isBelow(viewport) && start.isBelow(nextIncludedStart)) {
            retiredRowRequiredGeneration_[start] = next.generation();
        }
    }
    // A row the new state carries is up to date again, so an earlier entry for it no longer
    // applies.
    if (!retiredRowRequiredGeneration_.empty()) {
        for (const auto& row : fresh) {
            retiredRowRequiredGeneration_.erase(startOf(row));
        }
    }

    const std::size_t loadedBefore = loadedRows_.size();
    dropUnavailableRows(oldestAvailable(next.primary()), newestAvailable(next.primary()));
    bool sameLayout = loadedRows_.size() == loadedBefore;

    // Rows at or above the new included start are replaced by the new state's copies.
    Rows kept;
    Rows replaced;
    kept.reserve(loadedRows_.size());
    for (auto& row : loadedRows_) {
        (startOf(row).isBelow(nextIncludedStart) ? kept : replaced).push_back(std::move(row));
    }
    // Only rows that are not the same object in both change the counts.
    exchangeReferences(replaced, fresh);
    // The same anchors in the same places as before, also within the state's own rows, leave
    // the contiguity links and the bookkeeping as they are.
    sameLayout = sameLayout && sameAnchors(replaced, fresh) && sameAnchors(currentPrimary_, fresh);
    replaced.clear();
    loadedRows_ = std::move(kept);
    loadedRows_.insert(loadedRows_.end(), fresh.begin(), fresh.end());
    // Links are made between neighbours inside the new state. The first fresh row gets none here;
    // a link it already had survives pruning only if it still names the row before it.
    if (!sameLayout) {
        recordPredecessors(fresh);
    }
    currentPrimary_ = std::move(fresh);

    // The oldest rows give way: with five rows too many, the first five go. Their references are
    // taken off before they are erased, or their ids would never be released.
    if (loadedRows_.size() > maximumLoadedRows) {
        sameLayout = false;
        const auto excess = static_cast<std::ptrdiff_t>(loadedRows_.size() - maximumLoadedRows);
        const Rows dropped(loadedRows_.begin(), loadedRows_.begin() + excess);
        adjustReferences(dropped, -1);
        loadedRows_.erase(loadedRows_.begin(), loadedRows_.begin() + excess);
        if (loadedRows_.size() < currentPrimary_.size()) {
            currentPrimary_.clear(); // some of them are gone
        }
        // A reader placed on a row just dropped moves to the oldest row left.
        if (displayAnchor_ && !loadedRows_.empty() &&
            displayAnchor_->isBelow(startOf(loadedRows_.front()))) {
            displayAnchor_ = startOf(loadedRows_.front());
        }
    }
    if (!sameLayout) {
        pruneBookkeeping();
    }
    // Newly interned ids have no references until exchangeReferences has run, so releasing any
    // earlier could free ids the fresh rows use.
    releaseUnusedIDs();
    moreHistoryBefore_ =
        loadedRows_.empty() || startOf(loadedRows_.front()) != oldestAvailable(next.primary());
}

void NerimTerminalReplica::dropUnavailableRows(const NerimRowAnchor& oldest,
                                               const NerimRowAnchor& newest) {
    Rows kept;
    Rows dropped;
    for (auto& row : loadedRows_) {
        const NerimRowAnchor start = startOf(row);
        const bool outside = start.isBelow(oldest) || newest.isBelow(start);
        (outside ? dropped : kept).push_back(std::move(row));
    }
    adjustReferences(dropped, -1);
    loadedRows_ = std::move(kept);
    if (!dropped.empty()) {
        currentPrimary_.clear(); // they may have been among them
    }
    // A display position outside the range goes to the first loaded row, whichever side it fell
    // off, or is cleared when no rows are left.
    if (displayAnchor_ && (displayAnchor_->isBelow(oldest) || newest.isBelow(*displayAnchor_))) {
        if (loadedRows_.empty()) {
            displayAnchor_.reset();
        } else {
            displayAnchor_ = startOf(loadedRows_.front());
        }
    }
}

// Maps each row's start to the start of the row before it. A batch a, b, c gives b to a and c to
// b; a gets no link, since the batch does not show what precedes it.
void NerimTerminalReplica::recordPredecessors(const Rows& batch) {
    for (std::size_t i = 1; i < batch.size(); ++i) {
        contiguousPredecessors_[startOf(batch[i])] = startOf(batch[i - 1]);
    }
}

void NerimTerminalReplica::recordPredecessors(const ServerRows& batch) {
    for (int i = 1; i < batch.size(); ++i) {
        contiguousPredecessors_[NerimRowAnchor::startOf(batch[i])] =
            NerimRowAnchor::startOf(batch[i - 1]);
    }
}

// Keeps a link only if both its rows are still neighbours in loadedRows_. If b is dropped from a,
// b, c, the link from c to b goes and none from c to a is invented, so the gap stays visible.
void NerimTerminalReplica::pruneBookkeeping() {
    std::map<NerimRowAnchor, NerimRowAnchor> links;
    std::set<NerimRowAnchor> loaded;
    for (std::size_t i = 0; i < loadedRows_.size(); ++i) {
        const NerimRowAnchor start = startOf(loadedRows_[i]);
        if (i >= 1) {
            const auto found = contiguousPredecessors_.find(start);
            if (found != contiguousPredecessors_.end() &&
                found->second == startOf(loadedRows_[i - 1])) {
                links.emplace(start, found->second);
            }
        }
        loaded.insert(start);
    }
    contiguousPredecessors_ = std::move(links);
    std::erase_if(stalledHistoryBefore_, [&](const auto& a) { return !loaded.contains(a); });
    std::erase_if(retiredRowRequiredGeneration_,
                  [&](const auto& entry) { return !loaded.contains(entry.first); });
}

bool NerimTerminalReplica::isLoaded(const NerimRowAnchor& start) const {
    return std::any_of(loadedRows_.begin(), loadedRows_.end(),
                       [&](const auto& row) { return startOf(row) == start; });
}

// Compares with the held state, which must exist. advanceToState does its own comparison because
// the new state is not yet stored at that point.
void NerimTerminalReplica::updateMoreHistoryBefore() {
    moreHistoryBefore_ = loadedRows_.empty() || startOf(loadedRows_.front()) !=
                                                    oldestAvailable(state_->fields().primary());
}

// ---- interning ----------------------------------------------------------------------------

NerimTerminalReplica::Rows
NerimTerminalReplica::internStateRows(const NerimTerminalStateRows& held,
                                      const NerimTerminalStateRows* previous,
                                      const Rows* reusable) {
    // Primary and alternate rows share one mapping, so a server id used on both screens gets one
    // local id.
    const v2::State& s = held.fields();
    TableMapping mapping;
    // The same row object is not enough to keep its loaded row: if style 5 changed meaning between
    // the states, the old local id would show the old style.
    const Rows* known =
        previous && sameTableMeanings(previous->fields(), s) ? &previous->primaryRows : nullptr;
    Rows primary =
        internRowRange(held.primaryRows, s.styles(), s.hyperlinks(), mapping, reusable, known);
    const Rows alternate = internRowRange(held.alternateRows, s.styles(), s.hyperlinks(), mapping);
    alternateMapping_ = std::move(mapping);
    // Alternate rows are not part of the reference counts. These sets record the local ids they
    // use, so that releaseUnusedIDs spares them.
    alternateStyles_.clear();
    alternateHyperlinks_.clear();
    for (const auto& row : alternate) {
        for (const auto& cell : row->cells()) {
            if (cell.style_id() != 0) {
                alternateStyles_.insert(cell.style_id());
            }
            if (cell.hyperlink_id() != 0) {
                alternateHyperlinks_.insert(cell.hyperlink_id());
            }
        }
    }
    return primary;
}

// Works in two passes: the first interns the ids of rows not already known, the second builds the
// output using the finished mapping. The output has one row for each input row, in the same order.
template <class RowRange>
NerimTerminalReplica::Rows
NerimTerminalReplica::internRowRange(const RowRange& rows, const Styles& styles,
                                     const Hyperlinks& hyperlinks, TableMapping& mapping,
                                     const Rows* reusable, const Rows* known) {
    // Rows that are the same objects as the previous state's keep their loaded rows. They come
    // back mostly in order, so the place after the last one found is tried first; otherwise the
    // previous state's rows, which ascend, are searched by anchor.
    std::vector<const NerimSharedRow*> knownLoaded(std::size(rows), nullptr);
    std::size_t unknownRows = std::size(rows);
    if constexpr (std::is_same_v<std::decay_t<decltype(*std::begin(rows))>, NerimSharedRow>) {
        if (known) {
            std::size_t cursor = 0;
            std::size_t position = 0;
            for (const NerimSharedRow& row : rows) {
                std::optional<std::size_t> found;
                if (cursor < known->size() && (*known)[cursor] == row) {
                    found = cursor;
                } else {
                    const NerimRowAnchor start = startOf(row);
                    const auto hit =
                        std::lower_bound(known->begin(), known->end(), start,
                                         [](const NerimSharedRow& a, const NerimRowAnchor& b) {
                                             return startOf(a).isBelow(b);
                                         });
                    // A matching anchor alone does not count, because a row can change its content
                    // and keep its start.
                    if (hit != known->end() && *hit == row) {
                        found = static_cast<std::size_t>(hit - known->begin());
                    }
                }
                if (found) {
                    // The index found in the previous state's rows is valid here because
                    // currentPrimary_ runs parallel to them. The pointer stays good as
                    // currentPrimary_ is not changed during this call.
                    knownLoaded[position] = &currentPrimary_[*found];
                    cursor = *found + 1;
                    --unknownRows;
                }
                ++position;
            }
        }
    }
    std::unordered_map<std::uint32_t, const v2::Style*> styleByID;
    for (const auto& style : styles) {
        styleByID.emplace(style.id(), &style);
    }
    std::unordered_map<std::uint64_t, const v2::Hyperlink*> hyperlinkByID;
    for (const auto& link : hyperlinks) {
        hyperlinkByID.emplace(link.id(), &link);
    }
    std::size_t position = 0;
    for (const auto& entry : rows) {
        // Ids used only by known rows stay out of the mapping, and the second pass does not look
        // them up.
        if (knownLoaded[position++]) {
            continue;
        }
        for (const auto& cell : rowOf(entry).cells()) {
            const std::uint32_t sid = cell.style_id();
            // Each server id is interned once per mapping, however many cells use it. Its
            // definition must be in the table, or at throws.
            if (sid != 0 && !mapping.styles.contains(sid)) {
                mapping.styles[sid] = historyStyles_.intern(*styleByID.at(sid));
            }
            const std::uint64_t hid = cell.hyperlink_id();
            if (hid != 0 && !mapping.hyperlinks.contains(hid)) {
                mapping.hyperlinks[hid] = historyHyperlinks_.intern(*hyperlinkByID.at(hid));
            }
        }
    }
    // Loaded rows by line, for rows not known from the previous state: a few are searched for in
    // the loaded rows, which ascend; many get an index.
    std::unordered_map<std::uint64_t, const NerimSharedRow*> loadedByLine;
    bool loadedIndexed = false;
    const auto loadedRowOf = [&](std::uint64_t line) -> const NerimSharedRow* {
        if (!reusable) {
            return nullptr;
        }
        // Three unknown rows cost three binary searches, whereas 24 build the index once and then
        // look up each line directly.
        if (unknownRows <= 16) {
            const auto hit = std::lower_bound(reusable->begin(), reusable->end(), line,
                                              [](const NerimSharedRow& row, std::uint64_t wanted) {
                                                  return row->start().logical_line_id() < wanted;
                                              });
            // The search stops at the first loaded row of the line. If that is a wrapped
            // continuation, because the beginning is not loaded, there is nothing to reuse.
            return hit != reusable->end() && (*hit)->start().logical_line_id() == line &&
                           (*hit)->start().cell_offset() == 0
                       ? &*hit
                       : nullptr;
        }
        if (!loadedIndexed) {
            loadedIndexed = true;
            for (const auto& row : *reusable) {
                if (row->start().cell_offset() == 0) {
                    loadedByLine.emplace(row->start().logical_line_id(), &row);
                }
            }
        }
        const auto found = loadedByLine.find(line);
        return found == loadedByLine.end() ? nullptr : found->second;
    };
    Rows out;
    out.reserve(std::size(rows));
    position = 0;
    for (const auto& entry : rows) {
        const v2::Row& row = rowOf(entry);
        if (const NerimSharedRow* loaded = knownLoaded[position++]) {
            out.push_back(*loaded);
            continue;
        }
        const NerimSharedRow* loaded = loadedRowOf(row.start().logical_line_id());
        // Keeping the loaded object, not just equal content, lets exchangeReferences skip the row.
        if (loaded && equalsRemapped(row, **loaded, mapping)) {
            out.push_back(*loaded);
        } else {
            // A shared row can be passed on without a copy when its ids do not change. A row
            // behind a plain pointer carries no ownership, so it has to be copied.
            if constexpr (std::is_same_v<std::decay_t<decltype(entry)>, NerimSharedRow>) {
                out.push_back(remapRow(entry, mapping));
            } else {
                out.push_back(remapRow(row, mapping));
            }
        }
    }
    return out;
}

// Returns the given row itself when each id maps to itself, for example style 4 to local 4. The
// replica then shares the incoming state's storage, which is why noteRowOrigin tracks it. A single
// differing id forces a copy.
NerimSharedRow NerimTerminalReplica::remapRow(const NerimSharedRow& row,
                                              const TableMapping& mapping) {
    const bool unchanged =
        std::all_of(row->cells().begin(), row->cells().end(), [&](const v2::Cell& cell) {
            return (cell.style_id() == 0 ||
                    mapping.styles.at(cell.style_id()) == cell.style_id()) &&
                   (cell.hyperlink_id() == 0 ||
                    mapping.hyperlinks.at(cell.hyperlink_id()) == cell.hyperlink_id());
        });
    return unchanged ? row : remapRow(*row, mapping);
}

NerimSharedRow NerimTerminalReplica::remapRow(const v2::Row& row, const TableMapping& mapping) {
    // The change is made on a private copy, since the source row may be in use elsewhere.
    auto copy = std::make_shared<v2::Row>(row);
    for (auto& cell : *copy->mutable_cells()) {
        if (cell.style_id() != 0) {
            cell.set_style_id(mapping.styles.at(cell.style_id()));
        }
        if (cell.hyperlink_id() != 0) {
            cell.set_hyperlink_id(mapping.hyperlinks.at(cell.hyperlink_id()));
        }
    }
    return copy;
}

void NerimTerminalReplica::adjustReferences(const Rows& rows, std::int64_t delta) {
    for (const auto& row : rows) {
        adjustReferences(row, delta);
    }
}

void NerimTerminalReplica::adjustReferences(const NerimSharedRow& row, std::int64_t delta) {
    // Counts are per cell, so a row with 80 cells of style 3 adds 80. An entry is erased at zero
    // because releaseUnusedIDs tests for presence, not for a positive count.
    const auto adjust = [delta](auto& counts, auto id) {
        const std::int64_t count = counts[id] + delta;
        if (count == 0) {
            counts.erase(id);
        } else {
            counts[id] = count;
        }
    };
    for (const auto& cell : row->cells()) {
        if (cell.style_id() != 0) {
            adjust(styleReferences_, cell.style_id());
        }
        if (cell.hyperlink_id() != 0) {
            adjust(hyperlinkReferences_, cell.hyperlink_id());
        }
    }
}

void NerimTerminalReplica::exchangeReferences(const Rows& removed, const Rows& added) {
    // A walk of both in anchor order; whatever the order, each row is counted once.
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < removed.size() || j < added.size()) {
        // The same object on both sides leaves the counts alone. For removed A, B and added B, C,
        // the walk takes off A, skips B and adds C.
        if (i < removed.size() && j < added.size() && removed[i] == added[j]) {
            ++i;
            ++j;
        } else if (j == added.size() ||
                   (i < removed.size() && !startOf(added[j]).isBelow(startOf(removed[i])))) {
            // With equal anchors but different objects, the old row is taken off first and the new
            // one added on the next step. A count may touch zero in between, which does no harm
            // because ids are released only later.
            adjustReferences(removed[i++], -1);
        } else {
            adjustReferences(added[j++], +1);
        }
    }
}

// History pages intern rows of their own message.
template NerimTerminalReplica::Rows
NerimTerminalReplica::internRowRange(const std::vector<const v2::Row*>&, const Styles&,
                                     const Hyperlinks&, TableMapping&, const Rows*, const Rows*);

// An id survives if a loaded cell or an alternate row uses it. The counts and the alternate sets
// must both be current when this runs.
void NerimTerminalReplica::releaseUnusedIDs() {
    historyStyles_.releaseUnless([this](std::uint32_t id) {
        return styleReferences_.contains(id) || alternateStyles_.contains(id);
    });
    historyHyperlinks_.releaseUnless([this](std::uint64_t id) {
        return hyperlinkReferences_.contains(id) || alternateHyperlinks_.contains(id);
    });
}

} // namespace nerim
