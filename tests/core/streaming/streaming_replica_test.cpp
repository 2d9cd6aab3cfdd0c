/*
 * Checks how the replica builds terminal states from keyframes and from datagrams that patch an
 * earlier generation. A test installs the state from `viewport` as generation 1 or another base,
 * applies what `datagram` makes, and looks at the disposition, the current state and the
 * generations retained. A datagram can only be applied while its base is held, so the keyframe
 * comes first. The parameterized cases each spoil one valid datagram and expect an exact error
 * with the replica unchanged. A last test covers the diagnostic counters.
 */
#include <functional>

#include <gtest/gtest.h>

#include <core/streaming/streaming_diagnostics.h>
#include <core/streaming/streaming_replica.h>
#include <protocol/nerim_protocol_error.h>
#include <protocol/terminal_state_v2_validation_error.h>
#include <support/case_names.h>

#include "streaming_fixtures.h"

namespace nerim {
namespace {

using testing::epochOf;
using testing::makeRow;
using testing::makeState;
namespace v2 = terminal::v2;
using Disposition = NerimStreamingReplica::ApplyDisposition;

// Three rows of ten columns reading "row 1" to "row 3". The title is set so that a test can tell
// an inherited title from an absent one.
v2::State viewport(std::uint64_t generation, std::string epoch = epochOf('e')) {
    auto state = makeState(3, 10, generation, std::move(epoch));
    state.set_title("title");
    return state;
}

// A datagram from `base` to `target` that rewrites row 1 to "hey" behind its first cell.
v1::TerminalViewportDatagram datagram(std::uint64_t base, std::uint64_t target,
                                      std::string epoch = epochOf('e')) {
    v1::TerminalViewportDatagram d;
    // These two ids have to equal the ones the tests construct the replica with; another
    // attachment id is refused.
    d.set_terminal_id("term");
    d.set_attachment_id("att");
    d.set_sparse_rows(true);
    auto* diff = d.mutable_diff();
    diff->set_epoch(epoch);
    diff->set_base_generation(base);
    diff->set_target_generation(target);
    auto metadata = makeState(3, 10, target, epoch);
    // Rows travel as patches, so the metadata must hold none; the `metadataRows` case shows the
    // error otherwise.
    metadata.mutable_primary()->clear_included_rows();
    metadata.mutable_alternate()->clear_included_rows();
    *diff->mutable_target_metadata() = metadata;
    auto* patch = d.add_primary_patches();
    patch->set_index(1);
    patch->set_base_index(1);
    *patch->mutable_metadata() = makeRow(2, "");
    // Cell 0 stays, cells 1 and 2 go and three cells come in. The five cells of "row 2" become 5 -
    // 2 + 3 = 6, which still fits the ten columns.
    patch->set_cell_start(1);
    patch->set_delete_count(2);
    for (char c : std::string("hey")) {
        auto* cell = patch->add_cells();
        cell->set_grapheme(std::string(1, c));
        cell->set_width(1);
    }
    return d;
}

std::string textOf(const v2::Row& row) {
    std::string text;
    for (const auto& cell : row.cells()) {
        text += cell.grapheme();
    }
    return text;
}

// Returns an empty text when nothing is thrown, so a check that did not fire shows up as a
// mismatch with the expected sentence. Other exception types pass through and fail the test.
std::string sentenceOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const NerimProtocolError& error) {
        return error.sentence();
    }
    return "";
}

TEST(StreamingReplica, KeyframesAndDatagramsBuildStatesThatShareUnpatchedRows) {
    NerimStreamingReplica replica("term", "att", 128);
    EXPECT_EQ(replica.apply(datagram(1, 2)), Disposition::missingBase) << "before any keyframe";
    EXPECT_EQ(replica.repairRequest(datagram(1, 2)).newest_seen_generation(), 2U);
    ASSERT_EQ(replica.installKeyframe(viewport(1)), Disposition::applied);
    // Installing the same generation of the same epoch again is reported as stale, not as an
    // error.
    EXPECT_EQ(replica.installKeyframe(viewport(1)), Disposition::stale);
    ASSERT_EQ(replica.apply(datagram(1, 2)), Disposition::applied);
    const auto current = replica.current();
    ASSERT_TRUE(current);
    EXPECT_EQ(current->generation(), 2U);
    // "row 2" with cells 1 and 2 ("ow") replaced by "hey".
    EXPECT_EQ(textOf(current->primary().included_rows(1)), "rhey 2");
    EXPECT_EQ(textOf(current->primary().included_rows(0)), "row 1");
    // The pin is on the generation the last datagram was built on, 1, and not on the newest one,
    // 2.
    EXPECT_EQ(replica.pinnedBaseGeneration(), 1U);
    // Its base is still held, but its target 2 is no newer than the current state.
    EXPECT_EQ(replica.apply(datagram(1, 2)), Disposition::stale);
    // Generation 2 is held, but under another epoch. The result is stale and not `missingBase`, so
    // the epoch decides before the base does.
    EXPECT_EQ(replica.apply(datagram(2, 3, epochOf('o'))), Disposition::stale);
}

TEST(StreamingReplica, NewEpochKeyframeStartsOver) {
    NerimStreamingReplica replica("term", "att", 128);
    ASSERT_EQ(replica.installKeyframe(viewport(9)), Disposition::applied);
    // Generation 2 is applied after 9 because generations compare only within one epoch. The
    // states of the old epoch are dropped, and the pin moves to the new keyframe.
    ASSERT_EQ(replica.installKeyframe(viewport(2, epochOf('n'))), Disposition::applied);
    EXPECT_EQ(replica.retainedGenerations(), std::vector<std::uint64_t>{2});
    EXPECT_EQ(replica.pinnedBaseGeneration(), 2U);
}

TEST(StreamingReplica, EvictionSparesThePinnedBase) {
    NerimStreamingReplica replica("term", "att", 128);
    ASSERT_EQ(replica.installKeyframe(viewport(1)), Disposition::applied);
    // Every datagram is based on the keyframe, so generation 1 stays pinned.
    for (std::uint64_t target = 2; target <= 129; ++target) {
        // Targets 2 to 129 and the keyframe make 129 generations, one more than the limit of 128
        // given to the replica, so exactly one has to go.
        ASSERT_EQ(replica.apply(datagram(1, target)), Disposition::applied);
    }
    auto generations = replica.retainedGenerations();
    ASSERT_EQ(generations.size(), 128U);
    EXPECT_EQ(generations[0], 1U);
    EXPECT_EQ(generations[1], 3U) << "the smallest unpinned generation went";
    EXPECT_EQ(replica.apply(datagram(2, 130)), Disposition::missingBase);
    // Generation 130 counts as the newest seen although it could not be applied; the newest state
    // held is 129.
    const auto request = replica.repairRequest(datagram(2, 130));
    EXPECT_EQ(request.missing_base_generation(), 2U);
    EXPECT_EQ(request.newest_seen_generation(), 130U);
}

using test::PrintTo; // NOLINT(misc-unused-using-decls): GoogleTest finds it by ADL

// One way to spoil a valid datagram and the exact sentence the replica must answer with. The name
// becomes part of the test's name, so it has to be unique and made of letters, digits or
// underscores.
struct DatagramCase {
    const char* name;
    std::function<void(v1::TerminalViewportDatagram&)> change;
    const char* sentence;
};

class StreamingReplicaChecks : public ::testing::TestWithParam<DatagramCase> {};

TEST_P(StreamingReplicaChecks, FailAndLeaveTheReplicaAsItWas) {
    NerimStreamingReplica replica("term", "att", 128);
    ASSERT_EQ(replica.installKeyframe(viewport(1)), Disposition::applied);
    // Unchanged, this datagram applies on top of generation 1, so the failure comes from the
    // case's change alone.
    auto d = datagram(1, 2);
    GetParam().change(d);
    EXPECT_EQ(sentenceOf([&] { (void)replica.apply(d); }), GetParam().sentence);
    // A refused datagram must have no partial effect: generation 2 is neither current nor
    // retained.
    EXPECT_EQ(replica.current()->generation(), 1U);
    EXPECT_EQ(replica.retainedGenerations(), std::vector<std::uint64_t>{1});
}

// The numbers sit just past the limits of the 3 by 10 viewport. Base index 3 follows the last
// valid index 2, and deleting 5 cells from cell 1 would reach 6 in a row that has 5.
INSTANTIATE_TEST_SUITE_P(
    Cases, StreamingReplicaChecks,
    ::testing::Values(
        DatagramCase{"wrongAttachment", [](auto& d) { d.set_attachment_id("x"); },
                     "terminal viewport datagram targets the wrong attachment"},
        DatagramCase{"noDiff", [](auto& d) { d.clear_diff(); },
                     "terminal viewport datagram has no diff"},
        DatagramCase{"unknownInherited", [](auto& d) { d.set_inherited_fields(64); },
                     "terminal viewport delta has unknown inherited fields"},
        DatagramCase{"inheritedTitleEncoded",
                     [](auto& d) {
                         // Bit 8 marks the title as inherited, so a title in the metadata
                         // contradicts it.
                         d.set_inherited_fields(8);
                         d.mutable_diff()->mutable_target_metadata()->set_title("t");
                     },
                     "inherited title is also encoded"},
        DatagramCase{"notSparse", [](auto& d) { d.set_sparse_rows(false); },
                     "terminal viewport delta does not use sparse rows"},
        DatagramCase{"mixed", [](auto& d) { d.mutable_diff()->add_primary_rows(); },
                     "mixed row encodings"},
        DatagramCase{"otherSize",
                     [](auto& d) { d.mutable_diff()->mutable_target_metadata()->set_cols(11); },
                     "invalid viewport diff metadata"},
        DatagramCase{"metadataRows",
                     [](auto& d) {
                         *d.mutable_diff()
                              ->mutable_target_metadata()
                              ->mutable_primary()
                              ->add_included_rows() = makeRow(1, "");
                     },
                     "viewport metadata contains rows"},
        DatagramCase{"duplicateIndex",
                     [](auto& d) { *d.add_primary_patches() = d.primary_patches(0); },
                     "invalid or duplicate viewport row index"},
        DatagramCase{"tooManyPatches",
                     [](auto& d) {
                         // Three copies and the original make four patches for three rows. The
                         // copies repeat index 1 too, yet the expected error is about the number,
                         // so the count is checked before duplicates.
                         for (int i = 0; i < 3; ++i) {
                             *d.add_primary_patches() = d.primary_patches(0);
                         }
                     },
                     "too many viewport row patches"},
        DatagramCase{"badBaseIndex",
                     [](auto& d) { d.mutable_primary_patches(0)->set_base_index(3); },
                     "invalid viewport base row index"},
        DatagramCase{"spliceTooFar",
                     [](auto& d) { d.mutable_primary_patches(0)->set_delete_count(5); },
                     "cell splice exceeds base row"},
        DatagramCase{"noRowMetadata",
                     [](auto& d) { d.mutable_primary_patches(0)->clear_metadata(); },
                     "viewport row metadata missing"},
        DatagramCase{"metadataCells",
                     [](auto& d) { d.mutable_primary_patches(0)->mutable_metadata()->add_cells(); },
                     "viewport row metadata contains cells"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StreamingReplica, InheritedFieldsComeFromTheBaseAndPatchesReadTheOriginalBase) {
    NerimStreamingReplica replica("term", "att", 128);
    auto key = viewport(1);
    key.mutable_modes()->set_bracketed_paste(true);
    key.set_working_directory("/home");
    // Tables a kept row uses must come through too, or the target fails validation.
    auto* style = key.add_styles();
    style->set_id(4);
    style->set_italic(true);
    auto* link = key.add_hyperlinks();
    link->set_id(6);
    link->set_uri("https://example.org/");
    // Row 2 is not patched, so its cell reaches the target with both ids and needs the style and
    // the link to exist there.
    auto* styled = key.mutable_primary()->mutable_included_rows(2)->mutable_cells(0);
    styled->set_style_id(4);
    styled->set_hyperlink_id(6);
    ASSERT_EQ(replica.installKeyframe(key), Disposition::applied);
    auto d = datagram(1, 2);
    // 63 sets the six lowest bits, 1 to 32. The next bit, 64, is the one refused as unknown in the
    // cases above.
    d.set_inherited_fields(63);
    // `makeState` put a palette into the metadata. Without it, the 256 colours checked below can
    // only come from the base.
    d.mutable_diff()->mutable_target_metadata()->clear_palette();
    // Row 0 takes the base's row 1, and row 1 is patched too: both read the base as it was.
    auto* swap = d.add_primary_patches();
    // No cell range is set on this patch, so nothing is cut or added and the row keeps all cells
    // of its base row.
    swap->set_index(0);
    swap->set_base_index(1);
    *swap->mutable_metadata() = makeRow(1, "");
    ASSERT_EQ(replica.apply(d), Disposition::applied);
    const auto current = *replica.current();
    EXPECT_EQ(current.title(), "title");
    EXPECT_EQ(current.working_directory(), "/home");
    EXPECT_TRUE(current.modes().bracketed_paste());
    EXPECT_EQ(current.palette().indexed_rgb_size(), 256);
    // The patch of row 1 comes first in the datagram. Patching in place would therefore have given
    // "rhey 2" here.
    EXPECT_EQ(textOf(current.primary().included_rows(0)), "row 2");
    ASSERT_EQ(current.styles_size(), 1);
    EXPECT_TRUE(current.styles(0).italic());
    ASSERT_EQ(current.hyperlinks_size(), 1);
    EXPECT_EQ(current.hyperlinks(0).uri(), "https://example.org/");
    EXPECT_EQ(current.primary().included_rows(2).cells(0).style_id(), 4U);
}

TEST(StreamingReplica, InvalidTargetFailsInTheValidator) {
    NerimStreamingReplica replica("term", "att", 128);
    ASSERT_EQ(replica.installKeyframe(viewport(1)), Disposition::applied);
    auto d = datagram(1, 2);
    // The splice itself is in order; the width of 3 makes the resulting state invalid, so the
    // error has the validator's type.
    d.mutable_primary_patches(0)->mutable_cells(0)->set_width(3);
    EXPECT_THROW((void)replica.apply(d), NerimTerminalStateV2ValidationError);
    EXPECT_EQ(replica.current()->generation(), 1U);
}

TEST(StreamingDiagnostics, CountersSaturate) {
    NerimStreamingDiagnostics value;
    // One more increment would wrap the counter to 0; it has to stay at the maximum instead.
    value.repairRequests = std::numeric_limits<std::uint64_t>::max();
    value.increment(NerimStreamingDiagnostics::Counter::repairRequests);
    value.increment(NerimStreamingDiagnostics::Counter::datagramsReceived);
    EXPECT_EQ(value.repairRequests, std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(value.datagramsReceived, 1U);
    NerimStreamingDiagnosticCounters counters;
    counters.increment(NerimStreamingDiagnostics::Counter::datagramsCommitted);
    EXPECT_EQ(counters.value().datagramsCommitted, 1U);
}

} // namespace
} // namespace nerim
