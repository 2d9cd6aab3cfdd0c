#include <unordered_map>
#include <unordered_set>

#include <core/streaming/terminal_latency_trace.h>
#include <core/streaming/terminal_state_diff_applier.h>
#include <protocol/terminal_state_v2_limits.h>
#include <protocol/terminal_state_v2_validation_error.h>
#include <protocol/terminal_state_v2_validator.h>

namespace nerim::NerimTerminalStateDiffApplier {

namespace {

namespace v2 = terminal::v2;
namespace Trace = NerimTerminalLatencyTrace;

// Rows are matched by the two anchor fields only.
struct AnchorKey {
    std::uint64_t logicalLineID = 0;
    std::uint32_t cellOffset = 0;
    friend bool operator==(const AnchorKey&, const AnchorKey&) = default;
};

struct AnchorKeyHash {
    std::size_t operator()(const AnchorKey& key) const noexcept {
        return std::hash<std::uint64_t>{}(key.logicalLineID * 0x9e3779b97f4a7c15ULL ^
                                          key.cellOffset);
    }
};

AnchorKey keyOf(const v2::Anchor& anchor) {
    return {anchor.logical_line_id(), anchor.cell_offset()};
}

[[noreturn]] void fail(const char* message) {
    throw NerimTerminalStateV2ValidationError::invalid(message);
}

void resolveScreenRows(const google::protobuf::RepeatedPtrField<v1::TerminalStateRow>& diffRows,
                       const v2::Screen& base, google::protobuf::RepeatedPtrField<v2::Row>& out) {
    if (static_cast<std::size_t>(diffRows.size()) >
        NerimTerminalStateV2Limits::maximumIncludedRowsPerScreen) {
        fail("terminal state diff contains too many rows");
    }
    std::unordered_map<AnchorKey, const v2::Row*, AnchorKeyHash> index;
    index.reserve(static_cast<std::size_t>(base.included_rows_size()));
    for (const auto& row : base.included_rows()) {
        if (!index.emplace(keyOf(row.start()), &row).second) {
            fail("terminal state repeats a row anchor");
        }
    }
    std::unordered_set<AnchorKey, AnchorKeyHash> placed;
    out.Clear();
    out.Reserve(diffRows.size());
    for (const auto& diffRow : diffRows) {
        const v2::Row* row = nullptr;
        switch (diffRow.source_case()) {
        case v1::TerminalStateRow::kBaseAnchor: {
            const auto found = index.find(keyOf(diffRow.base_anchor()));
            if (found == index.end()) {
                fail("terminal state diff references an unavailable base row");
            }
            row = found->second;
            break;
        }
        case v1::TerminalStateRow::kReplacement:
            row = &diffRow.replacement();
            break;
        default:
            fail("terminal state diff row source is missing");
        }
        if (!placed.insert(keyOf(row->start())).second) {
            fail("terminal state diff repeats a row anchor");
        }
        *out.Add() = *row;
    }
}

} // namespace

v2::State apply(const v1::TerminalStateDiff& diff, const v2::State& base) {
    if (diff.epoch().size() != NerimTerminalStateV2Limits::epochBytes) {
        fail("terminal state diff epoch is invalid");
    }
    if (base.epoch() != diff.epoch()) {
        fail("terminal state diff base epoch changed");
    }
    if (base.generation() != diff.base_generation()) {
        fail("terminal state diff base generation does not match");
    }
    if (diff.target_generation() <= base.generation()) {
        fail("terminal state diff target does not advance generation");
    }
    if (!diff.has_target_metadata()) {
        fail("terminal state diff target metadata is missing");
    }
    const v2::State& metadata = diff.target_metadata();
    if (metadata.epoch() != diff.epoch()) {
        fail("terminal state diff target epoch changed");
    }
    if (metadata.generation() != diff.target_generation()) {
        fail("terminal state diff target generation does not match metadata");
    }
    if (metadata.primary().included_rows_size() != 0 ||
        metadata.alternate().included_rows_size() != 0) {
        fail("terminal state diff metadata contains full rows");
    }
    v2::State result = metadata;
    resolveScreenRows(diff.primary_rows(), base.primary(),
                      *result.mutable_primary()->mutable_included_rows());
    resolveScreenRows(diff.alternate_rows(), base.alternate(),
                      *result.mutable_alternate()->mutable_included_rows());
    Trace::record(Trace::Point::validationStarted, {.generation = result.generation(), .count = 2});
    NerimTerminalStateV2Validator::validateState(result);
    Trace::record(Trace::Point::validationCompleted,
                  {.generation = result.generation(), .count = 2});
    return result;
}

} // namespace nerim::NerimTerminalStateDiffApplier
