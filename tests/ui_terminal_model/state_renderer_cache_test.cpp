/*
 * Checks which rows the renderer's cache keeps between two renders and what makes it convert a row
 * again. A test renders the sample state, changes a row, a definition, other metadata or the
 * theme, renders again with the same cache and compares the two imports. Reuse shows in two ways:
 * the count of rows the latest render converted, and the address of a row's storage, which a
 * reused row shares with the earlier import. The earlier import has to stay alive while addresses
 * are compared, since a freed address could be given out again. The sample state has four primary
 * rows and two alternate ones, hence the counts of six.
 */
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <support/case_names.h>
#include <ui/model/terminal/nerim_terminal_state_renderer.h>

#include "render_state_fixture.h"

namespace nerim {
namespace {

using test::PrintTo; // NOLINT(misc-unused-using-decls)
using test::renderStateOf;
using test::sampleState;
using test::textRow;
using test::withMetadata;
namespace v2 = terminal::v2;
using NerimTerminalStateRenderer::Cache;
using NerimTerminalStateRenderer::Import;
using NerimTerminalStateRenderer::ScreenKind;

// The theme of a test's first render. Another theme alone makes every row convert again, so a test
// about something else has to pass this one both times.
const NerimTerminalThemePalette nerimTheme = palette(NerimTerminalColorTheme::nerim);

using Storages = std::vector<const Import::Row::Storage*>;

// Collects the addresses in row order, so comparing two lists asks whether the objects are the
// same, not whether their cells are equal. The pointers own nothing and are valid only while an
// import or the cache holds the rows.
Storages storagesOf(const Import::Screen& screen) {
    Storages storages;
    for (const Import::Row& row : screen.rows) {
        storages.push_back(row.storage.get());
    }
    return storages;
}

// Row indices of the primary screen whose storage object differs between two renders.
std::vector<std::size_t> changedRows(const Import& before, const Import& after) {
    // Indices count from 0 in the later import. A row past the end of the earlier import counts as
    // changed; a row that only the earlier one had is not reported.
    std::vector<std::size_t> changed;
    for (std::size_t i = 0; i < after.primary.rows.size(); ++i) {
        if (i >= before.primary.rows.size() ||
            before.primary.rows[i].storage != after.primary.rows[i].storage) {
            changed.push_back(i);
        }
    }
    return changed;
}

// With an empty cache nothing can be reused: four primary and two alternate rows are converted,
// and each one gets its own entry.
TEST(StateRendererCacheTest, FirstRenderConvertsEveryRowOfBothScreens) {
    Cache cache;
    cache.render(renderStateOf(sampleState()), nerimTheme);
    EXPECT_EQ(cache.mappedRowCount(), 6);
    EXPECT_EQ(cache.entryCount(), 6u);
}

// Both renders receive the very same row objects, so every storage must come back unchanged on
// both screens.
TEST(StateRendererCacheTest, UnchangedStateReusesEveryRowStorage) {
    Cache cache;
    const auto render = renderStateOf(sampleState());
    const Import first = cache.render(render, nerimTheme);
    const Import second = cache.render(render, nerimTheme);
    EXPECT_EQ(cache.mappedRowCount(), 0);
    EXPECT_EQ(storagesOf(second.primary), storagesOf(first.primary));
    EXPECT_EQ(storagesOf(second.alternate), storagesOf(first.alternate));
}

// Each call of the fixture builds new row messages with equal content. Their addresses differ, so
// the cache can recognise them only by comparing the content.
TEST(StateRendererCacheTest, EqualRowsInNewObjectsAreReusedAfterComparison) {
    Cache cache;
    const Import first = cache.render(renderStateOf(sampleState()), nerimTheme);
    const Import second = cache.render(renderStateOf(sampleState()), nerimTheme);
    EXPECT_EQ(cache.mappedRowCount(), 0);
    EXPECT_EQ(storagesOf(second.primary), storagesOf(first.primary));
}

// The change is applied to a copy of the second primary row, whose logical line id is 2.
struct RowChangeCase {
    const char* name;
    std::function<void(v2::Row&)> change;
};

class RowChangeTest : public ::testing::TestWithParam<RowChangeCase> {};

TEST_P(RowChangeTest, OnlyTheChangedRowIsConvertedAgain) {
    Cache cache;
    auto render = renderStateOf(sampleState());
    const Import first = cache.render(render, nerimTheme);
    v2::Row changed = *render.primaryRows[1];
    GetParam().change(changed);
    render.primaryRows[1] = std::make_shared<const v2::Row>(changed);
    const Import second = cache.render(render, nerimTheme);
    EXPECT_EQ(cache.mappedRowCount(), 1);
    EXPECT_EQ(changedRows(first, second), std::vector<std::size_t>{1});
    EXPECT_EQ(storagesOf(second.alternate), storagesOf(first.alternate));
}

// Cells and version count separately: one case turns "t" into "T" and leaves the version at 1,
// another keeps the cells and only sets the version to 9. The unknown field is visible through no
// accessor, so the comparison has to cover more than the known fields.
INSTANTIATE_TEST_SUITE_P(
    Rows, RowChangeTest,
    ::testing::Values(
        RowChangeCase{"NewVersionAndCells", [](v2::Row& row) { row = textRow(2, "TWO", 0, 0, 2); }},
        RowChangeCase{"NewCellsSameVersion",
                      [](v2::Row& row) { row.mutable_cells(0)->set_grapheme("T"); }},
        RowChangeCase{"SameCellsNewVersion", [](v2::Row& row) { row.set_row_version(9); }},
        RowChangeCase{"WrapFlag", [](v2::Row& row) { row.set_wrapped_to_next(true); }},
        RowChangeCase{"UnknownField",
                      [](v2::Row& row) {
                          // Field 15, varint 1: kept as an unknown field by the parser.
                          ASSERT_TRUE(row.MergeFromString(std::string("\x78\x01", 2)));
                      }}),
    [](const auto& info) { return std::string(info.param.name); });

// The indices count from 0, so {2} means the row with logical line id 3. An empty list means that
// the change touches no row.
struct DefinitionChangeCase {
    const char* name;
    std::function<void(v2::State&)> change;
    std::vector<std::size_t> reconverted; // primary rows
};

class DefinitionChangeTest : public ::testing::TestWithParam<DefinitionChangeCase> {};

// Both renders share the same row objects and differ only in metadata. A row can therefore be
// picked out only by the style and hyperlink ids that its entry recorded when it was converted.
TEST_P(DefinitionChangeTest, ExactlyTheRowsUsingTheIdAreConvertedAgain) {
    Cache cache;
    const auto render = renderStateOf(sampleState());
    const Import first = cache.render(render, nerimTheme);
    const Import second = cache.render(withMetadata(render, GetParam().change), nerimTheme);
    EXPECT_EQ(changedRows(first, second), GetParam().reconverted);
    // Row 2 of the alternate screen uses style 1 too.
    const bool style1 = GetParam().reconverted == std::vector<std::size_t>{2};
    // The bool adds 1 for the alternate row: a change of style 1 gives 1 + 1 = 2 conversions, a
    // change of the hyperlink 1 + 0 = 1, and a new title 0.
    EXPECT_EQ(cache.mappedRowCount(), std::int64_t(GetParam().reconverted.size()) + style1);
}

// Removing the last style takes away style 2, which only the fourth primary row uses, so that row
// falls back to the default style. Style 9 is used by no row and the title is not part of any row,
// so neither causes a conversion.
INSTANTIATE_TEST_SUITE_P(
    Definitions, DefinitionChangeTest,
    ::testing::Values(
        DefinitionChangeCase{
            "StyleForeground",
            [](v2::State& s) { s.mutable_styles(0)->mutable_foreground()->set_rgb(0x123456); },
            {2}},
        DefinitionChangeCase{
            "StyleRemoved", [](v2::State& s) { s.mutable_styles()->RemoveLast(); }, {3}},
        DefinitionChangeCase{"StyleAddedForAnUndefinedId",
                             [](v2::State& s) { *s.add_styles() = test::style(9, 4); },
                             {}},
        DefinitionChangeCase{"HyperlinkUri",
                             [](v2::State& s) { s.mutable_hyperlinks(0)->set_uri("https://b/"); },
                             {3}},
        DefinitionChangeCase{"HyperlinkExplicitId",
                             [](v2::State& s) { s.mutable_hyperlinks(0)->set_explicit_id("x"); },
                             {3}},
        DefinitionChangeCase{"TitleOnly", [](v2::State& s) { s.set_title("other"); }, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StateRendererCacheTest, AddedStyleReconvertsTheRowsThatReferToIt) {
    // Only an unvalidated state refers to an undefined style; the row shows the default style
    // until the definition arrives, then takes it.
    v2::State state = sampleState();
    *state.mutable_primary()->mutable_included_rows(0) = textRow(1, "one", 9);
    Cache cache;
    const auto render = renderStateOf(state);
    const Import first = cache.render(render, nerimTheme);
    EXPECT_EQ(first.primary.rows[0].storage->cells[0].style, first.defaultStyle);
    const Import second = cache.render(
        withMetadata(render, [](v2::State& s) { *s.add_styles() = test::style(9, 4); }),
        nerimTheme);
    // The first render has to record id 9 although nothing defined it then; otherwise the cache
    // could not tell that the new definition concerns this row.
    EXPECT_EQ(changedRows(first, second), std::vector<std::size_t>{0});
    // The added style has palette index 4, which is below 16 and so comes from the theme and not
    // from the server's palette.
    EXPECT_EQ(second.primary.rows[0].storage->cells[0].style.foregroundRGB,
              nerimTheme.ansi[4].packed());
}

// One condition under which the cache may keep nothing, made either by changing the metadata or by
// passing another theme.
struct InvalidationCase {
    const char* name;
    std::function<void(v2::State&)> change;
    // A case about metadata keeps the theme of the first render, so that its own change is the
    // only difference.
    NerimTerminalColorTheme theme = NerimTerminalColorTheme::nerim;
};

class InvalidationTest : public ::testing::TestWithParam<InvalidationCase> {};

// The row objects are the same in both renders, yet all six rows are converted and all four
// primary rows get new storage.
TEST_P(InvalidationTest, EveryRowIsConvertedAgain) {
    Cache cache;
    const auto render = renderStateOf(sampleState());
    const Import first = cache.render(render, nerimTheme);
    const Import second =
        cache.render(withMetadata(render, GetParam().change), palette(GetParam().theme));
    EXPECT_EQ(cache.mappedRowCount(), 6);
    EXPECT_EQ(changedRows(first, second), (std::vector<std::size_t>{0, 1, 2, 3}));
}

// No style in the sample uses palette index 100, and no cell uses the selection background. Both
// still convert every row, because the palette is compared as a whole and not by the entries a row
// needs.
INSTANTIATE_TEST_SUITE_P(
    Conditions, InvalidationTest,
    ::testing::Values(
        InvalidationCase{"NewEpoch", [](v2::State& s) { s.set_epoch(std::string(16, 'f')); }},
        InvalidationCase{"OtherColumns", [](v2::State& s) { s.set_cols(11); }},
        InvalidationCase{"IndexedColour",
                         [](v2::State& s) { s.mutable_palette()->set_indexed_rgb(100, 1); }},
        InvalidationCase{"OneSpecialColourOnly",
                         [](v2::State& s) { s.mutable_palette()->set_selection_bg_rgb(5); }},
        InvalidationCase{"AnotherTheme", [](v2::State&) {}, NerimTerminalColorTheme::dracula}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StateRendererCacheTest, ScreensWithTheSameAnchorsAreCachedApart) {
    v2::State state = sampleState();
    // The same row message on both screens.
    *state.mutable_alternate()->mutable_included_rows(0) = state.primary().included_rows(0);
    Cache cache;
    const Import first = cache.render(renderStateOf(state), nerimTheme);
    EXPECT_EQ(cache.entryCount(), 6u);
    EXPECT_NE(first.primary.rows[0].storage, first.alternate.rows[0].storage);
    const Cache::Entry* primary = cache.entry({ScreenKind::primary, 1, 0});
    const Cache::Entry* alternate = cache.entry({ScreenKind::alternate, 1, 0});
    ASSERT_NE(primary, nullptr);
    ASSERT_NE(alternate, nullptr);
    EXPECT_EQ(primary->imported.storage, first.primary.rows[0].storage);
    EXPECT_EQ(alternate->imported.storage, first.alternate.rows[0].storage);
}

// The cache holds only rows of the latest render. A row that is missing from one render loses its
// entry, leaving 3 + 2 = 5, and is converted anew when it returns.
TEST(StateRendererCacheTest, RowThatLeavesIsDroppedAndConvertedAgainOnReturn) {
    Cache cache;
    auto render = renderStateOf(sampleState());
    cache.render(render, nerimTheme);
    // Keeps the row object itself, so that the conversion on its return cannot be due to a new
    // object or new content.
    const NerimSharedRow leaving = render.primaryRows.front();
    render.primaryRows.erase(render.primaryRows.begin());
    cache.render(render, nerimTheme);
    EXPECT_EQ(cache.mappedRowCount(), 0);
    EXPECT_EQ(cache.entry({ScreenKind::primary, 1, 0}), nullptr);
    EXPECT_EQ(cache.entryCount(), 5u);
    render.primaryRows.insert(render.primaryRows.begin(), leaving);
    cache.render(render, nerimTheme);
    EXPECT_EQ(cache.mappedRowCount(), 1);
    EXPECT_NE(cache.entry({ScreenKind::primary, 1, 0}), nullptr);
}

// Dropped rows outlive the render that dropped them (the frame does not wait for freeing a
// whole history) until the owner releases them, or the next render does.
TEST(StateRendererCacheTest, DroppedRowsAreFreedOnReleaseOrByTheNextRender) {
    struct Case {
        const char* name;
        // What drops row 1: the row leaving, or every row going with another theme.
        std::function<NerimTerminalThemePalette(NerimTerminalReplicaRenderState&)> drop;
    };
    const std::vector<Case> cases{
        {"RowLeaves",
         [](NerimTerminalReplicaRenderState& render) {
             // Only the first primary row goes; the theme stays the same, so the other rows are
             // reused.
             render.primaryRows.erase(render.primaryRows.begin());
             return nerimTheme;
         }},
        {"AnotherTheme",
         [](NerimTerminalReplicaRenderState&) {
             // The rows stay, but the other theme replaces every entry, including the one being
             // watched.
             return palette(NerimTerminalColorTheme::dracula);
         }},
    };
    // Both ways of freeing are tried with both ways of dropping, each of the four with a new
    // cache.
    for (const bool release : {true, false}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (release ? " released" : " next render"));
            Cache cache;
            auto render = renderStateOf(sampleState());
            // The import is a temporary that dies at the end of this statement, so from then on
            // only the cache owns the storage. The weak pointer shows when it is freed without
            // keeping it alive.
            std::weak_ptr<const Import::Row::Storage> dropped =
                cache.render(render, nerimTheme).primary.rows[0].storage;
            const NerimTerminalThemePalette theme = c.drop(render);
            const Import after = cache.render(render, theme);
            // The render that dropped the row must still hold its storage when it returns.
            EXPECT_FALSE(dropped.expired());
            // Dropped rows no longer count as entries, even though their storage still exists: 3 +
            // 2 = 5 when the row left, 4 + 2 = 6 after the change of theme.
            EXPECT_EQ(cache.entryCount(), render.primaryRows.size() + render.alternateRows.size());
            if (release) {
                cache.releaseDroppedRows();
            } else {
                // The same rows and theme again: nothing is converted, and the rows dropped by the
                // render before are freed on the way.
                cache.render(render, theme);
                EXPECT_EQ(cache.mappedRowCount(), 0);
            }
            EXPECT_TRUE(dropped.expired());
            // Rows still in use stay.
            EXPECT_EQ(cache.entry(Cache::Key::of(*render.primaryRows[0], ScreenKind::primary))
                          ->imported.storage,
                      after.primary.rows[0].storage);
        }
    }
}

TEST(StateRendererCacheTest, ScrolledRowsAreFoundAtTheirNewPositions) {
    // Output scrolled by one row: every row moves up one place and a new one arrives.
    Cache cache;
    auto render = renderStateOf(sampleState());
    const Import first = cache.render(render, nerimTheme);
    render.primaryRows.erase(render.primaryRows.begin());
    render.primaryRows.push_back(std::make_shared<const v2::Row>(textRow(5, "five")));
    const Import second = cache.render(render, nerimTheme);
    EXPECT_EQ(cache.mappedRowCount(), 1);
    const Storages before = storagesOf(first.primary);
    const Storages after = storagesOf(second.primary);
    // The first three rows now must be the last three of the earlier render, which holds only if
    // rows are found by their anchor and not by their position.
    EXPECT_EQ(Storages(after.begin(), after.end() - 1), Storages(before.begin() + 1, before.end()));
    EXPECT_EQ(cache.entry({ScreenKind::primary, 1, 0}), nullptr);
    ASSERT_NE(cache.entry({ScreenKind::primary, 5, 0}), nullptr);
    EXPECT_EQ(cache.entry({ScreenKind::primary, 5, 0})->imported.storage,
              second.primary.rows[3].storage);
    // And back again: the same rows, found through the rebuilt index.
    render.primaryRows.insert(render.primaryRows.begin(),
                              renderStateOf(sampleState()).primaryRows[0]);
    cache.render(render, nerimTheme);
    EXPECT_EQ(cache.mappedRowCount(), 1);
    EXPECT_EQ(cache.entryCount(), 7u);
}

TEST(StateRendererCacheTest, StyleIdsAndHyperlinkIdsOfARowAreRecorded) {
    v2::State state = sampleState();
    v2::Row mixed = textRow(1, "ab", 2, 7);
    mixed.mutable_cells(1)->set_style_id(0);
    mixed.mutable_cells(1)->set_hyperlink_id(0);
    *state.mutable_primary()->mutable_included_rows(0) = mixed;
    Cache cache;
    cache.render(renderStateOf(state), nerimTheme);
    const Cache::Entry* entry = cache.entry({ScreenKind::primary, 1, 0});
    ASSERT_NE(entry, nullptr);
    // The first cell has style 2 and the second has 0, yet the list is {0, 2}: ids are in
    // ascending order, not in the order of the cells. Id 0 is recorded like any other.
    EXPECT_EQ(entry->styles, (std::vector<std::uint32_t>{0, 2}));
    EXPECT_EQ(entry->hyperlinks, (std::vector<std::uint64_t>{0, 7}));
}

TEST(StateRendererCacheTest, EachEntryListsTheIdsOfItsOwnRowOnly) {
    // The rows are converted one after another; a row with fewer ids follows one with more.
    Cache cache;
    cache.render(renderStateOf(sampleState()), nerimTheme);
    struct Expected {
        Cache::Key key;
        std::vector<std::uint32_t> styles;
        std::vector<std::uint64_t> hyperlinks;
    };
    const std::vector<Expected> table = {
        {{ScreenKind::primary, 1, 0}, {0}, {0}},   {{ScreenKind::primary, 2, 0}, {0}, {0}},
        {{ScreenKind::primary, 3, 0}, {1}, {0}},   {{ScreenKind::primary, 4, 0}, {2}, {7}},
        {{ScreenKind::alternate, 1, 0}, {0}, {0}}, {{ScreenKind::alternate, 2, 0}, {1}, {0}},
    };
    for (const Expected& expected : table) {
        SCOPED_TRACE(expected.key.line);
        const Cache::Entry* entry = cache.entry(expected.key);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->styles, expected.styles);
        EXPECT_EQ(entry->hyperlinks, expected.hyperlinks);
    }
}

// The second row takes the anchor of the first, so two rows share one key. All four rows must
// still come out, the second with its own text, while the entries number 3 primary and 2
// alternate, five in all.
TEST(StateRendererCacheTest, RepeatedAnchorInOneRenderKeepsTheLaterRow) {
    // Only an unvalidated state repeats an anchor; the render must stay sound.
    v2::State state = sampleState();
    *state.mutable_primary()->mutable_included_rows(1) = textRow(1, "dup");
    Cache cache;
    const auto render = renderStateOf(state);
    cache.render(render, nerimTheme);
    // The second render starts from the entry that both rows claimed, so it also covers the lookup
    // of a repeated key.
    const Import second = cache.render(render, nerimTheme);
    ASSERT_EQ(second.primary.rows.size(), 4u);
    EXPECT_EQ(second.primary.rows[1].storage->cells[0].grapheme, "d");
    EXPECT_EQ(cache.entryCount(), 5u);
}

} // namespace
} // namespace nerim
