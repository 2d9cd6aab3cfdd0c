// The terminal's services for its host: the selection registry, its invalidation by region
// edits and its adjustment when lines move, focus reports, wheel routing, mouse button codes,
// cursor visibility, titles and cell reads.
#include <gtest/gtest.h>

#include "emulator_harness.h"

namespace brisel::testing {
namespace {

// Counts the callbacks, so a test can tell one notification from several. The replies and titles
// come from the base class.
class HostDelegate : public RecordingDelegate {
public:
    void requestRedraw(Terminal&) override { ++redraws; }
    void cursorBecameVisible(Terminal&) override { ++shown; }
    void cursorBecameHidden(Terminal&) override { ++hidden; }
    int redraws = 0;
    int shown = 0;
    int hidden = 0;
};

struct Host {
    // The size arguments replace whatever the options hold, so tests set only the other fields
    // there.
    explicit Host(int cols = 80, int rows = 24, TerminalOptions options = {}) {
        options.cols = cols;
        options.rows = rows;
        terminal = std::make_unique<Terminal>(delegate, std::move(options));
    }
    Host& feed(std::string_view bytes) {
        terminal->feed(bytes);
        return *this;
    }
    // Registers an active selection over the range. The registry holds it weakly, so the caller
    // must keep the returned pointer or the selection is gone. Redraws are zeroed last, so that
    // tests count only those of their own edit.
    std::shared_ptr<SelectionService> select(Position start, Position end) {
        auto selection = std::make_shared<SelectionService>(*terminal);
        selection->setStart(start);
        selection->setEnd(end);
        selection->setActive(true);
        terminal->registerSelection(selection);
        delegate->redraws = 0;
        return selection;
    }
    // The line as text, with trailing blanks cut. A cell with code 0 counts as a blank, so text
    // after a gap keeps its distance, and a null line gives an empty string.
    std::string text(BufferLinePtr line) const {
        std::u32string text;
        for (int c = 0; line != nullptr && c < line->dataSize(); ++c) {
            const std::int32_t code = line->cell(c).code;
            text += code == 0 ? U" " : terminal->characterForCode(code);
        }
        const auto end = text.find_last_not_of(U' ');
        return utf8(end == std::u32string::npos ? U"" : text.substr(0, end + 1));
    }

    // Declared before the terminal because the constructor body passes it on; in the reverse order
    // of destruction the terminal goes first.
    std::shared_ptr<HostDelegate> delegate = std::make_shared<HostDelegate>();
    std::unique_ptr<Terminal> terminal;
};

TEST(SelectionRegistry, KeepsOneEntryPerSelectionAndDropsTheGoneOnes) {
    Host h;
    auto kept = std::make_shared<SelectionService>(*h.terminal);
    auto gone = std::make_shared<SelectionService>(*h.terminal);
    h.terminal->registerSelection(kept);
    h.terminal->registerSelection(gone);
    h.terminal->registerSelection(kept);
    // The third call named a selection already in the list, so it added nothing.
    ASSERT_EQ(h.terminal->selections().size(), 2u);
    gone.reset();
    auto later = std::make_shared<SelectionService>(*h.terminal);
    h.terminal->registerSelection(later);
    // Two and not three: registering the new selection removed the entry whose object had died,
    // and the remaining one kept its place.
    ASSERT_EQ(h.terminal->selections().size(), 2u);
    EXPECT_EQ(h.terminal->selections()[0].value.lock(), kept);
    EXPECT_EQ(h.terminal->selections()[1].value.lock(), later);
    // A selection that went away without a new registration is skipped.
    later.reset();
    TerminalTestAccess::invalidateSelections(*h.terminal, 0, 100, 0, 79);
    EXPECT_FALSE(kept->active());
}

// Columns matter only when the selection lies on one row. There both ends are inclusive: columns
// 10 to 20 survive a change of 21 to 79 but not one of column 20 alone. A selection over several
// rows is hidden by a change on any of its rows, so rows 5 to 8 fall to a change of row 8 at
// columns 70 to 79, though the selection ends at column 2 there.
TEST(SelectionInvalidation, RowsAndOneRowColumns) {
    const struct {
        const char* name;
        // Positions are column first, then row. Some cases give the later position as the start,
        // as a backward drag would, and must come out the same.
        Position start, end;
        std::int64_t firstRow, lastRow, firstCol, lastCol;
        bool survives;
    } cases[] = {
        {"one row, change left of it", {10, 3}, {20, 3}, 3, 3, 0, 9, true},
        {"one row, change overlapping it", {10, 3}, {20, 3}, 3, 3, 15, 30, false},
        {"one row, change right of it", {10, 3}, {20, 3}, 3, 3, 21, 79, true},
        {"one row, change touching its last column", {10, 3}, {20, 3}, 0, 5, 20, 20, false},
        {"one row, given end first", {20, 3}, {10, 3}, 3, 3, 0, 9, true},
        {"one row, end first, overlapping", {20, 3}, {10, 3}, 3, 3, 15, 15, false},
        {"rows 5 to 8, change of row 8 whatever the columns", {4, 5}, {2, 8}, 8, 8, 70, 79, false},
        {"rows 5 to 8, change of rows 1 to 5", {4, 5}, {2, 8}, 1, 5, 70, 79, false},
        {"rows 5 to 8, change below", {4, 5}, {2, 8}, 9, 12, 0, 79, true},
        {"rows 5 to 8, change above", {4, 5}, {2, 8}, 0, 4, 0, 79, true},
        {"rows 5 to 8 given bottom first, change of row 6", {2, 8}, {4, 5}, 6, 6, 0, 0, false},
        {"rows 5 to 8 given bottom first, change above", {2, 8}, {4, 5}, 2, 4, 0, 79, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Host h;
        auto selection = h.select(c.start, c.end);
        // A triple click's row mode and anchor, then the case's range.
        selection->selectRow(c.start.row);
        selection->setStart(c.start);
        selection->setEnd(c.end);
        selection->setPivot(c.start);
        h.delegate->redraws = 0;
        // Called directly with a row and column range, so the overlap rule is tested without any
        // escape sequence.
        TerminalTestAccess::invalidateSelections(*h.terminal, c.firstRow, c.lastRow, c.firstCol,
                                                 c.lastCol);
        EXPECT_EQ(selection->active(), c.survives);
        EXPECT_EQ(h.delegate->redraws, c.survives ? 0 : 1);
        // Hiding leaves the end points as they were given, in the same order; the checks below
        // cover the state that is cleared.
        EXPECT_EQ(selection->start(), c.start);
        EXPECT_EQ(selection->end(), c.end);
        if (!c.survives) {
            EXPECT_FALSE(selection->pivot().has_value());
            EXPECT_FALSE(selection->rowSelectionAnchor().has_value());
            EXPECT_FALSE(selection->selectingRows());
            EXPECT_EQ(selection->selectionMode(), SelectionService::SelectionMode::character);
        }
    }
}

TEST(SelectionInvalidation, AnInactiveSelectionIsLeftAloneAndNoRedrawIsAsked) {
    Host h;
    auto selection = h.select({0, 2}, {5, 2});
    // The pivot set below is the witness here: active() is false whether or not the invalidation
    // touched the selection, but a cleared pivot would show it.
    selection->setActive(false);
    h.delegate->redraws = 0;
    selection->setPivot(Position{1, 2});
    TerminalTestAccess::invalidateSelections(*h.terminal, 0, 10, 0, 79);
    EXPECT_EQ(h.delegate->redraws, 0);
    EXPECT_TRUE(selection->pivot().has_value());
}

// The margin-mode forms of the region edits move only the cells between the margins; they hide
// the selections on their rows that they touch.
TEST(SelectionInvalidation, RegionEditsInsideMarginsHideTouchedSelections) {
    // Margins: columns 5 to 20 (0-based 4 to 19), rows 3 to 10 (0-based 2 to 9).
    const std::string margins = CSI "?69h" CSI "5;20s" CSI "3;10r";
    // The sequences count from 1 and the positions from 0. CSI 4;6H puts the cursor on row 3,
    // column 5, so IL and DL there change rows 3 to 9 between columns 4 and 19. A selection at
    // columns 6 to 9 of row 5 is hit, one at columns 40 to 50 is not, and one on row 2 lies above
    // the edit. The selection from row 8 to row 12 spans rows, so its columns do not save it.
    const struct {
        const char* name;
        std::string edit;
        Position start, end;
        bool survives;
    } cases[] = {
        {"IL touches a one-row selection inside the margins",
         CSI "4;6H" CSI "L",
         {6, 5},
         {9, 5},
         false},
        {"IL leaves a one-row selection right of the margins",
         CSI "4;6H" CSI "L",
         {40, 5},
         {50, 5},
         true},
        {"IL leaves a selection above the cursor row", CSI "4;6H" CSI "L", {6, 2}, {9, 2}, true},
        {"IL hides a selection across rows", CSI "4;6H" CSI "L", {60, 8}, {2, 12}, false},
        {"DL touches a one-row selection inside the margins",
         CSI "4;6H" CSI "M",
         {6, 9},
         {9, 9},
         false},
        {"DL leaves a selection below the region", CSI "4;6H" CSI "M", {6, 10}, {9, 10}, true},
        {"SU touches the top row of the region", CSI "S", {4, 2}, {4, 2}, false},
        {"SD leaves a one-row selection left of the margins", CSI "T", {0, 4}, {3, 4}, true},
        {"reverse index at the top margin", CSI "3;6H" ESC "M", {19, 9}, {30, 9}, false},
        {"line feed at the bottom margin",
         CSI "10;6H"
             "\n",
         {10, 2},
         {12, 2},
         false},
        {"line feed at the bottom margin, selection outside the margins",
         CSI "10;6H"
             "\n",
         {22, 2},
         {30, 2},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Host h;
        // The margins are set before the selection exists, so only the edit can hide it. Within
        // the string mode 69 must come first, because CSI s sets left and right margins only while
        // that mode is on.
        h.feed(margins);
        auto selection = h.select(c.start, c.end);
        h.feed(c.edit);
        EXPECT_EQ(selection->active(), c.survives);
    }
}

// Full-width line moves carry a selection with its text; one whose text leaves the moved rows
// is hidden.
TEST(SelectionAdjustment, LineMovesCarryTheSelectionAlong) {
    // Rows count from 0, while the sequences count from 1: CSI 3;5r makes rows 2 to 4 the region.
    // A line feed on row 4 then takes a selection on rows 3 and 4 to rows 2 and 3, while one
    // starting on row 2 would lose its first row and is hidden. Likewise IL 2 at row 2 would push
    // rows 2 and 3 to 4 and 5, and row 5 is off the five-row screen.
    const struct {
        const char* name;
        std::string edit; // on a 10x5 screen
        std::int64_t startRow, endRow;
        bool survives;
        // For a hidden selection these repeat the old rows, because its end points are not moved.
        std::int64_t newStartRow, newEndRow;
    } cases[] = {
        {"line feed at the bottom of rows 2-4",
         CSI "3;5r" CSI "5;1H"
             "\n",
         3, 4, true, 2, 3},
        {"line feed scrolls the region's top row away",
         CSI "3;5r" CSI "5;1H"
             "\n",
         2, 3, false, 2, 3},
        {"line feed leaves rows above the region",
         CSI "3;5r" CSI "5;1H"
             "\n",
         0, 1, true, 0, 1},
        {"reverse index at the top of rows 2-4", CSI "3;5r" CSI "3;1H" ESC "M", 2, 3, true, 3, 4},
        {"reverse index pushes the bottom row out", CSI "3;5r" CSI "3;1H" ESC "M", 3, 4, false, 3,
         4},
        {"IL 2 at row 2", CSI "3;1H" CSI "2L", 2, 2, true, 4, 4},
        {"IL 2 at row 2 pushes row 3 out", CSI "3;1H" CSI "2L", 2, 3, false, 2, 3},
        {"IL leaves rows above the cursor", CSI "3;1H" CSI "2L", 0, 1, true, 0, 1},
        {"DL 1 at row 1", CSI "2;1H" CSI "M", 3, 4, true, 2, 3},
        {"DL 1 at row 1 deletes the selected row", CSI "2;1H" CSI "M", 1, 2, false, 1, 2},
        {"SU 2", CSI "2S", 3, 4, true, 1, 2},
        {"SD 1", CSI "T", 0, 3, true, 1, 4},
        {"SD 1 pushes the last row out", CSI "T", 0, 4, false, 0, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TerminalOptions options;
        options.scrollback = std::nullopt;
        Host h(10, 5, options);
        auto selection = h.select({1, c.startRow}, {8, c.endRow});
        // The row anchor goes on the end row and the pivot on the start row, so the checks below
        // show that each one moves with its own row. The range is set again after selectRow.
        selection->selectRow(c.endRow);
        selection->setStart({1, c.startRow});
        selection->setEnd({8, c.endRow});
        selection->setPivot(Position{1, c.startRow});
        h.delegate->redraws = 0;
        h.feed(c.edit);
        EXPECT_EQ(selection->active(), c.survives);
        EXPECT_EQ(selection->start(), (Position{1, c.newStartRow}));
        EXPECT_EQ(selection->end(), (Position{8, c.newEndRow}));
        // Moved or cleared, the highlight is drawn again; left alone, it is not.
        const bool changed = !c.survives || c.newStartRow != c.startRow;
        // Only whether a redraw was asked for is checked, not how many there were.
        EXPECT_EQ(h.delegate->redraws > 0, changed);
        if (c.survives) {
            EXPECT_EQ(selection->pivot(), (Position{1, c.newStartRow}));
            EXPECT_EQ(selection->rowSelectionAnchor(), c.newEndRow);
        }
    }
}

// Rows are indexes into the line list, so once the list is full every new line shifts the text
// down by one index. The selection must follow, or it would cover other text.
TEST(SelectionAdjustment, AFullLineListDropsTheOldestLineUnderTheSelection) {
    TerminalOptions options;
    // Two scrollback lines and three screen rows make a capacity of five.
    options.scrollback = 2;
    Host h(10, 3, options);
    h.feed("L0\r\nL1\r\nL2\r\nL3\r\nL4"); // five lines: the list is full
    auto selection = h.select({0, 2}, {1, 3});
    h.feed("\r\nL5");
    EXPECT_TRUE(selection->active());
    // L5 pushed L0 out, so L2 went from index 2 to 1 and L3 from 3 to 2. The text check below
    // confirms that the start still lies on L2.
    EXPECT_EQ(selection->start(), (Position{0, 1}));
    EXPECT_EQ(selection->end(), (Position{1, 2}));
    EXPECT_EQ(
        h.text(TerminalTestAccess::buffer(*h.terminal).lines().getLinePtr(selection->start().row)),
        "L2");
    // Scrolled on until the first selected line leaves the list.
    h.feed("\r\nL6\r\nL7");
    // L6 dropped L1 and brought the start to row 0; L7 then dropped L2, the first selected line.
    EXPECT_FALSE(selection->active());
}

// Scrolls skip the selections while none is active: one made active later moves again.
TEST(SelectionAdjustment, ASelectionMadeAfterScrollsWithoutOneStillMoves) {
    TerminalOptions options;
    options.scrollback = 2;
    Host h(10, 3, options);
    // Registered but not active, so the feed below scrolls with no active selection. Host::select
    // is not used because it would activate the selection straight away.
    auto selection = std::make_shared<SelectionService>(*h.terminal);
    h.terminal->registerSelection(selection);
    h.feed("L0\r\nL1\r\nL2\r\nL3\r\nL4\r\nL5"); // the list is full and scrolls on
    // Rows 2..3 selected, then one more line: the selection moves to rows 1..2.
    const auto selectThenScroll = [&](const char* before) {
        h.feed(before);
        selection->setStart({0, 2});
        selection->setEnd({1, 3});
        selection->setActive(true);
        h.feed("\r\nL+");
        EXPECT_TRUE(selection->active());
        EXPECT_EQ(selection->start(), (Position{0, 1}));
        EXPECT_EQ(selection->end(), (Position{1, 2}));
    };
    selectThenScroll("");
    // Hidden by scrolls, then shown again after more: it moves again.
    h.feed("\r\nL7\r\nL8");
    // The first round left it on rows 1 to 2. L7 moved it to rows 0 to 1 and L8 dropped its first
    // line.
    ASSERT_FALSE(selection->active());
    // L9 scrolls once more while the selection is hidden, before it is set again.
    selectThenScroll("\r\nL9");
}

TEST(FocusReports, SentOnlyWhileReportingIsOnAndStoredAlways) {
    const struct {
        const char* setup;
        bool send8bit;
        bool focused;
        std::string bytes;
    } cases[] = {
        {CSI "?1004h", false, false, CSI "O"},        {CSI "?1004h", false, true, CSI "I"},
        {CSI "?1004h", true, false, "\x9bO"},         {"", false, false, ""},
        {CSI "?1004h" CSI "?1004l", false, true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setup);
        Host h;
        h.feed(c.setup);
        // Set directly on the terminal's state, after the setup bytes and before the report that
        // must use it.
        TerminalTestAccess::cc(*h.terminal).send8bit = c.send8bit;
        // Turning on mode 1004 already sends a report, as the end of this test shows, so that one
        // is discarded first.
        h.delegate->replies.clear();
        h.terminal->setFocusState(c.focused);
        EXPECT_EQ(h.delegate->replies, c.bytes);
        // The state is stored even when no report went out, which lets a later DECSET 1004 report
        // it.
        EXPECT_EQ(h.terminal->reportedFocusState(), c.focused);
    }
    // DECSET 1004 reports the stored state at once.
    Host h;
    // Sends nothing by itself, since reporting is still off; the single report expected below
    // comes from the mode change.
    h.terminal->setFocusState(false);
    h.feed(CSI "?1004h");
    EXPECT_EQ(h.delegate->replies, CSI "O");
}

TEST(WheelInputRoute, ByScreenMouseModeAndAlternateScroll) {
    using Route = Terminal::WheelInputRoute;
    // A mouse mode wins on either screen as long as the caller allows reporting. Otherwise the
    // main screen scrolls the local history, and the alternate screen sends cursor keys unless
    // mode 1007 is reset, which suppresses the wheel. Mode 1007 is on by default, as the case with
    // 1049 alone shows, and resetting it changes nothing on the main screen.
    const struct {
        const char* setup;
        MouseReporting reporting;
        Route route;
    } cases[] = {
        {"", MouseReporting::allowed, Route::localHistory},
        {CSI "?1000h", MouseReporting::allowed, Route::mouseReport},
        {CSI "?1000h", MouseReporting::disallowed, Route::localHistory},
        {CSI "?1049h", MouseReporting::allowed, Route::applicationCursor},
        {CSI "?1049h" CSI "?1007l", MouseReporting::allowed, Route::suppressed},
        {CSI "?1007l", MouseReporting::allowed, Route::localHistory},
        {CSI "?1049h" CSI "?1003h", MouseReporting::allowed, Route::mouseReport},
        {CSI "?1049h" CSI "?1003h", MouseReporting::disallowed, Route::applicationCursor},
        {CSI "?1049h" CSI "?1003h" CSI "?1007l", MouseReporting::disallowed, Route::suppressed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setup);
        Host h;
        h.feed(c.setup);
        EXPECT_EQ(h.terminal->wheelInputRoute(c.reporting), c.route);
    }
}

TEST(MouseButtonCode, ByButtonActionModifiersAndMode) {
    const MouseModifiers none;
    const MouseModifiers shiftControl{true, false, true};
    const MouseModifiers all{true, true, true};
    // The code is a base plus modifier bits. Presses of buttons 0 to 2 keep their number, 4 and 5
    // become 64 and 65, and other numbers give 0; a release is 3 whatever the button. Shift adds
    // 4, the second modifier field 8 and control 16, so button 4 with shift and control is 64 + 4
    // + 16 = 84, and a release with all three is 3 + 28 = 31. In mode 9, or with no mouse mode,
    // the modifiers are left out.
    const struct {
        const char* mode;
        int button;
        MouseButtonAction action;
        MouseModifiers modifiers;
        int code;
    } cases[] = {
        {CSI "?1000h", 0, MouseButtonAction::press, none, 0},
        {CSI "?1000h", 1, MouseButtonAction::press, none, 1},
        {CSI "?1000h", 2, MouseButtonAction::press, none, 2},
        {CSI "?1000h", 3, MouseButtonAction::press, none, 0},
        {CSI "?1000h", 4, MouseButtonAction::press, none, 64},
        {CSI "?1000h", 5, MouseButtonAction::press, none, 65},
        {CSI "?1000h", 6, MouseButtonAction::press, none, 0},
        {CSI "?1000h", -1, MouseButtonAction::press, none, 0},
        {CSI "?1000h", 1, MouseButtonAction::release, none, 3},
        {CSI "?1000h", 5, MouseButtonAction::release, none, 3},
        {CSI "?9h", 4, MouseButtonAction::press, shiftControl, 64},
        {"", 4, MouseButtonAction::press, all, 64},
        {CSI "?1003h", 4, MouseButtonAction::press, shiftControl, 84},
        {CSI "?1002h", 1, MouseButtonAction::press, all, 29},
        {CSI "?1000h", 1, MouseButtonAction::release, all, 31},
        {CSI "?1000h", 2, MouseButtonAction::press, MouseModifiers{false, true, false}, 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " button " + std::to_string(c.button));
        Host h;
        // The mode must be set first, because the encoding depends on the terminal's current mouse
        // mode and not only on the arguments.
        h.feed(c.mode);
        EXPECT_EQ(h.terminal->encodeMouseButton(c.button, c.action, c.modifiers), c.code);
    }
}

TEST(CursorVisibility, TheDelegateHearsOfEachChangeOnce) {
    Host h;
    h.terminal->setCursorHidden();
    // A repeated call changes nothing, so the count below stays at 1. The escape sequence and the
    // method share one state, and CSI ?25l on a hidden cursor is silent too.
    h.terminal->setCursorHidden();
    EXPECT_TRUE(h.terminal->cursorHidden());
    EXPECT_EQ(h.delegate->hidden, 1);
    h.feed(CSI "?25l");
    EXPECT_EQ(h.delegate->hidden, 1);
    h.terminal->setCursorShown();
    h.feed(CSI "?25h");
    EXPECT_FALSE(h.terminal->cursorHidden());
    // One for setCursorShown; the CSI ?25h after it found the cursor already visible.
    EXPECT_EQ(h.delegate->shown, 1);
    // The first sequence hides the cursor, and the switch to the alternate screen shows it again,
    // so each count goes up by one.
    h.feed(CSI "?25l" CSI "?1049h");
    EXPECT_EQ(h.delegate->hidden, 2);
    EXPECT_EQ(h.delegate->shown, 2);
}

TEST(Titles, EveryStoreIsAnnouncedEvenWithoutAChange) {
    Host h;
    TerminalTestAccess::storeTitle(*h.terminal, "build");
    TerminalTestAccess::storeTitle(*h.terminal, "build");
    TerminalTestAccess::storeIconTitle(*h.terminal, "icon");
    h.feed(OSC "2;build" ST OSC "1;other" ST);
    // Three entries for one unchanged title: two direct stores and OSC 2. A delegate that wants
    // only real changes has to compare for itself. OSC 1 sets the icon title alone and adds
    // nothing here.
    EXPECT_EQ(h.delegate->titles, (std::vector<std::string>{"build", "build", "build"}));
    EXPECT_EQ(h.delegate->iconTitles, (std::vector<std::string>{"icon", "other"}));
    EXPECT_EQ(h.terminal->terminalTitle(), "build");
    EXPECT_EQ(h.terminal->iconTitle(), "other");
}

TEST(CellReads, OutOfRangeGivesNothingAndRowsFollowTheView) {
    Host h(10, 3);
    // The literal is broken before "b" because a hex escape takes in every hex digit that follows,
    // and b is one. The first line holds a one-column letter, a two-byte letter, a wide character
    // and b, at columns 0, 1, 2 to 3 and 4.
    h.feed("a\xc3\xa9\xe4\xb8\xad"
           "b\r\n"
           "row1\r\n"
           "row2\r\n"
           "row3");
    EXPECT_EQ(h.terminal->dimensions(), (Terminal::Dimensions{10, 3}));
    // The view shows rows 1..3 of the buffer; row 0 went into the scrollback.
    EXPECT_EQ(h.text(h.terminal->screenLine(0)), "row1");
    EXPECT_EQ(h.text(h.terminal->screenLine(2)), "row3");
    // Column 1 of "row3": the arguments are column and row, both from 0.
    EXPECT_EQ(h.terminal->characterAt(1, 2), std::u32string(U"o"));
    // One step past each edge of the 10x3 screen, then a position far outside it. Valid columns
    // are 0 to 9 and valid rows 0 to 2.
    for (const auto& [col, row] :
         std::vector<std::pair<int, int>>{{-1, 0}, {10, 0}, {0, -1}, {0, 3}, {100, 100}}) {
        SCOPED_TRACE(std::to_string(col) + "," + std::to_string(row));
        EXPECT_FALSE(h.terminal->charData(col, row).has_value());
        EXPECT_FALSE(h.terminal->characterAt(col, row).has_value());
    }
    // A line is returned as a pointer, so out of range is null here and not an empty optional.
    EXPECT_EQ(h.terminal->screenLine(-1), nullptr);
    EXPECT_EQ(h.terminal->screenLine(3), nullptr);

    // Scrolled back to the top, screen row 0 is the first line again.
    h.terminal->setUserScrolling(true);
    // Moves the view without changing the buffer, so screen row 0 now reads buffer row 0 from the
    // scrollback.
    h.terminal->setTopVisibleRow(BufferRow(0));
    EXPECT_EQ(h.terminal->characterAt(1, 0), std::u32string(U"\u00e9"));
    EXPECT_EQ(h.terminal->characterAt(2, 0), std::u32string(U"\u4e2d"));
    // A wide character takes two cells; the second has width 0, which is why b sits at column 4
    // and not 3.
    EXPECT_EQ(h.terminal->charData(3, 0)->width, 0); // right half of the wide character
    EXPECT_EQ(h.terminal->characterAt(4, 0), std::u32string(U"b"));
}

TEST(CellReads, AColumnPastAShortLineReadsItsLastCell) {
    Host h(10, 3);
    // Writing at the last column gives the row a cell at column 9 before the line is cut short.
    h.feed(CSI "1;10H"
               "z");
    BufferLinePtr line = h.terminal->screenLine(0);
    ASSERT_NE(line, nullptr);
    // The line now has four cells on a ten-column screen, so column 9 is valid for the screen but
    // lies beyond the line's data.
    line->resize(4, CharData{});
    // Marks the new last cell after the resize, so the read below can return q only by falling
    // back to column 3.
    line->modifyCell(3, [](CharData& cell) { cell.code = U'q'; });
    EXPECT_EQ(h.terminal->characterAt(9, 0), std::u32string(U"q"));
}

// Scroll-invariant rows number the lines from the first one ever written, so a number keeps naming
// the same line while the list drops old ones.
TEST(CellReads, ScrollInvariantRowsCountTheDroppedLines) {
    TerminalOptions options;
    options.scrollback = 2;
    Host h(10, 3, options);
    for (int i = 0; i < 9; ++i) {
        // The last line has no line break, since the empty line after it would push out one more.
        h.feed("L" + std::to_string(i) + (i < 8 ? "\r\n" : ""));
    }
    // Capacity 5 lines: L0..L3 were dropped, L4..L8 remain.
    const std::int64_t top = h.terminal->buffer().linesTop();
    // Nine lines went into a list of five, so four were dropped and the oldest one left has number
    // 4.
    ASSERT_EQ(top, 4);
    // Row 3 was dropped and row 9 is not written yet; both give null, and so does a negative row.
    EXPECT_EQ(h.terminal->scrollInvariantLine(top - 1), nullptr);
    EXPECT_EQ(h.text(h.terminal->scrollInvariantLine(top)), "L4");
    EXPECT_EQ(h.text(h.terminal->scrollInvariantLine(top + 4)), "L8");
    EXPECT_EQ(h.terminal->scrollInvariantLine(top + 5), nullptr);
    EXPECT_EQ(h.terminal->scrollInvariantLine(-1), nullptr);
}

} // namespace
} // namespace brisel::testing
