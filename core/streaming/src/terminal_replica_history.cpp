/*
 * Merges pages of older rows into the replica's loaded window, works out which page to ask for
 * next, and builds the view to draw. applyHistoryPage checks a page against the current state,
 * interns its rows into loadedRows_ and updates the predecessor links, retired rows and stall
 * marks. nextHistoryRequest reads those records to choose the next repair or gap, so they must be
 * up to date before it is called. loadedRows_ stays sorted from oldest to newest, which the
 * comparisons between neighbours rely on. renderState combines these rows with the state's
 * alternate screen and the display anchor.
 */
#include <algorithm>

#include <core/streaming/terminal_replica.h>
#include <protocol/terminal_state_v2_validation_error.h>
#include <protocol/terminal_state_v2_validator.h>

namespace nerim {

namespace {

namespace v2 = terminal::v2;

[[noreturn]] void fail(const char* message) {
    throw NerimTerminalStateV2ValidationError::invalid(message);
}

NerimRowAnchor startOf(const NerimSharedRow& row) {
    return NerimRowAnchor::startOf(*row);
}

// Protobuf reads an unset submessage as a default one, so the caller passes its presence
// separately.
NerimRowAnchor anchorOr00(const v2::Anchor& anchor, bool present) {
    return present ? NerimRowAnchor::of(anchor) : NerimRowAnchor{};
}

} // namespace

NerimTerminalHistoryPageApplyResult
NerimTerminalReplica::applyHistoryPage(const v2::HistoryPage& page,
                                       const std::optional<v2::HistoryPageRequest>& request) {
    using Result = NerimTerminalHistoryPageApplyResult;
    NerimTerminalStateV2Validator::validateHistoryPage(page);
    if (!state_) {
        return Result::stale;
    }
    const v2::State& state = state_->fields();
    // Request IDs must rise, so a repeated or late page is ignored: once page 8 is recorded, pages
    // 7 and 8 are both stale. A different epoch or width is stale too, without an error.
    if (page.request_id() <= lastHistoryRequestID_ || page.epoch() != state.epoch() ||
        page.cols() != state.cols()) {
        return Result::stale;
    }
    std::optional<NerimRowAnchor> before;
    if (request) {
        NerimTerminalStateV2Validator::validateHistoryRequest(*request);
        if (request->epoch() != state.epoch()) {
            return Result::stale;
        }
        before = NerimRowAnchor::of(request->before());
        // An answer longer than asked for, or with a row at or past the requested anchor, is an
        // error rather than a stale page.
        if (static_cast<std::uint64_t>(page.included_rows_size()) > request->maximum_rows() ||
            std::any_of(page.included_rows().begin(), page.included_rows().end(),
                        [&](const v2::Row& row) {
                            return !NerimRowAnchor::startOf(row).isBelow(*before);
                        })) {
            fail("history page does not match its request");
        }
    }
    if (page.reset_required()) {
        // Copied first, so that the reset does not read its input through a reference to the
        // member state_.
        const NerimTerminalStateRows current = *state_;
        resetFromState(current);
        lastHistoryRequestID_ = page.request_id();
        return Result::reset;
    }
    const v2::Screen& primary = state.primary();
    if (page.included_rows_size() == 0) {
        lastHistoryRequestID_ = page.request_id();
        if (before) {
            // A retired row waits for a page of at least its required generation. If one below the
            // anchor needs 12 and this empty page is from 10, the answer settles nothing and the
            // anchor is not marked as stalled.
            const bool needsNewer = std::any_of(
                retiredRowRequiredGeneration_.begin(), retiredRowRequiredGeneration_.end(),
                [&](const auto& entry) {
                    return entry.first.isBelow(*before) && entry.second > page.generation();
                });
            if (isLoaded(*before) && !needsNewer) {
                stalledHistoryBefore_.insert(*before);
            }
        } else if (page.generation() >= state.generation()) {
            // An empty page without a request rules out older rows only if it is at least as new
            // as the state.
            moreHistoryBefore_ = false;
        }
        return Result::applied;
    }

    // Checks first: nothing changes until every failure is ruled out.
    const NerimRowAnchor oldest =
        anchorOr00(primary.oldest_available(), primary.has_oldest_available());
    const NerimRowAnchor newest =
        anchorOr00(primary.newest_available(), primary.has_newest_available());
    const NerimRowAnchor liveStart =
        anchorOr00(primary.included_start(), primary.has_included_start());
    // Rows outside the state's available range, whose two ends are included, are dropped without
    // an error.
    ServerRows accepted;
    for (const auto& row : page.included_rows()) {
        const NerimRowAnchor start = NerimRowAnchor::startOf(row);
        if (!start.isBelow(oldest) && !newest.isBelow(start)) {
            *accepted.Add() = row;
        }
    }
    std::optional<NerimRowAnchor> boundary = before;
    // Without a request, the page is taken to sit directly before the oldest loaded row. Only such
    // a page can fail the next check, as requested rows were already compared with their anchor.
    if (!boundary && !loadedRows_.empty()) {
        boundary = startOf(loadedRows_.front());
    }
    if (!accepted.empty() && boundary &&
        !NerimRowAnchor::startOf(accepted[accepted.size() - 1]).isBelow(*boundary)) {
        fail("history page does not precede the loaded range");
    }
    std::map<NerimRowAnchor, std::uint64_t> loadedVersions;
    for (const auto& row : loadedRows_) {
        loadedVersions.emplace(startOf(row), row->row_version());
    }
    // Points into accepted, which must not change until the rows are interned.
    std::vector<const v2::Row*> candidates;
    std::size_t newRows = 0;
    for (const auto& row : accepted) {
        const NerimRowAnchor start = NerimRowAnchor::startOf(row);
        const auto loaded = loadedVersions.find(start);
        // A loaded row is replaced only by a higher row version, and only before the live range.
        // Replacements need no extra room: a page of five rows with two replacements counts as
        // three new ones.
        if (loaded == loadedVersions.end()) {
            candidates.push_back(&row);
            ++newRows;
        } else if (loaded->second < row.row_version() && start.isBelow(liveStart)) {
            candidates.push_back(&row);
        }
    }
    if (newRows + loadedRows_.size() > maximumLoadedRows) {
        // The page counts as seen although none of its rows is kept.
        if (request) {
            lastHistoryRequestID_ = page.request_id();
            return Result::stale;
        }
        fail("loaded history window is full");
    }

    TableMapping mapping;
    const Rows interned = internRowRange(candidates, page.styles(), page.hyperlinks(), mapping);
    std::set<NerimRowAnchor> replacedStarts;
    for (const auto& row : interned) {
        replacedStarts.insert(startOf(row));
    }
    Rows kept;
    Rows replaced;
    // Moving leaves null handles behind, so nothing may read loadedRows_ until kept is assigned to
    // it. Each start is read before its handle is moved.
    for (auto& row : loadedRows_) {
        (replacedStarts.contains(startOf(row)) ? replaced : kept).push_back(std::move(row));
    }
    adjustReferences(replaced, -1);
    if (!replaced.empty()) {
        currentPrimary_.clear(); // some of the state's loaded rows may be gone
    }
    loadedRows_ = std::move(kept);
    adjustReferences(interned, +1);
    loadedRows_.insert(loadedRows_.end(), interned.begin(), interned.end());
    // The new rows may belong in a hole in the middle, so appending them is not enough.
    std::stable_sort(loadedRows_.begin(), loadedRows_.end(),
                     [](const auto& a, const auto& b) { return startOf(a).isBelow(startOf(b)); });
    // Takes the accepted rows rather than the candidates, so that rows already loaded are covered
    // as well.
    recordPredecessors(accepted);
    if (boundary) {
        // Names the page's last row even if it was not accepted. If that row is not loaded, the
        // link differs from the loaded neighbour and nextHistoryRequest still sees a hole.
        contiguousPredecessors_[*boundary] =
            NerimRowAnchor::startOf(page.included_rows(page.included_rows_size() - 1));
    }
    for (const auto& row : accepted) {
        // A page older than the required generation leaves its row retired, so a repair stays due.
        const auto retired = retiredRowRequiredGeneration_.find(NerimRowAnchor::startOf(row));
        if (retired != retiredRowRequiredGeneration_.end() &&
            retired->second <= page.generation()) {
            retiredRowRequiredGeneration_.erase(retired);
        }
    }
    recordPredecessors(state_->primaryRows);
    pruneBookkeeping();
    lastHistoryRequestID_ = page.request_id();
    // Has to come before nextHistoryRequest, which reads moreHistoryBefore_.
    updateMoreHistoryBefore();
    if (boundary) {
        const auto next = nextHistoryRequest();
        const bool acceptedNeedsNewer =
            std::any_of(accepted.begin(), accepted.end(), [&](const v2::Row& row) {
                const auto retired =
                    retiredRowRequiredGeneration_.find(NerimRowAnchor::startOf(row));
                return retired != retiredRowRequiredGeneration_.end() &&
                       retired->second > page.generation();
            });
        // If the next request would name the same boundary, this page did not close the gap there,
        // and the mark keeps that request from being repeated. Rows that still need a newer
        // generation are exempt, since a later page can repair them.
        if (next && NerimRowAnchor::of(next->before()) == *boundary && !acceptedNeedsNewer) {
            stalledHistoryBefore_.insert(*boundary);
        }
    }
    // Comes last, once the replaced rows' references are gone and the new ones are counted.
    releaseUnusedIDs();
    return Result::applied;
}

// Looks for work in a fixed order: the newest run of retired rows, the newest hole, then rows
// older than the window. A stalled anchor ends the search with nothing, and older work behind it
// is not tried.
std::optional<v2::HistoryPageRequest> NerimTerminalReplica::nextHistoryRequest() const {
    const std::size_t n = loadedRows_.size();
    if (n == 0) {
        return std::nullopt;
    }
    const auto predecessorOf = [&](std::size_t index) -> const NerimRowAnchor* {
        const auto found = contiguousPredecessors_.find(startOf(loadedRows_[index]));
        return found == contiguousPredecessors_.end() ? nullptr : &found->second;
    };
    const auto isRetired = [&](std::size_t index) {
        return retiredRowRequiredGeneration_.contains(startOf(loadedRows_[index]));
    };
    // Repair of the newest retired run.
    for (std::size_t back = 0; back < n; ++back) {
        const std::size_t i = n - 1 - back;
        if (!isRetired(i)) {
            continue;
        }
        // A request names the row after the ones it wants, so a repair needs a newer loaded
        // neighbour linked to the retired row. Without one the search moves on to holes.
        const NerimRowAnchor* link = i + 1 < n ? predecessorOf(i + 1) : nullptr;
        if (link && *link == startOf(loadedRows_[i])) {
            const NerimRowAnchor anchor = startOf(loadedRows_[i + 1]);
            if (stalledHistoryBefore_.contains(anchor)) {
                return std::nullopt;
            }
            // Counts linked retired rows backwards. With rows 4, 5 and 6 retired and linked, i is
            // 6, the anchor is row 7 and, within the cap, the run grows to 3 before row 3 stops
            // it.
            std::uint32_t run = 1;
            for (std::size_t k = i; k > 0 && run < maximumRequestRows; --k) {
                const NerimRowAnchor* previous = predecessorOf(k);
                if (!isRetired(k - 1) || !previous || *previous != startOf(loadedRows_[k - 1])) {
                    break;
                }
                ++run;
            }
            return makeHistoryRequest(anchor, run);
        }
        break;
    }
    // Repairs swap rows and need no room, but holes and older rows do. The inner min keeps the
    // unsigned subtraction from wrapping when the window is over its maximum.
    const auto room = static_cast<std::uint32_t>(std::min<std::size_t>(
        maximumLoadedRows - std::min(n, maximumLoadedRows), maximumRequestRows));
    // The newest hole between two batches.
    for (std::size_t j = n - 1; j >= 1; --j) {
        const NerimRowAnchor* link = predecessorOf(j);
        if (!link || *link != startOf(loadedRows_[j - 1])) {
            if (n >= maximumLoadedRows || stalledHistoryBefore_.contains(startOf(loadedRows_[j]))) {
                return std::nullopt;
            }
            return makeHistoryRequest(startOf(loadedRows_[j]), room);
        }
    }
    if (n >= maximumLoadedRows) {
        return std::nullopt;
    }
    const NerimRowAnchor first = startOf(loadedRows_.front());
    if (moreHistoryBefore_ && !stalledHistoryBefore_.contains(first)) {
        return makeHistoryRequest(first, room);
    }
    return std::nullopt;
}

std::optional<v2::HistoryPageRequest> NerimTerminalReplica::pendingRepairRequest() const {
    if (retiredRowRequiredGeneration_.empty()) {
        return std::nullopt;
    }
    // This may be a request for a hole or older history when the newest retired row has no linked
    // neighbour.
    return nextHistoryRequest();
}

v2::HistoryPageRequest NerimTerminalReplica::makeHistoryRequest(const NerimRowAnchor& before,
                                                                std::uint32_t rows) const {
    v2::HistoryPageRequest request;
    // applyHistoryPage compares this epoch with the state's, so a request made before an epoch
    // change ends as stale.
    if (state_) {
        request.set_epoch(state_->epoch());
    }
    *request.mutable_before() = before.toAnchor();
    request.set_maximum_rows(rows);
    return request;
}

// ---- display ------------------------------------------------------------------------------

void NerimTerminalReplica::setDisplayAnchor(std::int64_t index, NerimDisplayFollows follows) {
    // An index outside the window changes nothing, even when following the output is asked for.
    if (index < 0 || index >= static_cast<std::int64_t>(loadedRows_.size())) {
        return;
    }
    followsOutput_ = follows == NerimDisplayFollows::output;
    if (followsOutput_) {
        displayAnchor_.reset();
    } else {
        // An anchor survives rows being loaded in front of it: the row at index 40 moves to 140
        // after 100 older rows arrive, and the view stays on it.
        displayAnchor_ = startOf(loadedRows_[static_cast<std::size_t>(index)]);
    }
}

std::optional<NerimTerminalReplicaRenderState> NerimTerminalReplica::renderState() const {
    if (!state_ || loadedRows_.empty()) {
        return std::nullopt;
    }
    const v2::State& state = state_->fields();
    const NerimRowAnchor viewport = startOf(state_->primaryRows[state.primary().viewport_start()]);
    const auto live = std::find_if(loadedRows_.begin(), loadedRows_.end(),
                                   [&](const auto& row) { return startOf(row) == viewport; });
    if (live == loadedRows_.end()) {
        fail("loaded history does not contain the current terminal viewport");
    }
    const auto liveIndex = static_cast<std::int64_t>(live - loadedRows_.begin());

    NerimTerminalReplicaRenderState render;
    render.primaryRows = loadedRows_;
    render.primaryViewportStart = static_cast<std::uint32_t>(liveIndex);
    // The style and hyperlink tables below come from the history tables, so the alternate rows'
    // IDs must be mapped to match them.
    for (const auto& row : state_->alternateRows) {
        render.alternateRows.push_back(remapRow(row, alternateMapping_));
    }
    // The metadata copies everything but the rows; the screens' rows stay shared.
    v2::State metadata = state;
    auto* primary = metadata.mutable_primary();
    primary->set_viewport_start(render.primaryViewportStart);
    *primary->mutable_included_start() = startOf(loadedRows_.front()).toAnchor();
    *primary->mutable_included_end() = startOf(loadedRows_.back()).toAnchor();
    metadata.clear_styles();
    for (const auto& [id, style] : historyStyles_.byID()) {
        *metadata.add_styles() = style;
    }
    metadata.clear_hyperlinks();
    for (const auto& [id, link] : historyHyperlinks_.byID()) {
        *metadata.add_hyperlinks() = link;
    }
    render.metadata = SharedTerminalState(std::move(metadata));
    render.metadata.mutableUnknownFields() = state_->metadata.unknownFields();

    const auto n = static_cast<std::int64_t>(loadedRows_.size());
    const auto rows = static_cast<std::int64_t>(state.rows());
    std::int64_t candidate = liveIndex;
    if (!followsOutput_ && displayAnchor_) {
        // If the anchored row is gone, the next newer loaded row stands in for it. If there is
        // none, the last screenful is shown.
        const auto first =
            std::find_if(loadedRows_.begin(), loadedRows_.end(),
                         [&](const auto& row) { return !startOf(row).isBelow(*displayAnchor_); });
        candidate = first == loadedRows_.end()
                        ? std::max<std::int64_t>(0, n - rows)
                        : static_cast<std::int64_t>(first - loadedRows_.begin());
    }
    // Holds the start back so that a whole screen fits: with 500 rows loaded and 40 on screen, an
    // anchor at 480 gives 460.
    render.displayViewportStart = std::min(n - rows, candidate);
    return render;
}

} // namespace nerim
