/*
 * Checks NerimTerminalStateDiffApplier::apply, which combines a diff with a base state and either
 * returns the target state or throws a validation error. DiffFixture supplies a base and a diff
 * that apply cleanly. The parameterized cases start from that pair, spoil one aspect of the diff
 * or the base, and compare the text that errorOf catches with the expected sentence. Two plain
 * tests cover a successful result and a row list at its upper bound.
 */
#include <functional>

#include <gtest/gtest.h>

#include <core/streaming/terminal_state_diff_applier.h>
#include <protocol/terminal_state_v2_validation_error.h>
#include <support/case_names.h>

#include "streaming_fixtures.h"

namespace nerim {
namespace {

using testing::makeRow;
using testing::makeState;
namespace v2 = terminal::v2;

// A row that carries just a reference: the applier has to find the row with this logical line id
// on the same screen of the base state. It holds no text of its own.
v1::TerminalStateRow byAnchor(std::uint64_t line) {
    v1::TerminalStateRow row;
    row.mutable_base_anchor()->set_logical_line_id(line);
    return row;
}

// A row that brings its own content, so nothing is looked up in the base. The version 2 handed to
// makeRow is what the first test reads back to tell a replaced row from a kept one.
v1::TerminalStateRow replacement(std::uint64_t line, std::string_view text) {
    v1::TerminalStateRow row;
    *row.mutable_replacement() = makeRow(line, text, 2);
    return row;
}

// Base: 3 rows (lines 1..3), alternate lines 1..3. The diff moves to generation 2 with the
// first two rows by anchor and the third replaced.
struct DiffFixture {
    // The base has to stand at generation 1, the number the diff names as its base_generation; the
    // baseBehind case moves it to 2 and gets a mismatch.
    v2::State base = makeState(3, 10, 1);
    v1::TerminalStateDiff diff;

    DiffFixture() {
        diff.set_epoch(base.epoch());
        diff.set_base_generation(1);
        diff.set_target_generation(2);
        auto* metadata = diff.mutable_target_metadata();
        *metadata = base;
        // The metadata repeats the target generation and must agree with set_target_generation
        // above, or apply refuses the diff.
        metadata->set_generation(2);
        // Rows travel in the diff's own row lists, and metadata that still holds rows is refused,
        // so the ones copied from the base are removed on both screens.
        metadata->mutable_primary()->clear_included_rows();
        metadata->mutable_alternate()->clear_included_rows();
        *diff.add_primary_rows() = byAnchor(1);
        *diff.add_primary_rows() = byAnchor(2);
        *diff.add_primary_rows() = replacement(3, "new");
        // The alternate screen is sent purely as anchors, which means its three rows carry over
        // from the base.
        for (std::uint64_t line = 1; line <= 3; ++line) {
            *diff.add_alternate_rows() = byAnchor(line);
        }
    }
};

// Turns the outcome into a string for comparison: the error's message, or an empty string when
// apply succeeds. Another exception type is not caught here and fails the test.
std::string errorOf(const v1::TerminalStateDiff& diff, const v2::State& base) {
    try {
        (void)NerimTerminalStateDiffApplier::apply(diff, base);
    } catch (const NerimTerminalStateV2ValidationError& error) {
        return error.message();
    }
    return "";
}

TEST(TerminalStateDiffApplier, BuildsTheTargetFromAnchorsAndReplacements) {
    DiffFixture f;
    const auto result = NerimTerminalStateDiffApplier::apply(f.diff, f.base);
    EXPECT_EQ(result.generation(), 2U);
    ASSERT_EQ(result.primary().included_rows_size(), 3);
    // Cell 0 shows where a row came from: "r" belongs to the base row kept by its anchor, while
    // "n" is the first letter of the replacement "new".
    EXPECT_EQ(result.primary().included_rows(0).cells(0).grapheme(), "r");
    EXPECT_EQ(result.primary().included_rows(2).cells(0).grapheme(), "n");
    EXPECT_EQ(result.primary().included_rows(2).row_version(), 2U);
    EXPECT_EQ(result.alternate().included_rows_size(), 3);
}

using test::PrintTo; // NOLINT(misc-unused-using-decls): GoogleTest finds it by ADL

// One way to spoil the fixture and the exact message it must produce. The name becomes part of the
// test name, so it has to be unique in the list and made of letters, digits or underscores.
struct DiffCase {
    const char* name;
    std::function<void(DiffFixture&)> change;
    const char* message;
};

class TerminalStateDiffApplierChecks : public ::testing::TestWithParam<DiffCase> {};

TEST_P(TerminalStateDiffApplierChecks, FailWithTheirText) {
    // A fresh fixture per case keeps one change from leaking into the next.
    DiffFixture f;
    GetParam().change(f);
    EXPECT_EQ(errorOf(f.diff, f.base), GetParam().message);
}

// Some changes break two rules, so the expected text also fixes the order of the checks. The
// one-letter epoch of shortEpoch differs from the base epoch too, yet the format error must win.
// In resultInvalid every remaining row resolves, and the complaint comes from the assembled
// screen.
INSTANTIATE_TEST_SUITE_P(
    Cases, TerminalStateDiffApplierChecks,
    ::testing::Values(
        DiffCase{"shortEpoch", [](auto& f) { f.diff.set_epoch("e"); },
                 "terminal state diff epoch is invalid"},
        DiffCase{"otherEpoch", [](auto& f) { f.diff.set_epoch(testing::epochOf('o')); },
                 "terminal state diff base epoch changed"},
        DiffCase{"baseBehind", [](auto& f) { f.base.set_generation(2); },
                 "terminal state diff base generation does not match"},
        DiffCase{"targetEqualsBase", [](auto& f) { f.diff.set_target_generation(1); },
                 "terminal state diff target does not advance generation"},
        DiffCase{"noMetadata", [](auto& f) { f.diff.clear_target_metadata(); },
                 "terminal state diff target metadata is missing"},
        DiffCase{
            "metadataEpoch",
            [](auto& f) { f.diff.mutable_target_metadata()->set_epoch(testing::epochOf('m')); },
            "terminal state diff target epoch changed"},
        DiffCase{"metadataGeneration",
                 [](auto& f) { f.diff.mutable_target_metadata()->set_generation(3); },
                 "terminal state diff target generation does not match metadata"},
        DiffCase{"metadataRows",
                 [](auto& f) {
                     *f.diff.mutable_target_metadata()->mutable_primary()->add_included_rows() =
                         makeRow(9, "x");
                 },
                 "terminal state diff metadata contains full rows"},
        DiffCase{"tooManyRows",
                 [](auto& f) {
                     // Together with the fixture's three primary rows this makes 4097, one more
                     // than the 4096 accepted in the last test. Line ids start at 100, so no
                     // anchor is repeated.
                     for (int i = 0; i < 4094; ++i) {
                         *f.diff.add_primary_rows() = replacement(100 + i, "");
                     }
                 },
                 "terminal state diff contains too many rows"},
        DiffCase{
            "baseRepeatsAnchor",
            [](auto& f) { *f.base.mutable_primary()->add_included_rows() = makeRow(3, "dup"); },
            "terminal state repeats a row anchor"},
        DiffCase{"sourceMissing", [](auto& f) { f.diff.add_primary_rows(); },
                 "terminal state diff row source is missing"},
        DiffCase{"unavailableBase", [](auto& f) { *f.diff.add_primary_rows() = byAnchor(50); },
                 "terminal state diff references an unavailable base row"},
        DiffCase{"anchorTwice", [](auto& f) { *f.diff.add_primary_rows() = byAnchor(1); },
                 "terminal state diff repeats a row anchor"},
        DiffCase{"replacementTakesAnchor",
                 [](auto& f) { *f.diff.add_primary_rows() = replacement(2, "x"); },
                 "terminal state diff repeats a row anchor"},
        DiffCase{"otherScreensRow",
                 [](auto& f) {
                     f.base.mutable_alternate()
                         ->mutable_included_rows(0)
                         ->mutable_start()
                         ->set_logical_line_id(70);
                     f.diff.mutable_alternate_rows(0)->mutable_base_anchor()->set_logical_line_id(
                         3);
                     *f.diff.add_primary_rows() = byAnchor(70);
                 },
                 "terminal state diff references an unavailable base row"},
        DiffCase{"resultInvalid", [](auto& f) { f.diff.mutable_primary_rows()->RemoveLast(); },
                 "primary screen does not include its live viewport"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TerminalStateDiffApplier, FourThousandNinetySixRowsPassTheRowBound) {
    DiffFixture f;
    f.diff.clear_primary_rows();
    for (int i = 0; i < 4096; ++i) {
        *f.diff.add_primary_rows() = replacement(1 + i, "");
    }
    // The viewport is three rows high, so starting it at 4093 makes it end at 4096, level with the
    // last supplied row.
    f.diff.mutable_target_metadata()->mutable_primary()->set_viewport_start(4093);
    EXPECT_EQ(errorOf(f.diff, f.base), "");
}

} // namespace
} // namespace nerim
