/*
 * Keeps a bounded set of viewport generations and advances the current one by full keyframes or by
 * diffs against a retained base. A diff passes the target check, the stale and missing-base
 * checks, materialize and the validator before retain stores it and the current generation moves,
 * so a rejected diff leaves the replica as it was. When the base is missing, repairRequest turns
 * the same datagram into a request that names it. Generations share the row objects that no patch
 * replaced, so a stored row must not be changed in place.
 */
#include <set>

#include <core/streaming/streaming_replica.h>
#include <protocol/nerim_protocol_error.h>
#include <protocol/terminal_state_v2_validator.h>

namespace nerim {

namespace {

namespace v2 = terminal::v2;
using Rows = std::vector<NerimSharedRow>;

[[noreturn]] void fail(const char* sentence) {
    throw NerimProtocolError::unexpectedMessage(sentence);
}

// Each patch builds one target row by splicing cells into a base row, which may sit at another
// index. Base rows are read from `base`, not from `result`, so patches never see each other's
// output and their order does not matter. A patch with index 0, base_index 1 and no splice moves
// the cells of row 1 up to row 0.
Rows applyRowPatches(
    const Rows& base,
    const google::protobuf::RepeatedPtrField<v1::TerminalViewportRowPatch>& patches) {
    // Each row may be patched once, so a longer list must hold a bad or repeated index; it is
    // refused before any row is built.
    if (static_cast<std::size_t>(patches.size()) > base.size()) {
        fail("too many viewport row patches");
    }
    // Copies the shared row handles, not the rows; rows without a patch stay the base's objects.
    Rows result = base;
    std::set<std::uint32_t> patched;
    for (const auto& patch : patches) {
        if (patch.index() >= base.size() || !patched.insert(patch.index()).second) {
            fail("invalid or duplicate viewport row index");
        }
        if (patch.base_index() >= base.size()) {
            fail("invalid viewport base row index");
        }
        const v2::Row& baseRow = *base[patch.base_index()];
        const auto baseCells = static_cast<std::uint64_t>(baseRow.cells_size());
        // Added in 64 bits, because 4294967295 + 1 would wrap to 0 in 32 bits and pass. The check
        // also bounds both values by the base row's cell count, so the casts to int below lose
        // nothing.
        if (std::uint64_t{patch.cell_start()} + patch.delete_count() > baseCells) {
            fail("cell splice exceeds base row");
        }
        if (!patch.has_metadata()) {
            fail("viewport row metadata missing");
        }
        if (patch.metadata().cells_size() != 0) {
            fail("viewport row metadata contains cells");
        }
        // A new row object is needed because other retained generations may still hold the base
        // row. The metadata supplies every field except the cells.
        auto row = std::make_shared<v2::Row>(patch.metadata());
        auto* cells = row->mutable_cells();
        const int start = static_cast<int>(patch.cell_start());
        const int resume = static_cast<int>(patch.cell_start() + patch.delete_count());
        // With 80 base cells, cell_start 10, delete_count 3 and 5 new cells, this reserves 10 + 5
        // + (80 - 13) = 82. The length is not compared with the column count here; the caller
        // validates the finished rows.
        cells->Reserve(start + patch.cells_size() + (baseRow.cells_size() - resume));
        for (int i = 0; i < start; ++i) {
            *cells->Add() = baseRow.cells(i);
        }
        for (const auto& cell : patch.cells()) {
            *cells->Add() = cell;
        }
        for (int i = resume; i < baseRow.cells_size(); ++i) {
            *cells->Add() = baseRow.cells(i);
        }
        result[patch.index()] = std::move(row);
    }
    return result;
}

} // namespace

NerimStreamingReplica::NerimStreamingReplica(std::string terminalID, std::string attachmentID,
                                             std::int64_t retainedGenerations)
    : terminalID_(std::move(terminalID)), attachmentID_(std::move(attachmentID)),
      retainedGenerations_(retainedGenerations) {}

// Null until a first keyframe is installed. The pointer leads into `retained_`, so it must not be
// used after that entry has been erased.
const NerimViewportGeneration* NerimStreamingReplica::currentGeneration() const {
    if (!currentGeneration_) {
        return nullptr;
    }
    return &retained_.at(*currentGeneration_);
}

std::optional<v2::State> NerimStreamingReplica::current() const {
    const auto* generation = currentGeneration();
    if (!generation) {
        return std::nullopt;
    }
    return generation->toState();
}

std::optional<SharedTerminalState> NerimStreamingReplica::publishedState() const {
    const auto* generation = currentGeneration();
    if (!generation) {
        return std::nullopt;
    }
    return generation->toSharedState();
}

std::vector<std::uint64_t> NerimStreamingReplica::retainedGenerations() const {
    std::vector<std::uint64_t> out;
    out.reserve(retained_.size());
    for (const auto& [generation, state] : retained_) {
        out.push_back(generation);
    }
    return out;
}

// Validation comes first, so an invalid keyframe throws even when it would also be stale. Within
// one epoch only a higher generation is installed: at generation 12, a keyframe for 12 or 11 is
// stale. A different epoch replaces everything, whatever its number.
NerimStreamingReplica::ApplyDisposition
NerimStreamingReplica::installKeyframe(const v2::State& state) {
    NerimTerminalStateV2Validator::validateLiveViewportState(state);
    const auto* current = currentGeneration();
    if (current && current->epoch() == state.epoch() &&
        current->generation() >= state.generation()) {
        return ApplyDisposition::stale;
    }
    if (current && current->epoch() != state.epoch()) {
        // Generation numbers of different epochs cannot be compared, so none of the old ones may
        // stay. This also invalidates `current`, which must not be read from here on.
        retained_.clear();
    }
    // Set before retain, which consults the pin while evicting; the new keyframe is thereby kept
    // as a base for the diffs that follow.
    pinnedBaseGeneration_ = state.generation();
    retain(NerimViewportGeneration::of(state));
    currentGeneration_ = state.generation();
    return ApplyDisposition::applied;
}

// Run first by both apply and repairRequest, so the code after it can rely on the diff being
// present.
void NerimStreamingReplica::checkTarget(const v1::TerminalViewportDatagram& datagram) const {
    if (datagram.terminal_id() != terminalID_ || datagram.attachment_id() != attachmentID_) {
        fail("terminal viewport datagram targets the wrong attachment");
    }
    if (!datagram.has_diff()) {
        fail("terminal viewport datagram has no diff");
    }
}

// Staleness is decided before the base is looked up, so a late datagram whose base is already
// evicted counts as stale and not as a missing base. With a current generation, a diff of another
// epoch is stale too; only a keyframe changes the epoch.
NerimStreamingReplica::ApplyDisposition
NerimStreamingReplica::apply(const v1::TerminalViewportDatagram& datagram) {
    checkTarget(datagram);
    const auto& diff = datagram.diff();
    if (const auto* current = currentGeneration()) {
        if (current->epoch() != diff.epoch() || current->generation() >= diff.target_generation()) {
            return ApplyDisposition::stale;
        }
    }
    // The base need not be the current generation: at generation 12, a diff from 9 to 13 applies
    // as long as 9 is retained. Entries are keyed by number alone, hence the separate epoch
    // comparison.
    const auto base = retained_.find(diff.base_generation());
    if (base == retained_.end() || base->second.epoch() != diff.epoch()) {
        return ApplyDisposition::missingBase;
    }
    NerimViewportGeneration target = materialize(base->second, datagram);
    NerimTerminalStateV2Validator::validateLiveViewportStateRows(
        target.metadata.fields(), target.primaryRows, target.alternateRows);
    const std::uint64_t generation = target.generation();
    // Pins the base just used, so that further diffs against it still find it after later
    // generations arrive.
    pinnedBaseGeneration_ = diff.base_generation();
    retain(std::move(target));
    currentGeneration_ = generation;
    return ApplyDisposition::applied;
}

// Reports the highest generation known for the diff's epoch: with a target of 20 and a current
// generation of 22 it is 22. A current generation of another epoch is ignored.
v1::TerminalStateRepairRequest
NerimStreamingReplica::repairRequest(const v1::TerminalViewportDatagram& datagram) const {
    checkTarget(datagram);
    const auto& diff = datagram.diff();
    std::uint64_t newest = diff.target_generation();
    if (const auto* current = currentGeneration(); current && current->epoch() == diff.epoch()) {
        newest = std::max(newest, current->generation());
    }
    v1::TerminalStateRepairRequest request;
    request.set_epoch(diff.epoch());
    request.set_missing_base_generation(diff.base_generation());
    request.set_newest_seen_generation(newest);
    return request;
}

// Stores the generation, then evicts from the front of the map until the limit holds, stepping
// over the pinned base. With a limit of 3, entries 5, 6, 7, 8 and 5 pinned, 6 goes. The key is
// read first because the generation is moved into the map.
void NerimStreamingReplica::retain(NerimViewportGeneration generation) {
    const std::uint64_t key = generation.generation();
    retained_.insert_or_assign(key, std::move(generation));
    while (static_cast<std::int64_t>(retained_.size()) > retainedGenerations_) {
        auto victim = retained_.begin();
        if (pinnedBaseGeneration_ && victim->first == *pinnedBaseGeneration_) {
            ++victim;
        }
        // Only the pinned base is left, so the limit gives way to the pin.
        if (victim == retained_.end()) {
            break;
        }
        retained_.erase(victim);
    }
}

// Builds the target from the diff's metadata, the base's values for the inherited fields and the
// patched rows. It changes nothing in the replica and throws on the first broken rule.
NerimViewportGeneration
NerimStreamingReplica::materialize(const NerimViewportGeneration& base,
                                   const v1::TerminalViewportDatagram& datagram) const {
    const auto& diff = datagram.diff();
    const std::uint32_t inherited = datagram.inherited_fields();
    // Six flags are defined, 1 to 32, and 63 is all of them together; 9 = 8 + 1 inherits the title
    // and the styles. A higher bit would name a field that the code below does not fill in.
    if (inherited > 63) {
        fail("terminal viewport delta has unknown inherited fields");
    }
    if (!diff.has_target_metadata()) {
        fail("terminal viewport delta target metadata is missing");
    }
    v2::State target = diff.target_metadata();
    const v2::State& from = base.metadata.fields();
    if (inherited & 1) {
        // A field that is both inherited and sent has two possible values, so it is refused
        // instead of one silently winning. The same rule holds for the other five flags.
        if (!target.styles().empty()) {
            fail("inherited styles are also encoded");
        }
        *target.mutable_styles() = from.styles();
    }
    if (inherited & 2) {
        if (!target.hyperlinks().empty()) {
            fail("inherited hyperlinks are also encoded");
        }
        *target.mutable_hyperlinks() = from.hyperlinks();
    }
    if (inherited & 4) {
        if (target.has_modes()) {
            fail("inherited modes are also encoded");
        }
        // If the base has no modes, the target keeps none; the mutable accessor would create an
        // empty message.
        if (from.has_modes()) {
            *target.mutable_modes() = from.modes();
        }
    }
    if (inherited & 8) {
        if (!target.title().empty()) {
            fail("inherited title is also encoded");
        }
        target.set_title(from.title());
    }
    if (inherited & 16) {
        if (!target.working_directory().empty()) {
            fail("inherited working directory is also encoded");
        }
        target.set_working_directory(from.working_directory());
    }
    if (inherited & 32) {
        if (target.has_palette()) {
            fail("inherited palette is also encoded");
        }
        if (from.has_palette()) {
            *target.mutable_palette() = from.palette();
        }
    }
    if (!datagram.sparse_rows()) {
        fail("terminal viewport delta does not use sparse rows");
    }
    if (diff.primary_rows_size() != 0 || diff.alternate_rows_size() != 0) {
        fail("mixed row encodings");
    }
    if (from.epoch() != diff.epoch() || from.generation() != diff.base_generation() ||
        diff.base_generation() >= diff.target_generation()) {
        fail("invalid viewport diff base");
    }
    // A diff cannot resize the viewport, because patches only replace rows of the base and never
    // add or remove any. A new size needs a keyframe.
    if (target.epoch() != diff.epoch() || target.generation() != diff.target_generation() ||
        target.rows() != from.rows() || target.cols() != from.cols()) {
        fail("invalid viewport diff metadata");
    }
    if (!target.has_primary()) {
        fail("viewport metadata is missing the primary screen");
    }
    if (!target.has_alternate()) {
        fail("viewport metadata is missing the alternate screen");
    }
    // Rows are kept beside the metadata, as shared objects, so any inside it would be a second and
    // conflicting copy.
    if (target.primary().included_rows_size() != 0 ||
        target.alternate().included_rows_size() != 0) {
        fail("viewport metadata contains rows");
    }
    NerimViewportGeneration result;
    result.primaryRows = applyRowPatches(base.primaryRows, datagram.primary_patches());
    result.alternateRows = applyRowPatches(base.alternateRows, datagram.alternate_patches());
    result.metadata = SharedTerminalState(std::move(target));
    return result;
}

} // namespace nerim
