/*
 * Builds the next terminal state from a base state and a diff that lists the rows of both screens
 * in order, each as a reference to a base row or as a replacement. Both apply overloads first
 * check the diff's metadata, then resolve each screen's rows, fill the result and validate it
 * before returning. One works on complete messages and copies the rows; the other shares unchanged
 * rows with the base through their handles. The base is not modified, so a failure leaves it
 * usable.
 */
#include <algorithm>
#include <optional>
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
    // The defaulted comparison goes by declaration order, line first and offset second: (5, 80)
    // comes before (6, 0). Swapping the fields would change the order that BaseIndex searches by.
    std::uint64_t logicalLineID = 0;
    std::uint32_t cellOffset = 0;
    friend bool operator==(const AnchorKey&, const AnchorKey&) = default;
    friend auto operator<=>(const AnchorKey&, const AnchorKey&) = default;
};

struct AnchorKeyHash {
    std::size_t operator()(const AnchorKey& key) const noexcept {
        // The multiplication spreads neighbouring line IDs apart before the offset is mixed in;
        // unsigned overflow simply wraps.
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

// The two overloads let the templates below read plain message rows and shared handles in the same
// way.
const v2::Row& rowOf(const v2::Row& row) {
    return row;
}
const v2::Row& rowOf(const NerimSharedRow& row) {
    return *row;
}

// One row of the result: a replacement sent in the diff, or else the base row at baseIndex.
struct ResolvedRow {
    // Points into the diff, which must outlive the resolved rows.
    const v2::Row* replacement = nullptr;
    // Has a meaning only while replacement is null.
    std::size_t baseIndex = 0;
};

// The base screen's rows by key. A base whose keys ascend (every validated one) is searched
// in place, trying the row after the last one found first; any other is hashed, which also
// finds a key met twice.
class BaseIndex {
public:
    template <class BaseRows>
    explicit BaseIndex(const BaseRows& base) {
        keys_.reserve(static_cast<std::size_t>(std::size(base)));
        bool ascending = true;
        for (const auto& row : base) {
            const AnchorKey key = keyOf(rowOf(row).start());
            // The comparison is strict, so two equal keys in a row also count as not ascending and
            // lead to the hashed path.
            ascending = ascending && (keys_.empty() || keys_.back() < key);
            keys_.push_back(key);
        }
        if (!ascending) {
            hashed_.reserve(keys_.size());
            for (std::size_t i = 0; i < keys_.size(); ++i) {
                // Only this path has to look for repeats, as strictly ascending keys cannot
                // contain one.
                if (!hashed_.emplace(keys_[i], i).second) {
                    fail("terminal state repeats a row anchor");
                }
            }
        }
    }

    std::optional<std::size_t> find(const AnchorKey& key) {
        // An empty map means the keys ascend, since a base that is out of order has at least two
        // rows to hash.
        if (!hashed_.empty()) {
            const auto found = hashed_.find(key);
            return found == hashed_.end() ? std::nullopt : std::optional(found->second);
        }
        // Diffs that keep a run of rows are served from here: for base rows 10, 11 and 12 the
        // first may need a binary search, and the next two match at once. A miss leaves next_
        // where it was.
        if (next_ < keys_.size() && keys_[next_] == key) {
            return next_++;
        }
        const auto found = std::lower_bound(keys_.begin(), keys_.end(), key);
        if (found == keys_.end() || *found != key) {
            return std::nullopt;
        }
        const auto index = static_cast<std::size_t>(found - keys_.begin());
        next_ = index + 1;
        return index;
    }

private:
    std::vector<AnchorKey> keys_;
    std::unordered_map<AnchorKey, std::size_t, AnchorKeyHash> hashed_;
    std::size_t next_ = 0;
};

// The keys placed in one screen's result; while they ascend none can repeat, so a set is made
// only once they stop ascending.
class PlacedKeys {
public:
    explicit PlacedKeys(std::size_t expected) { ascending_.reserve(expected); }

    // False when the key was placed before.
    bool insert(const AnchorKey& key) {
        // For keys 3, 5, 4 the first two go into the vector, then 4 moves them into the set and
        // joins it. For 3, 5, 5 the last key takes the same way and is found in the set, giving
        // false. Once the set is in use it stays in use.
        if (set_.empty() && (ascending_.empty() || ascending_.back() < key)) {
            ascending_.push_back(key);
            return true;
        }
        if (set_.empty()) {
            set_.insert(ascending_.begin(), ascending_.end());
        }
        return set_.insert(key).second;
    }

private:
    std::vector<AnchorKey> ascending_;
    std::unordered_set<AnchorKey, AnchorKeyHash> set_;
};

// The result has exactly the rows the diff lists, in its order; a base row that is not listed is
// dropped. Limiting the count first bounds the reservations that follow.
template <class BaseRows>
std::vector<ResolvedRow>
resolveScreenRows(const google::protobuf::RepeatedPtrField<v1::TerminalStateRow>& diffRows,
                  const BaseRows& base) {
    if (static_cast<std::size_t>(diffRows.size()) >
        NerimTerminalStateV2Limits::maximumIncludedRowsPerScreen) {
        fail("terminal state diff contains too many rows");
    }
    BaseIndex index(base);
    PlacedKeys placed(static_cast<std::size_t>(diffRows.size()));
    std::vector<ResolvedRow> out;
    out.reserve(static_cast<std::size_t>(diffRows.size()));
    for (const auto& diffRow : diffRows) {
        ResolvedRow resolved;
        const v2::Row* row = nullptr;
        switch (diffRow.source_case()) {
        case v1::TerminalStateRow::kBaseAnchor: {
            const auto found = index.find(keyOf(diffRow.base_anchor()));
            if (!found) {
                fail("terminal state diff references an unavailable base row");
            }
            resolved.baseIndex = *found;
            // The base row is needed here only for its start, which the repeat check below uses.
            row = &rowOf(base[static_cast<int>(*found)]);
            break;
        }
        case v1::TerminalStateRow::kReplacement:
            row = &diffRow.replacement();
            resolved.replacement = row;
            break;
        // Reached when neither source is set. As fail does not return, row is never null after the
        // switch.
        default:
            fail("terminal state diff row source is missing");
        }
        // Checks the start of the row that ends up in the result, so a replacement that collides
        // with a kept base row is caught as well as two of the same kind.
        if (!placed.insert(keyOf(row->start()))) {
            fail("terminal state diff repeats a row anchor");
        }
        out.push_back(resolved);
    }
    return out;
}

// Checks 1 to 8 of a diff against its base's epoch and generation; gives the target metadata.
const v2::State& checkedMetadata(const v1::TerminalStateDiff& diff, const v2::State& base) {
    // The reference returned from here points into the diff and lives no longer than it.
    if (diff.epoch().size() != NerimTerminalStateV2Limits::epochBytes) {
        fail("terminal state diff epoch is invalid");
    }
    if (base.epoch() != diff.epoch()) {
        fail("terminal state diff base epoch changed");
    }
    // A diff fits exactly one base. With the base at 12, a diff from 12 to 15 is accepted even
    // though it skips numbers, while one from 11 to 15 is refused.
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
    // The message overload appends its rows to this metadata, so rows already present would end up
    // in front of them.
    if (metadata.primary().included_rows_size() != 0 ||
        metadata.alternate().included_rows_size() != 0) {
        fail("terminal state diff metadata contains full rows");
    }
    return metadata;
}

} // namespace

v2::State apply(const v1::TerminalStateDiff& diff, const v2::State& base) {
    // Starts as a copy of the target metadata, so everything except the rows comes from the diff
    // and not from the base.
    v2::State result = checkedMetadata(diff, base);
    const auto fill = [](const std::vector<ResolvedRow>& rows, const auto& baseRows,
                         google::protobuf::RepeatedPtrField<v2::Row>& out) {
        out.Reserve(static_cast<int>(rows.size()));
        for (const ResolvedRow& row : rows) {
            *out.Add() =
                row.replacement ? *row.replacement : baseRows[static_cast<int>(row.baseIndex)];
        }
    };
    const auto primary = resolveScreenRows(diff.primary_rows(), base.primary().included_rows());
    fill(primary, base.primary().included_rows(),
         *result.mutable_primary()->mutable_included_rows());
    const auto alternate =
        resolveScreenRows(diff.alternate_rows(), base.alternate().included_rows());
    fill(alternate, base.alternate().included_rows(),
         *result.mutable_alternate()->mutable_included_rows());
    Trace::record(Trace::Point::validationStarted, {.generation = result.generation(), .count = 2});
    // Rows that resolve one by one can still make an invalid screen together, so the finished
    // state is validated as a whole.
    NerimTerminalStateV2Validator::validateState(result);
    Trace::record(Trace::Point::validationCompleted,
                  {.generation = result.generation(), .count = 2});
    return result;
}

NerimTerminalStateRows apply(const v1::TerminalStateDiff& diff,
                             const NerimTerminalStateRows& base) {
    const v2::State& metadata = checkedMetadata(diff, base.fields());
    const auto fill = [](const std::vector<ResolvedRow>& rows,
                         const std::vector<NerimSharedRow>& baseRows,
                         std::vector<std::uint8_t>& carried) {
        std::vector<NerimSharedRow> out;
        out.reserve(rows.size());
        carried.reserve(rows.size());
        for (const ResolvedRow& row : rows) {
            // A replacement is copied into its own allocation because the diff may not outlive the
            // result. A kept row costs only another handle to the base's row.
            out.push_back(row.replacement ? std::make_shared<const v2::Row>(*row.replacement)
                                          : baseRows[row.baseIndex]);
            // Stays in step with out, one flag for each row: a kept, a replaced and a kept row
            // give 1, 0, 1.
            carried.push_back(row.replacement ? 0 : 1);
        }
        return out;
    };
    NerimTerminalStateRows result;
    std::vector<std::uint8_t> carriedPrimary;
    std::vector<std::uint8_t> carriedAlternate;
    result.primaryRows = fill(resolveScreenRows(diff.primary_rows(), base.primaryRows),
                              base.primaryRows, carriedPrimary);
    result.alternateRows = fill(resolveScreenRows(diff.alternate_rows(), base.alternateRows),
                                base.alternateRows, carriedAlternate);
    // The mutable accessors below make both screens present even if the metadata left them unset,
    // as filling the rows does in the other overload.
    v2::State fields = metadata;
    (void)fields.mutable_primary();
    (void)fields.mutable_alternate();
    // Read before fields is moved into the result, since the trace after validation needs it too.
    const std::uint64_t generation = fields.generation();
    Trace::record(Trace::Point::validationStarted, {.generation = generation, .count = 2});
    // Rows taken from the validated base are not walked again when nothing they rely on changed.
    const NerimTerminalStateV2Validator::CarriedRows carried{base.fields(), carriedPrimary,
                                                             carriedAlternate};
    // The rows are passed beside the fields because they live in handles and the message's own row
    // lists are empty.
    NerimTerminalStateV2Validator::validateStateRows(fields, result.primaryRows,
                                                     result.alternateRows, &carried);
    Trace::record(Trace::Point::validationCompleted, {.generation = generation, .count = 2});
    // The handle is made only after validation has passed, and fields must not be used after this
    // move.
    result.metadata = SharedTerminalState(std::move(fields));
    return result;
}

} // namespace nerim::NerimTerminalStateDiffApplier
