/*
 * Drives the state validator through a table of small edits to one valid state. Each table entry
 * holds a name, a function that mutates the state and the message expected afterwards, where an
 * empty message means the state is accepted. The parameterized test builds a fresh state, proves
 * it valid, applies the edit and compares the message of the first failed check. Further tests
 * compare the messages the table reaches with the full expected set, and cover the stricter check
 * for a live viewport. The expectations depend on the order of the validator's checks, so
 * reordering those checks breaks the later entries.
 */
#include <cstdint>
#include <functional>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <protocol/terminal_state_v2_limits.h>
#include <protocol/terminal_state_v2_validation_error.h>
#include <protocol/terminal_state_v2_validator.h>

#include "terminal_state_v2_test_support.h"

namespace nerim {
namespace {

using test::addCell;
using test::addRow;
using test::makeState;
using test::setAnchor;
namespace v2 = nerim::terminal::v2;
namespace validator = NerimTerminalStateV2Validator;

using StateCase = test::ValidationCase<v2::State>;

// Returns the validator's message, or an empty string when the state is accepted. The second
// parameter lets the same helper run the live viewport check in place of the full one.
std::string rejection(const v2::State& state,
                      void (*validate)(const v2::State&) = validator::validateState) {
    return test::rejection(validate, state);
}

// The texts are written out here, so a changed wording in the validator makes the matching cases
// fail. A new message needs a constant here, a table entry that triggers it and a place in the
// expected set further down.
const char* const epochMessage = "terminal state epoch must be 16 bytes";
const char* const sizeMessage = "terminal state size is out of range";
const char* const viewportMessage = "primary screen does not include its live viewport";
const char* const anchorMissing = "row anchor is missing";
const char* const anchorOrder = "row anchors are not strictly ascending";
const char* const styleIDs = "style IDs must be unique and nonzero";
const char* const hyperlinkIDs = "hyperlink IDs must be unique and nonzero";
const char* const paletteMessage = "terminal palette must contain 256 indexed colors";
const char* const paletteIndex = "style palette index is out of range";
const char* const styleRGB = "style RGB is out of range";
const char* const widthMessage = "terminal grapheme width is invalid";
const char* const cellCount = "row has more cells than columns";
const char* const unknownStyle = "cell references unknown style";
const char* const unknownHyperlink = "cell references unknown hyperlink";
const char* const alternateMessage = "alternate screen must hold exactly one viewport";
const char* const rowLimit = "terminal screen has too many included rows";
const char* const cursorMessage = "cursor is outside the screen";
const char* const savedCursorMessage = "saved cursor is outside the screen";
const char* const marginMessage = "scroll margins are outside the screen";
const char* const tabMessage = "tab stop is outside the screen";

// Returns a reference into the state, so an edit through it changes the state under test. The row
// must already exist, because the indexed mutable accessor does not add elements.
v2::Row& primaryRow(v2::State& s, int i) {
    return *s.mutable_primary()->mutable_included_rows(i);
}
v2::Row& alternateRow(v2::State& s, int i) {
    return *s.mutable_alternate()->mutable_included_rows(i);
}
// The first index picks the row and the second the position in that row's cell list; both must
// exist.
v2::Cell& primaryCell(v2::State& s, int row, int cell) {
    return *primaryRow(s, row).mutable_cells(cell);
}

// Replaces the state by one of another size, keeping the base's shape.
std::function<void(v2::State&)> resized(std::uint32_t rows, std::uint32_t cols,
                                        std::uint32_t history = 1) {
    // Captures by value because the returned function runs long after the three parameters are
    // gone. Building a whole new state keeps rows, anchors and viewport consistent, so a size case
    // can only fail on the limit it aims at.
    return [=](v2::State& s) { s = makeState(rows, cols, history); };
}

// The expected results describe a starting state of 2 rows by 4 columns, whose primary screen has
// one history row before its viewport and so 3 rows in all. The limits below follow from that: x
// runs from 0 to 3, y from 0 to 1, and primary row indices from 0 to 2. Changing the defaults of
// makeState shifts many of these boundaries.
const std::vector<StateCase> stateCases = {
    {"valid", [](v2::State&) {}, ""},

    {"epochEmpty", [](v2::State& s) { s.clear_epoch(); }, epochMessage},
    {"epochFifteenBytes", [](v2::State& s) { s.mutable_epoch()->pop_back(); }, epochMessage},
    {"epochSeventeenBytes", [](v2::State& s) { s.mutable_epoch()->push_back('x'); }, epochMessage},

    {"rowsZero", [](v2::State& s) { s.set_rows(0); }, sizeMessage},
    {"colsZero", [](v2::State& s) { s.set_cols(0); }, sizeMessage},
    {"rowsAboveLimit", resized(1001, 4, 0), sizeMessage},
    {"colsAboveLimit", resized(2, 2001), sizeMessage},
    {"largestScreen", resized(1000, 2000, 3096), ""},
    {"smallestScreen", resized(1, 1, 0), ""},

    {"viewportPastRows", [](v2::State& s) { s.mutable_primary()->set_viewport_start(2); },
     viewportMessage},
    {"viewportStartHuge",
     [](v2::State& s) {
         // The end of the viewport must not be computed in 32 bits: 4294967295 + 2 wraps to 1,
         // which would seem to fit within the 3 included rows.
         s.mutable_primary()->set_viewport_start(std::numeric_limits<std::uint32_t>::max());
     },
     viewportMessage},
    {"viewportRowMissing",
     [](v2::State& s) { s.mutable_primary()->mutable_included_rows()->RemoveLast(); },
     viewportMessage},
    {"primaryAbsent", [](v2::State& s) { s.clear_primary(); }, viewportMessage},
    {"viewportWithoutHistory",
     [](v2::State& s) {
         // Removing the history row leaves 2 rows, so the start has to move to 0 as well. With the
         // old start of 1 the viewport would need 1 + 2 = 3 rows and be rejected.
         s.mutable_primary()->mutable_included_rows()->DeleteSubrange(0, 1);
         s.mutable_primary()->set_viewport_start(0);
     },
     ""},

    {"primaryAnchorMissing", [](v2::State& s) { primaryRow(s, 1).clear_start(); }, anchorMissing},
    {"alternateAnchorMissing", [](v2::State& s) { alternateRow(s, 1).clear_start(); },
     anchorMissing},
    {"anchorRepeated", [](v2::State& s) { setAnchor(primaryRow(s, 2).mutable_start(), 11); },
     anchorOrder},
    {"anchorDescending", [](v2::State& s) { setAnchor(primaryRow(s, 0).mutable_start(), 12); },
     anchorOrder},
    {"offsetDescending",
     [](v2::State& s) {
         setAnchor(primaryRow(s, 1).mutable_start(), 10, 0);
         setAnchor(primaryRow(s, 0).mutable_start(), 10, 5);
     },
     anchorOrder},
    {"alternateAnchorRepeated",
     [](v2::State& s) { setAnchor(alternateRow(s, 1).mutable_start(), 1); }, anchorOrder},
    {"offsetsAscendWithinLine",
     [](v2::State& s) {
         // Equal line IDs are fine as long as the offset grows, here from 0 to 80. Only the pair
         // of line and offset has to ascend strictly.
         setAnchor(primaryRow(s, 0).mutable_start(), 5, 0);
         setAnchor(primaryRow(s, 1).mutable_start(), 5, 80);
     },
     ""},
    {"anchorOrderIsUnsigned",
     [](v2::State& s) {
         // Read as a signed number, 1 << 63 is negative and would sort before 1 << 62 in the row
         // above. The case passes only if line IDs are compared as unsigned.
         setAnchor(primaryRow(s, 2).mutable_start(), std::uint64_t{1} << 63);
         setAnchor(primaryRow(s, 1).mutable_start(), std::uint64_t{1} << 62, 1u << 31);
     },
     ""},
    {"anchorZeroPresent", [](v2::State& s) { setAnchor(alternateRow(s, 0).mutable_start(), 0); },
     ""},

    {"styleIDZero", [](v2::State& s) { s.mutable_styles(1)->set_id(0); }, styleIDs},
    {"styleIDRepeated", [](v2::State& s) { s.mutable_styles(1)->set_id(7); }, styleIDs},
    {"hyperlinkIDZero", [](v2::State& s) { s.mutable_hyperlinks(0)->set_id(0); }, hyperlinkIDs},
    {"hyperlinkIDRepeated", [](v2::State& s) { s.mutable_hyperlinks(1)->set_id(9); }, hyperlinkIDs},
    {"equalDefinitionsUnderTwoIDs",
     [](v2::State& s) {
         // Uniqueness applies to IDs, not to contents: an identical style under the unused ID 70
         // is accepted.
         v2::Style copy = s.styles(0);
         copy.set_id(70);
         *s.add_styles() = copy;
     },
     ""},

    {"paletteAbsent", [](v2::State& s) { s.clear_palette(); }, paletteMessage},
    {"paletteShort", [](v2::State& s) { s.mutable_palette()->mutable_indexed_rgb()->RemoveLast(); },
     paletteMessage},
    {"paletteLong", [](v2::State& s) { s.mutable_palette()->add_indexed_rgb(0); }, paletteMessage},

    {"foregroundIndexPastPalette",
     [](v2::State& s) { s.mutable_styles(0)->mutable_foreground()->set_palette_index(256); },
     paletteIndex},
    {"backgroundIndexPastPalette",
     [](v2::State& s) { s.mutable_styles(1)->mutable_background()->set_palette_index(1u << 31); },
     paletteIndex},
    {"underlineIndexPastPalette",
     [](v2::State& s) { s.mutable_styles(0)->mutable_underline_color()->set_palette_index(300); },
     paletteIndex},
    {"lastPaletteIndex",
     [](v2::State& s) { s.mutable_styles(0)->mutable_foreground()->set_palette_index(255); }, ""},
    {"foregroundRGBWide",
     [](v2::State& s) { s.mutable_styles(0)->mutable_foreground()->set_rgb(0x1000000); }, styleRGB},
    {"underlineRGBWide",
     [](v2::State& s) { s.mutable_styles(1)->mutable_underline_color()->set_rgb(0xFF000000); },
     styleRGB},
    {"whiteRGB", [](v2::State& s) { s.mutable_styles(0)->mutable_background()->set_rgb(0xFFFFFF); },
     ""},
    {"emptyColorAndDefaultFalse",
     [](v2::State& s) {
         // Touching the mutable foreground makes the colour present with no value chosen, while
         // the background has default_color chosen but false. Neither form carries an index or RGB
         // value to check, and both are accepted.
         s.mutable_styles(1)->mutable_foreground();
         s.mutable_styles(1)->mutable_background()->set_default_color(false);
     },
     ""},

    {"widthZero", [](v2::State& s) { primaryCell(s, 0, 0).set_width(0); }, widthMessage},
    {"widthThree", [](v2::State& s) { primaryCell(s, 0, 1).set_width(3); }, widthMessage},
    {"alternateWidthZero", [](v2::State& s) { alternateRow(s, 0).mutable_cells(0)->set_width(0); },
     widthMessage},
    {"moreCellsThanColumns",
     [](v2::State& s) {
         // Five cells on a screen of 4 columns exceed the row by one. The cells are otherwise
         // plain, so the count is the fault that gets reported.
         for (std::uint32_t c = 0; c < 5; ++c) {
             addCell(&primaryRow(s, 2), c, "x");
         }
     },
     cellCount},
    {"cellsFillTheRow",
     [](v2::State& s) {
         // Four cells in 4 columns is the largest count that passes, the counterpart of the
         // five-cell case above.
         for (std::uint32_t c = 0; c < 4; ++c) {
             addCell(&alternateRow(s, 1), c, "x");
         }
     },
     ""},
    {"cellStyleUndefined", [](v2::State& s) { primaryCell(s, 0, 1).set_style_id(99); },
     unknownStyle},
    {"cellHyperlinkUndefined", [](v2::State& s) { primaryCell(s, 0, 1).set_hyperlink_id(99); },
     unknownHyperlink},
    {"alternateCellStyleUndefined",
     [](v2::State& s) { alternateRow(s, 0).mutable_cells(0)->set_style_id(1); }, unknownStyle},
    {"alternateCellHyperlinkUndefined",
     [](v2::State& s) { alternateRow(s, 0).mutable_cells(0)->set_hyperlink_id(11); },
     unknownHyperlink},
    {"styleUndefinedAfterDefinedRun",
     [](v2::State& s) {
         // Two cells with the defined style 7 come before one with the undefined style 6. A check
         // that remembers the last good ID must still look up the next different one.
         addCell(&primaryRow(s, 1), 0, "x", 1, 7);
         addCell(&primaryRow(s, 1), 1, "y", 1, 7);
         addCell(&primaryRow(s, 1), 2, "z", 1, 6);
     },
     unknownStyle},
    {"tablesEmptyAndCellsPlain",
     [](v2::State& s) {
         // Empty tables are valid as long as no cell refers to them. The cells of the first row on
         // both screens go too, as their references would otherwise point at removed entries.
         s.clear_styles();
         s.clear_hyperlinks();
         s.mutable_primary()->mutable_included_rows(0)->clear_cells();
         s.mutable_alternate()->mutable_included_rows(0)->clear_cells();
     },
     ""},

    {"alternateViewportStartOne",
     [](v2::State& s) {
         // Rows 1 and 2 would form a complete viewport, yet the alternate screen may not hold a
         // row in front of it. Anchor 3 keeps the rows ascending; otherwise the anchor check,
         // which runs earlier, would report first.
         addRow(s.mutable_alternate(), 3);
         s.mutable_alternate()->set_viewport_start(1);
     },
     alternateMessage},
    {"alternateRowShort",
     [](v2::State& s) { s.mutable_alternate()->mutable_included_rows()->RemoveLast(); },
     alternateMessage},
    {"alternateRowExtra", [](v2::State& s) { addRow(s.mutable_alternate(), 3); }, alternateMessage},
    {"alternateAbsent", [](v2::State& s) { s.clear_alternate(); }, alternateMessage},

    {"primaryRowLimit", resized(2, 4, 4094), ""},
    {"primaryPastRowLimit", resized(2, 4, 4095), rowLimit},

    {"cursorPastLastColumn", [](v2::State& s) { s.mutable_primary()->mutable_cursor()->set_x(4); },
     cursorMessage},
    {"cursorPastLastRow", [](v2::State& s) { s.mutable_primary()->mutable_cursor()->set_y(2); },
     cursorMessage},
    {"alternateCursorOutside",
     [](v2::State& s) { s.mutable_alternate()->mutable_cursor()->set_y(1000); }, cursorMessage},
    {"savedCursorOutside",
     [](v2::State& s) { s.mutable_primary()->mutable_saved_cursor()->set_x(4); },
     savedCursorMessage},
    {"alternateSavedCursorOutside",
     [](v2::State& s) { s.mutable_alternate()->mutable_saved_cursor()->set_y(2); },
     savedCursorMessage},
    {"savedCursorAbsent", [](v2::State& s) { s.mutable_primary()->clear_saved_cursor(); }, ""},
    {"marginTopPastRows", [](v2::State& s) { s.mutable_primary()->set_scroll_margin_top(2); },
     marginMessage},
    {"marginBottomPastRows", [](v2::State& s) { s.mutable_primary()->set_scroll_margin_bottom(3); },
     marginMessage},
    {"marginTopAtBottom",
     [](v2::State& s) {
         // The top is inside the region and the bottom is just past it, so top 1 with bottom 1
         // encloses no row at all.
         s.mutable_alternate()->set_scroll_margin_top(1);
         s.mutable_alternate()->set_scroll_margin_bottom(1);
     },
     marginMessage},
    {"marginLeftPastColumns", [](v2::State& s) { s.mutable_primary()->set_scroll_margin_left(4); },
     marginMessage},
    {"marginRightPastColumns",
     [](v2::State& s) { s.mutable_alternate()->set_scroll_margin_right(5); }, marginMessage},
    {"marginLeftAtRight",
     [](v2::State& s) {
         // The same rule sideways: left 2 with right 2 leaves no column between the margins.
         s.mutable_primary()->set_scroll_margin_left(2);
         s.mutable_primary()->set_scroll_margin_right(2);
     },
     marginMessage},
    {"marginsUnset",
     [](v2::State& s) {
         // A bottom or right margin of 0 counts as not set, not as an empty region. That is why
         // the alternate screen's top of 1 passes with a bottom of 0, although a top not below its
         // bottom is otherwise an error.
         s.mutable_primary()->set_scroll_margin_bottom(0);
         s.mutable_primary()->set_scroll_margin_right(0);
         s.mutable_alternate()->set_scroll_margin_top(1);
         s.mutable_alternate()->set_scroll_margin_bottom(0);
     },
     ""},
    {"marginsNarrow",
     [](v2::State& s) {
         // The last usable values: top 1 of 2 rows and left 3 of 4 columns leave a region of a
         // single row and a single column.
         s.mutable_primary()->set_scroll_margin_top(1);
         s.mutable_primary()->set_scroll_margin_left(3);
     },
     ""},
    {"tabStopPastColumns", [](v2::State& s) { s.mutable_primary()->add_tab_stops(4); }, tabMessage},
    {"alternateTabStopPastColumns", [](v2::State& s) { s.mutable_alternate()->add_tab_stops(200); },
     tabMessage},
    {"tabStopsRepeated",
     [](v2::State& s) {
         // Tab stops need not be unique. Column 3 is also the last one allowed, since a stop at 4
         // is rejected above.
         s.mutable_primary()->add_tab_stops(3);
         s.mutable_primary()->add_tab_stops(3);
     },
     ""},

    {"unknownEnumValues",
     [](v2::State& s) {
         // Enum fields here can hold numbers without a name, and the validator lets them through
         // instead of rejecting the state.
         s.set_active_screen(static_cast<v2::ScreenKind>(77));
         s.mutable_primary()->mutable_cursor()->set_shape(static_cast<v2::CursorShape>(99));
     },
     ""},

    // The first failed check decides the message.
    {"epochBeforeSize",
     [](v2::State& s) {
         // From here on each entry plants two faults and expects the one checked first. Together
         // they fix this order: epoch, size, primary viewport, anchors, style IDs, hyperlink IDs,
         // palette size, style colours, cells, alternate viewport, then cursor, margins and tab
         // stops.
         s.clear_epoch();
         s.set_rows(0);
     },
     epochMessage},
    {"viewportBeforeAnchors",
     [](v2::State& s) {
         primaryRow(s, 0).clear_start();
         s.mutable_primary()->set_viewport_start(5);
     },
     viewportMessage},
    {"anchorsBeforeTables",
     [](v2::State& s) {
         // The missing anchor is on the alternate screen, so the case also shows that the anchors
         // of both screens are checked before the style table.
         alternateRow(s, 1).clear_start();
         s.mutable_styles(0)->set_id(0);
     },
     anchorMissing},
    {"stylesBeforeHyperlinks",
     [](v2::State& s) {
         s.mutable_hyperlinks(0)->set_id(0);
         s.mutable_styles(0)->set_id(0);
     },
     styleIDs},
    {"tablesBeforePalette",
     [](v2::State& s) {
         s.clear_palette();
         s.mutable_hyperlinks(0)->set_id(0);
     },
     hyperlinkIDs},
    {"paletteBeforeStyleColors",
     [](v2::State& s) {
         s.mutable_styles(0)->mutable_foreground()->set_rgb(0x1000000);
         s.clear_palette();
     },
     paletteMessage},
    {"styleColorsBeforeCells",
     [](v2::State& s) {
         primaryCell(s, 0, 0).set_width(0);
         s.mutable_styles(1)->mutable_foreground()->set_palette_index(256);
     },
     paletteIndex},
    {"cellsBeforeAlternateViewport",
     [](v2::State& s) {
         // The alternate screen lacks a row, but the unknown style in a primary cell is reported,
         // because cells are checked before the alternate screen's row count.
         s.mutable_alternate()->mutable_included_rows()->RemoveLast();
         primaryCell(s, 0, 0).set_style_id(1);
     },
     unknownStyle},
    {"alternateViewportBeforeGeometry",
     [](v2::State& s) {
         s.mutable_primary()->mutable_cursor()->set_x(100);
         addRow(s.mutable_alternate(), 3);
     },
     alternateMessage},
    {"primaryBeforeAlternateGeometry",
     [](v2::State& s) {
         // The cursor fault on the alternate screen loses to a tab stop fault on the primary one.
         // So the primary screen's geometry is finished, tab stops included, before the alternate
         // screen's begins.
         s.mutable_alternate()->mutable_cursor()->set_x(100);
         s.mutable_primary()->add_tab_stops(100);
     },
     tabMessage},
};

class StateValidation : public ::testing::TestWithParam<StateCase> {};

// Runs once per table entry, on a state of its own, so no edit leaks into another case.
TEST_P(StateValidation, FirstFailedCheckNamesTheFault) {
    v2::State state = makeState();
    // Checks the unedited state first and stops the test if it is rejected. Without this, a broken
    // starting state could produce the expected message for the wrong reason.
    ASSERT_EQ(rejection(state), "");
    GetParam().mutate(state);
    EXPECT_EQ(rejection(state), GetParam().message);
}

// The names from the table become part of the test names, so they must be unique and may contain
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(TerminalStateV2, StateValidation, ::testing::ValuesIn(stateCases),
                         test::caseName<::testing::TestParamInfo<StateCase>>);

TEST(TerminalStateV2Validation, TableReachesEveryStateMessage) {
    const std::set<std::string> expected = {
        epochMessage, sizeMessage,   viewportMessage,    anchorMissing,    anchorOrder,
        styleIDs,     hyperlinkIDs,  paletteMessage,     paletteIndex,     styleRGB,
        widthMessage, cellCount,     unknownStyle,       unknownHyperlink, alternateMessage,
        rowLimit,     cursorMessage, savedCursorMessage, marginMessage,    tabMessage};
    // Set equality works in both directions: it fails when an expected message is reached by no
    // case, and when a case reaches a message not listed here. The empty message of the accepted
    // cases is not part of the set.
    EXPECT_EQ(test::reachedMessages(stateCases), expected);
}

// The live check demands more than the full one: the primary screen may hold neither history
// before its viewport nor rows after it.
TEST(TerminalStateV2Validation, LiveViewportStateIsExactlyItsViewport) {
    const char* const liveMessage = "live viewport screen must be exactly its viewport";
    const auto live = validator::validateLiveViewportState;

    EXPECT_EQ(rejection(makeState(2, 4, 0), live), "");
    // One history row makes 3 included rows for a 2-row viewport, which the full check accepts and
    // the live check does not.
    EXPECT_EQ(rejection(makeState(2, 4, 1), live), liveMessage);

    v2::State trailing = makeState(2, 4, 0);
    // Adds a row behind the viewport. The start stays 0 and 0 + 2 rows still fit into the 3
    // present, so the full check passes and only the live check objects.
    addRow(trailing.mutable_primary(), 50);
    EXPECT_EQ(rejection(trailing), "");
    EXPECT_EQ(rejection(trailing, live), liveMessage);

    // The full state's checks run first.
    v2::State broken = makeState(2, 4, 1);
    // This state has a history row too and would fail the live check on its own. Getting the epoch
    // message therefore proves the order of the two.
    broken.clear_epoch();
    EXPECT_EQ(rejection(broken, live), epochMessage);
}

} // namespace
} // namespace nerim
