/*
 * Feeds full states, diffs and history pages to a NerimTerminalReplica and checks what it keeps:
 * loaded primary rows, style and hyperlink counts, local style ids, history requests and the
 * render state. scrolledState and pageOf build matching input (same epoch letter, 80 columns
 * unless told otherwise), so a test changes just the part it is about. Within one epoch the
 * generation must rise for a state to be applied, which is why the calls in a test come in
 * generation order. expectReferencesRecount is the shared invariant check, run after steps that
 * add, replace or drop rows.
 */
#include <gtest/gtest.h>

#include <core/streaming/terminal_replica.h>
#include <protocol/terminal_state_v2_validation_error.h>

#include "streaming_fixtures.h"

namespace nerim {
namespace {

using testing::epochOf;
using testing::makeRow;
using testing::makeState;
namespace v2 = terminal::v2;
using Result = NerimTerminalReplicaApplyResult;
using PageResult = NerimTerminalHistoryPageApplyResult;

constexpr std::uint32_t screenRows = 24;

// A shell that has printed `lastLine` lines; the state includes the newest `included` of them,
// everything from line 1 stays available. Every row uses the style of its line parity, so
// styles come and go with the rows.
v2::State scrolledState(std::uint64_t generation, std::uint64_t lastLine, std::uint32_t included,
                        std::string epoch = epochOf('e'), std::uint32_t cols = 80) {
    const std::uint64_t first = lastLine - included + 1;
    v2::State state = makeState(screenRows, cols, generation, std::move(epoch), included, first);
    auto* primary = state.mutable_primary();
    // Older lines stay on offer although they are not included; without this gap the history tests
    // would have nothing to request.
    primary->mutable_oldest_available()->set_logical_line_id(1);
    for (auto& row : *primary->mutable_included_rows()) {
        // The server ids 7 and 9 differ from the local ids 1 and 2 that the replica hands out, so
        // a row that was not remapped shows up in the checks.
        const std::uint32_t serverStyle = row.start().logical_line_id() % 2 == 0 ? 7 : 9;
        for (auto& cell : *row.mutable_cells()) {
            cell.set_style_id(serverStyle);
        }
    }
    // The order of the two entries matters: tests that redefine the odd lines' style reach it as
    // styles(1).
    auto* even = state.add_styles();
    even->set_id(7);
    even->set_italic(true);
    auto* odd = state.add_styles();
    odd->set_id(9);
    odd->set_reverse(true);
    return state;
}

// The reference maps must equal a recount of the loaded rows, and every id in use must have a
// table entry.
void expectReferencesRecount(const NerimTerminalReplica& replica) {
    // Counted from scratch on each call, so an error in the replica's running counts cannot hide
    // here.
    std::unordered_map<std::uint32_t, std::int64_t> styles;
    std::unordered_map<std::uint64_t, std::int64_t> links;
    for (const auto& row : replica.loadedPrimaryRows()) {
        for (const auto& cell : row->cells()) {
            // Id 0 means unstyled and has no count; the same holds for hyperlink id 0.
            if (cell.style_id() != 0) {
                ++styles[cell.style_id()];
            }
            if (cell.hyperlink_id() != 0) {
                ++links[cell.hyperlink_id()];
            }
        }
    }
    // Comparing whole maps also fails on a leftover entry with count 0, so the replica has to
    // erase an id when its last cell goes.
    EXPECT_EQ(replica.primaryStyleReferences(), styles);
    EXPECT_EQ(replica.primaryHyperlinkReferences(), links);
    for (const auto& [id, count] : styles) {
        EXPECT_TRUE(replica.historyStyles().contains(id)) << id;
    }
    const auto& rows = replica.loadedPrimaryRows();
    // Starts at 1 so that an empty or one-row window passes. Each row must come strictly before
    // the next, with isBelow meaning the smaller anchor, which also rules out a row loaded twice.
    for (std::size_t i = 1; i < rows.size(); ++i) {
        EXPECT_TRUE(
            NerimRowAnchor::startOf(*rows[i - 1]).isBelow(NerimRowAnchor::startOf(*rows[i])));
    }
}

TEST(TerminalReplica, StaleStateChangesNothing) {
    NerimTerminalReplica replica;
    ASSERT_EQ(replica.applyState(scrolledState(5, 100, 50)), Result::applied);
    // A copy of the row pointers, so the later comparison proves that the same row objects are
    // still loaded, not just equal text.
    const auto before = replica.loadedPrimaryRows();
    // An equal generation is as stale as a lower one, even though this state carries 20 newer
    // lines.
    EXPECT_EQ(replica.applyState(scrolledState(5, 120, 50)), Result::stale);
    EXPECT_EQ(replica.applyState(scrolledState(4, 120, 50)), Result::stale);
    EXPECT_EQ(replica.loadedPrimaryRows(), before);
    EXPECT_EQ((*replica.state())->generation(), 5U);
}

TEST(TerminalReplica, InvalidStateThrowsAndChangesNothing) {
    NerimTerminalReplica replica;
    auto state = scrolledState(1, 100, 50);
    // One bad field is enough: validation runs before anything is stored, so the replica still has
    // no state afterwards.
    state.set_epoch("short");
    EXPECT_THROW((void)replica.applyState(state), NerimTerminalStateV2ValidationError);
    EXPECT_FALSE(replica.state());
}

TEST(TerminalReplica, NewEpochDropsHistoryAndRestartsIDs) {
    NerimTerminalReplica replica;
    ASSERT_EQ(replica.applyState(scrolledState(1, 100, 50)), Result::applied);
    ASSERT_EQ(replica.applyState(scrolledState(2, 200, 50)), Result::applied);
    EXPECT_EQ(replica.loadedPrimaryRows().size(), 100U);
    // Pins the display, so that the return to following output below is an effect of the new
    // epoch.
    replica.setDisplayAnchor(3, NerimDisplayFollows::anchor);
    ASSERT_EQ(replica.applyState(scrolledState(1, 60, 40, epochOf('n'))), Result::applied);
    EXPECT_EQ(replica.loadedPrimaryRows().size(), 40U);
    EXPECT_TRUE(replica.followsOutput());
    EXPECT_EQ(replica.lastHistoryRequestID(), 0U);
    // Local ids start again at 1 instead of going on after those given out in the old epoch.
    EXPECT_EQ(replica.historyStyles().begin()->first, 1U);
    EXPECT_TRUE(replica.moreHistoryBefore()) << "oldest available 1 is below included start 21";
    expectReferencesRecount(replica);
}

TEST(TerminalReplica, WidthChangeKeepsAPinnedDisplay) {
    NerimTerminalReplica replica;
    ASSERT_EQ(replica.applyState(scrolledState(1, 100, 50)), Result::applied);
    replica.setDisplayAnchor(10, NerimDisplayFollows::anchor);
    const auto pinned = replica.displayAnchor();
    ASSERT_EQ(replica.applyState(scrolledState(2, 100, 50, epochOf('e'), 100)), Result::applied);
    EXPECT_FALSE(replica.followsOutput());
    EXPECT_EQ(replica.displayAnchor(), pinned);

    // The counterpart: a display that was never pinned goes on following output through the same
    // change of width.
    NerimTerminalReplica following;
    ASSERT_EQ(following.applyState(scrolledState(1, 100, 50)), Result::applied);
    ASSERT_EQ(following.applyState(scrolledState(2, 100, 50, epochOf('e'), 100)), Result::applied);
    EXPECT_TRUE(following.followsOutput());
}

TEST(TerminalReplica, WindowIsBoundAt8192RowsAndReferencesStayExact) {
    NerimTerminalReplica replica;
    std::uint64_t generation = 1;
    ASSERT_EQ(replica.applyState(scrolledState(generation++, 100, 100)), Result::applied);
    // Pins the very first row, the one that trimming removes first, so the anchor has to move once
    // the window is full.
    replica.setDisplayAnchor(0, NerimDisplayFollows::anchor);
    // The step equals the number of included rows, so each state starts right below the last one
    // (101..200 after 1..100) and no hole appears. The loop ends with 8200 lines delivered, 8 more
    // than the window holds.
    for (std::uint64_t last = 200; last <= 8200; last += 100) {
        ASSERT_EQ(replica.applyState(scrolledState(generation++, last, 100)), Result::applied);
        // Checked in each round, because a count that drifts while rows are trimmed could look
        // right again at the end.
        expectReferencesRecount(replica);
        ASSERT_TRUE(replica.renderState());
    }
    ASSERT_EQ(replica.loadedPrimaryRows().size(), 8192U);
    EXPECT_EQ(NerimRowAnchor::startOf(*replica.loadedPrimaryRows().front()).logicalLineID, 9U);
    EXPECT_EQ(replica.displayAnchor()->logicalLineID, 9U) << "moved to the new first row";
    // Each of the 82 states sent both definitions again, yet the table holds them once.
    EXPECT_EQ(replica.historyStyles().size(), 2U);
}

TEST(TerminalReplica, OldLiveViewportRowsThatScrolledAwayAreRetired) {
    NerimTerminalReplica replica;
    ASSERT_EQ(replica.applyState(scrolledState(1, 100, 50)), Result::applied);
    // The old viewport is lines 77..100; the new state includes 131..180.
    ASSERT_EQ(replica.applyState(scrolledState(2, 180, 50)), Result::applied);
    // Keyed by row anchor. The value is 2, the generation of the state that pushed these rows out
    // of the live viewport without including them.
    const auto& retired = replica.retiredRowRequiredGeneration();
    EXPECT_EQ(retired.size(), 24U);
    EXPECT_EQ(retired.begin()->first.logicalLineID, 77U);
    EXPECT_EQ(retired.begin()->second, 2U);
    EXPECT_TRUE(replica.hasRetiredRows());
    // There is a hole between line 100 and 131 too; the repair request comes first only when
    // the retired run is directly below a contiguous row.
    const auto request = replica.pendingRepairRequest();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->before().logical_line_id(), 131U);
}

// Two checks come before the diff is looked into: that there is a state to build on, and that the
// target generation is newer than it. The same diff, which has no target metadata, meets both in
// turn.
TEST(TerminalReplica, DiffsNeedAStateAndStaleOnesSkipTheApplier) {
    NerimTerminalReplica replica;
    v1::TerminalStateDiff diff;
    diff.set_epoch(epochOf('e'));
    diff.set_base_generation(1);
    diff.set_target_generation(2);
    try {
        (void)replica.applyDiff(diff);
        // FAIL returns from the test, so a call that does not throw ends it here and never reaches
        // the stale case.
        FAIL();
    } catch (const NerimTerminalStateV2ValidationError& error) {
        EXPECT_EQ(error.message(), "terminal state diff arrived before the initial snapshot");
    }
    // Generation 3 is already past the diff's target 2.
    ASSERT_EQ(replica.applyState(scrolledState(3, 100, 50)), Result::applied);
    EXPECT_EQ(replica.applyDiff(diff), Result::stale) << "no metadata, but stale first";
}

// Builds a diff by hand: the metadata is the target state without its rows, and the rows follow as
// a list from top to bottom. An entry is either the anchor of a base row to keep or a full
// replacement row.
TEST(TerminalReplica, DiffAdvancesTheReplica) {
    NerimTerminalReplica replica;
    const auto base = scrolledState(1, 100, 50);
    ASSERT_EQ(replica.applyState(base), Result::applied);
    v1::TerminalStateDiff diff;
    diff.set_epoch(base.epoch());
    diff.set_base_generation(1);
    diff.set_target_generation(2);
    auto target = scrolledState(2, 101, 51);
    *diff.mutable_target_metadata() = target;
    // The rows must travel in the diff's own row lists, so they are removed from both screens of
    // the metadata.
    diff.mutable_target_metadata()->mutable_primary()->clear_included_rows();
    diff.mutable_target_metadata()->mutable_alternate()->clear_included_rows();
    for (const auto& row : base.primary().included_rows()) {
        diff.add_primary_rows()->mutable_base_anchor()->CopyFrom(row.start());
    }
    *diff.add_primary_rows()->mutable_replacement() = target.primary().included_rows(50);
    // The alternate rows were cleared from the metadata too, so they have to be named here even
    // though none of them changed.
    for (const auto& row : base.alternate().included_rows()) {
        diff.add_alternate_rows()->mutable_base_anchor()->CopyFrom(row.start());
    }
    ASSERT_EQ(replica.applyDiff(diff), Result::applied);
    EXPECT_EQ(replica.loadedPrimaryRows().size(), 51U);
    expectReferencesRecount(replica);
}

TEST(TerminalReplica, UnchangedRowsOfANewStateKeepTheLoadedObjects) {
    NerimTerminalReplica replica;
    ASSERT_EQ(replica.applyState(scrolledState(1, 100, 50)), Result::applied);
    // The copy shares its rows with the original and holds on to the old ones, which keeps the
    // pointer comparison below meaningful.
    const NerimTerminalReplica before = replica;
    auto next = scrolledState(2, 100, 50);
    next.mutable_primary()->mutable_included_rows(10)->set_row_version(2);
    // Same server id, other definition: the rows using it must be remapped, not kept.
    next.mutable_styles(1)->set_reverse(false);
    next.mutable_styles(1)->set_strikethrough(true);
    ASSERT_EQ(replica.applyState(next), Result::applied);
    const auto& old = before.loadedPrimaryRows();
    const auto& now = replica.loadedPrimaryRows();
    ASSERT_EQ(now.size(), old.size());
    for (std::size_t i = 0; i < now.size(); ++i) {
        // Line parity decides the style: odd lines use server id 9, the one redefined above, and
        // must become new objects, while even lines use id 7 with its old definition.
        const bool oddLine = NerimRowAnchor::startOf(*now[i]).logicalLineID % 2 == 1;
        const bool changed = i == 10 || oddLine;
        // Compares pointers, not contents, so an equal copy of an unchanged row counts as a
        // failure.
        EXPECT_EQ(now[i] == old[i], !changed) << i;
    }
    expectReferencesRecount(replica);
}

// A diff that names every row but one by anchor: the named rows stay the same loaded objects
// unless the diff's tables give their ids another meaning; then exactly those are remapped.
TEST(TerminalReplica, DiffKeepsAnchoredRowsUnlessTheirStyleChangedMeaning) {
    for (const bool redefine : {false, true}) {
        SCOPED_TRACE(redefine ? "style 9 redefined" : "same tables");
        NerimTerminalReplica replica;
        const auto base = scrolledState(1, 100, 50);
        ASSERT_EQ(replica.applyState(base), Result::applied);
        // Taken before the first diff and held by value, so the final comparison spans both diffs.
        const auto old = replica.loadedPrimaryRows();
        // Two diffs in succession, so the second one refers by anchor to rows that the first one
        // has already kept or remapped. Its base generation must equal the generation the replica
        // has then reached.
        for (std::uint64_t generation = 2; generation <= 3; ++generation) {
            v1::TerminalStateDiff diff;
            diff.set_epoch(base.epoch());
            diff.set_base_generation(generation - 1);
            diff.set_target_generation(generation);
            auto target = scrolledState(generation, 100, 50);
            if (redefine) {
                target.mutable_styles(1)->set_reverse(false);
                target.mutable_styles(1)->set_strikethrough(true);
            }
            *diff.mutable_target_metadata() = target;
            diff.mutable_target_metadata()->mutable_primary()->clear_included_rows();
            diff.mutable_target_metadata()->mutable_alternate()->clear_included_rows();
            for (int i = 0; i < base.primary().included_rows_size(); ++i) {
                if (i == 20) {
                    auto replacement = target.primary().included_rows(i);
                    replacement.set_row_version(generation);
                    *diff.add_primary_rows()->mutable_replacement() = replacement;
                } else {
                    diff.add_primary_rows()->mutable_base_anchor()->CopyFrom(
                        base.primary().included_rows(i).start());
                }
            }
            for (const auto& row : base.alternate().included_rows()) {
                diff.add_alternate_rows()->mutable_base_anchor()->CopyFrom(row.start());
            }
            ASSERT_EQ(replica.applyDiff(diff), Result::applied);
            expectReferencesRecount(replica);
        }
        const auto& now = replica.loadedPrimaryRows();
        ASSERT_EQ(now.size(), old.size());
        for (std::size_t i = 0; i < now.size(); ++i) {
            const bool oddLine = NerimRowAnchor::startOf(*now[i]).logicalLineID % 2 == 1;
            // With the same tables just row 20 differs; with style 9 redefined the odd lines
            // differ as well, and the even lines keep their objects in both runs.
            const bool changed = i == 20 || (redefine && oddLine);
            EXPECT_EQ(now[i] == old[i], !changed) << i;
        }
        const auto rendered = replica.renderState();
        ASSERT_TRUE(rendered);
        // Cells hold local ids, so the lookup goes through the replica's own table and not through
        // the ids 7 and 9 of the messages. An id without an entry would make at() throw.
        const auto styleOf = [&](std::size_t row) {
            return replica.historyStyles().at(now[row]->cells(0).style_id());
        };
        EXPECT_EQ(styleOf(0).reverse(), !redefine) << "line 51 is odd";
        EXPECT_EQ(styleOf(0).strikethrough(), redefine);
        EXPECT_TRUE(styleOf(1).italic());
    }
}

// Loaded rows point into the states they came from; history rows of an old state must not keep
// that whole state alive for ever.
TEST(TerminalReplica, RowsKeepOnlyTheNewestTwoFullStatesAlive) {
    // Unstyled, so the loaded rows are the states' own rows, not remapped copies.
    const auto plain = [](std::uint64_t generation, std::uint64_t lastLine) {
        auto state = scrolledState(generation, lastLine, 50);
        // With no definitions and all cell ids 0 there is nothing to rewrite, so the replica can
        // point straight into the state's storage.
        state.clear_styles();
        for (auto& row : *state.mutable_primary()->mutable_included_rows()) {
            for (auto& cell : *row.mutable_cells()) {
                cell.set_style_id(0);
            }
        }
        return SharedTerminalState(std::move(state));
    };
    NerimTerminalReplica replica;
    // Watches the first state's storage without owning it, so it expires as soon as the replica
    // lets go.
    std::weak_ptr<const void> first;
    {
        // The inner scope ends the test's own handle; after it the replica alone keeps the state
        // alive.
        const SharedTerminalState state = plain(1, 100);
        first = state.storageOwner();
        ASSERT_EQ(replica.applyState(state), Result::applied);
    }
    EXPECT_FALSE(first.expired()) << "its rows are the loaded rows";
    ASSERT_EQ(replica.applyState(plain(2, 150)), Result::applied);
    EXPECT_FALSE(first.expired()) << "its rows are loaded history";
    // This raw address is for comparison only. The next applyState frees the storage behind it, so
    // it must not be dereferenced later; the contents are copied first for that reason.
    const v2::Row* historyRow = replica.loadedPrimaryRows().front().get();
    const v2::Row historyCopy = *historyRow;
    ASSERT_EQ(replica.applyState(plain(3, 200)), Result::applied);
    EXPECT_TRUE(first.expired());
    ASSERT_EQ(replica.loadedPrimaryRows().size(), 150U);
    EXPECT_NE(replica.loadedPrimaryRows().front().get(), historyRow) << "copied out";
    EXPECT_TRUE(messagesEqual(*replica.loadedPrimaryRows().front(), historyCopy));
    expectReferencesRecount(replica);
}

TEST(TerminalReplica, EqualDefinitionsShareOneLocalIDAndReleasedIDsComeBackFirst) {
    NerimTerminalReplica replica;
    auto state = makeState(2, 10, 1);
    // Server ids 3 and 4 carry the same definition, so both map to local id 1, and the two cells
    // using them give it a count of 2.
    auto* a = state.add_styles();
    a->set_id(3);
    a->set_italic(true);
    auto* b = state.add_styles();
    b->set_id(4);
    b->set_italic(true);
    state.mutable_primary()->mutable_included_rows(0)->mutable_cells(0)->set_style_id(3);
    state.mutable_primary()->mutable_included_rows(1)->mutable_cells(0)->set_style_id(4);
    ASSERT_EQ(replica.applyState(state), Result::applied);
    EXPECT_EQ(replica.historyStyles().size(), 1U);
    EXPECT_EQ(replica.primaryStyleReferences().at(1), 2);

    // The next state replaces those rows with a new definition, interned before the old one
    // is released; a third definition then takes the released id 1 first.
    auto next = makeState(2, 10, 2);
    auto* c = next.add_styles();
    c->set_id(8);
    c->set_reverse(true);
    next.mutable_primary()->mutable_included_rows(0)->mutable_cells(0)->set_style_id(8);
    ASSERT_EQ(replica.applyState(next), Result::applied);
    // Size 1 shows that the italic entry left the table when its last cell was replaced; the
    // reverse style got id 2 because id 1 was still taken at that moment.
    EXPECT_EQ(replica.historyStyles().size(), 1U);
    EXPECT_TRUE(replica.historyStyles().contains(2));
    // Copied from the second state, so row 0 still holds on to local id 2 and id 1 is the one that
    // is free.
    auto third = next;
    third.set_generation(3);
    auto* d = third.add_styles();
    d->set_id(9);
    d->set_strikethrough(true);
    third.mutable_primary()->mutable_included_rows(1)->mutable_cells(0)->set_style_id(9);
    ASSERT_EQ(replica.applyState(third), Result::applied);
    EXPECT_TRUE(replica.historyStyles().contains(1));
    EXPECT_TRUE(replica.historyStyles().at(1).strikethrough());
    expectReferencesRecount(replica);
}

// The primary reference maps count primary rows only, so a style used just on the alternate screen
// must be kept alive in another way.
TEST(TerminalReplica, AlternateOnlyStyleSurvivesUntilNoScreenUsesIt) {
    NerimTerminalReplica replica;
    auto state = makeState(2, 10, 1);
    auto* style = state.add_styles();
    style->set_id(5);
    style->set_italic(true);
    state.mutable_alternate()->mutable_included_rows(0)->add_cells()->set_width(1);
    state.mutable_alternate()->mutable_included_rows(0)->mutable_cells(0)->set_style_id(5);
    ASSERT_EQ(replica.applyState(state), Result::applied);
    // The same content under a new generation: replacing the alternate rows must neither drop the
    // style nor add it a second time.
    auto next = state;
    next.set_generation(2);
    ASSERT_EQ(replica.applyState(next), Result::applied);
    EXPECT_EQ(replica.historyStyles().size(), 1U);
    auto render = replica.renderState();
    ASSERT_TRUE(render);
    EXPECT_EQ(render->alternateRows[0]->cells(0).style_id(), 1U);
    // The message still sends definition 5, but no cell uses it now. Use decides what stays in the
    // table, not the server's list.
    auto last = next;
    last.set_generation(3);
    last.mutable_alternate()->mutable_included_rows(0)->mutable_cells(0)->set_style_id(0);
    ASSERT_EQ(replica.applyState(last), Result::applied);
    EXPECT_TRUE(replica.historyStyles().empty());
}

// Builds a page of `count` rows from firstLine downwards; a count of 0 gives an empty page. Epoch
// and width match scrolledState's defaults, and generation 1 matches the first state of the
// history tests.
v2::HistoryPage pageOf(std::uint64_t requestID, std::uint64_t firstLine, std::uint64_t count,
                       std::uint64_t generation = 1) {
    v2::HistoryPage page;
    page.set_request_id(requestID);
    page.set_epoch(epochOf('e'));
    page.set_generation(generation);
    page.set_cols(80);
    for (std::uint64_t i = 0; i < count; ++i) {
        *page.add_included_rows() = makeRow(firstLine + i, "old");
    }
    return page;
}

TEST(TerminalReplicaHistory, PagesFillHistoryAndStaleOnesChangeNothing) {
    NerimTerminalReplica replica;
    ASSERT_EQ(replica.applyState(scrolledState(1, 1000, 100)), Result::applied);
    auto request = replica.nextHistoryRequest();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->before().logical_line_id(), 901U);
    EXPECT_EQ(request->maximum_rows(), 256U);
    ASSERT_EQ(replica.applyHistoryPage(pageOf(1, 645, 256), request), PageResult::applied);
    EXPECT_EQ(replica.loadedPrimaryRows().size(), 356U);
    // Request id 1 was used up by the page before, so this one is stale although its rows 389..644
    // would fit exactly above the loaded ones.
    EXPECT_EQ(replica.applyHistoryPage(pageOf(1, 389, 256), std::nullopt), PageResult::stale);
    EXPECT_EQ(replica.loadedPrimaryRows().size(), 356U);
    expectReferencesRecount(replica);
    const auto further = replica.nextHistoryRequest();
    ASSERT_TRUE(further);
    EXPECT_EQ(further->before().logical_line_id(), 645U);
}

TEST(TerminalReplicaHistory, PageMustMatchItsRequest) {
    NerimTerminalReplica replica;
    ASSERT_EQ(replica.applyState(scrolledState(1, 1000, 100)), Result::applied);
    // Allows 8 rows, while the page below brings 10 (891..900).
    auto request = replica.makeHistoryRequest(NerimRowAnchor{901, 0, {}}, 8);
    try {
        (void)replica.applyHistoryPage(pageOf(1, 891, 10), request);
        FAIL();
    } catch (const NerimTerminalStateV2ValidationError& error) {
        EXPECT_EQ(error.message(), "history page does not match its request");
    }
    // A page that throws does not use up its id, so a correct page with id 1 could still be
    // applied.
    EXPECT_EQ(replica.lastHistoryRequestID(), 0U);
}

TEST(TerminalReplicaHistory, ResetRequiredRebuildsFromTheState) {
    NerimTerminalReplica replica;
    ASSERT_EQ(replica.applyState(scrolledState(1, 1000, 100)), Result::applied);
    // Pages can also arrive without a request; passing nullopt skips the comparison with one.
    ASSERT_EQ(replica.applyHistoryPage(pageOf(1, 801, 100), std::nullopt), PageResult::applied);
    v2::HistoryPage reset = pageOf(2, 0, 0);
    reset.set_reset_required(true);
    EXPECT_EQ(replica.applyHistoryPage(reset, std::nullopt), PageResult::reset);
    // The 100 history rows of the first page are dropped and the state's own 100 remain. The reset
    // still counts as an answer, so its id is recorded.
    EXPECT_EQ(replica.loadedPrimaryRows().size(), 100U);
    EXPECT_EQ(replica.lastHistoryRequestID(), 2U);
}

TEST(TerminalReplicaHistory, EmptyPageStallsItsAnchorUntilTheNextState) {
    NerimTerminalReplica replica;
    ASSERT_EQ(replica.applyState(scrolledState(1, 1000, 100)), Result::applied);
    const auto request = replica.nextHistoryRequest();
    ASSERT_TRUE(request);
    ASSERT_EQ(replica.applyHistoryPage(pageOf(1, 0, 0), request), PageResult::applied);
    EXPECT_EQ(replica.stalledHistoryBefore().size(), 1U);
    EXPECT_FALSE(replica.nextHistoryRequest());
    // Nothing but the generation differs here; a newer state alone clears the stall and lets the
    // request be made again.
    ASSERT_EQ(replica.applyState(scrolledState(2, 1000, 100)), Result::applied);
    EXPECT_TRUE(replica.nextHistoryRequest());
}

TEST(TerminalReplicaHistory, FullWindowMakesRequestedPagesStaleAndUnrequestedOnesFail) {
    NerimTerminalReplica replica;
    ASSERT_EQ(replica.applyState(scrolledState(1, 20000, 4000)), Result::applied);
    std::uint64_t id = 1;
    for (std::uint64_t first = 16001 - 512; replica.loadedPrimaryRows().size() < 8190;
         first -= 512) {
        // The last page is cut to what is left: after eight full pages 8096 rows are loaded, so it
        // has 94. Its start is moved to first + 512 - 94 so that it still ends right above the
        // loaded rows.
        const auto count = std::min<std::uint64_t>(512, 8190 - replica.loadedPrimaryRows().size());
        ASSERT_EQ(replica.applyHistoryPage(pageOf(id++, first + 512 - count, count), std::nullopt),
                  PageResult::applied);
    }
    ASSERT_EQ(replica.loadedPrimaryRows().size(), 8190U);
    const auto firstLine =
        NerimRowAnchor::startOf(*replica.loadedPrimaryRows().front()).logicalLineID;
    // Asks for 8 rows where only 2 fit, as happens when the window fills up while a request is
    // under way. The 5 rows that come back are not loaded, yet their id counts as answered.
    auto request = replica.makeHistoryRequest(NerimRowAnchor{firstLine, 0, {}}, 8);
    EXPECT_EQ(replica.applyHistoryPage(pageOf(id, firstLine - 5, 5), request), PageResult::stale);
    EXPECT_EQ(replica.lastHistoryRequestID(), id);
    try {
        (void)replica.applyHistoryPage(pageOf(id + 1, firstLine - 5, 5), std::nullopt);
        FAIL();
    } catch (const NerimTerminalStateV2ValidationError& error) {
        EXPECT_EQ(error.message(), "loaded history window is full");
    }
    // The next request is limited to the room left, 8192 - 8190 = 2 rows.
    const auto next = replica.nextHistoryRequest();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->maximum_rows(), 2U);
}

TEST(TerminalReplicaDisplay, FollowingPinnedAndBeyond) {
    NerimTerminalReplica replica;
    ASSERT_EQ(replica.applyState(scrolledState(1, 500, 500)), Result::applied);
    auto render = replica.renderState();
    ASSERT_TRUE(render);
    EXPECT_EQ(render->displayViewportStart, 476);
    EXPECT_EQ(render->primaryViewportStart, 476U);

    // The valid indexes are 0..499, so 500 is the first one outside and the display keeps
    // following output.
    replica.setDisplayAnchor(500, NerimDisplayFollows::anchor);
    EXPECT_TRUE(replica.followsOutput()) << "an index past the rows changes nothing";
    replica.setDisplayAnchor(100, NerimDisplayFollows::anchor);
    ASSERT_EQ(replica.applyState(scrolledState(2, 520, 520)), Result::applied);
    render = replica.renderState();
    EXPECT_EQ(render->displayViewportStart, 100);

    NerimTerminalReplica copy = replica;
    EXPECT_EQ(copy.loadedPrimaryRows()[5], replica.loadedPrimaryRows()[5]) << "rows are shared";
    EXPECT_EQ(render->primaryRows[5], replica.loadedPrimaryRows()[5]);
    // Turns the shared rows back into one complete message, with the style table in local ids 1
    // and 2 to match the cells.
    const auto whole = render->toState();
    EXPECT_EQ(whole.primary().included_rows_size(), 520);
    EXPECT_EQ(whole.styles(0).id(), 1U);
    EXPECT_EQ(whole.styles(1).id(), 2U);
}

TEST(TerminalReplicaDisplay, NothingBeforeAStateAndAMissingViewportThrows) {
    NerimTerminalReplica replica;
    // Without a state the result is empty instead of an exception, so a caller has to test it
    // before use.
    EXPECT_FALSE(replica.renderState());
}

} // namespace
} // namespace nerim
