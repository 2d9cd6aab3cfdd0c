/*
 * Compares two terminal states and describes the target in terms of the base. Rows are matched by
 * their start anchor, not by position, so rows that only scrolled are sent as references. The
 * primary and alternate screens are handled separately.
 */
#include "streaming_diff.h"

#include <map>
#include <string>
#include <utility>

namespace nerim::test {

namespace v2 = terminal::v2;

namespace {

using RowKey = std::pair<std::uint64_t, std::uint32_t>;

RowKey keyOf(const v2::Row& row) {
    return {row.start().logical_line_id(), row.start().cell_offset()};
}

void diffScreen(const v2::Screen& base, const v2::Screen& target,
                google::protobuf::RepeatedPtrField<v1::TerminalStateRow>& out) {
    std::map<RowKey, std::string> baseRows;
    for (const auto& row : base.included_rows()) {
        baseRows.emplace(keyOf(row), row.SerializeAsString());
    }
    for (const auto& row : target.included_rows()) {
        auto& entry = *out.Add();
        auto found = baseRows.find(keyOf(row));
        if (found != baseRows.end() && found->second == row.SerializeAsString()) {
            *entry.mutable_base_anchor() = row.start();
        } else {
            *entry.mutable_replacement() = row;
        }
    }
}

} // namespace

v1::TerminalStateDiff makeStateDiff(const v2::State& base, const v2::State& target) {
    v1::TerminalStateDiff diff;
    diff.set_epoch(target.epoch());
    diff.set_base_generation(base.generation());
    diff.set_target_generation(target.generation());
    auto& metadata = *diff.mutable_target_metadata();
    metadata = target;
    metadata.mutable_primary()->clear_included_rows();
    metadata.mutable_alternate()->clear_included_rows();
    diffScreen(base.primary(), target.primary(), *diff.mutable_primary_rows());
    diffScreen(base.alternate(), target.alternate(), *diff.mutable_alternate_rows());
    return diff;
}

} // namespace nerim::test
