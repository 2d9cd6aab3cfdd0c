// A remote screen installed through the view: the user's selection outlives it while the grid
// keeps its width, a failed import changes nothing, and the new screen is displayed.
#include <terminal/emulator/terminal_state_import.h>

#include "view_fixture.h"

namespace brisel::testing {
namespace {

using Import = TerminalStateImport;
using Mode = SelectionService::SelectionMode;

// Makes one cell of width 1 for each byte, at the column of its index, so the text has to be plain
// ASCII. An empty string gives a row without cells.
Import::Row textRow(const std::string& text) {
    std::vector<Import::Cell> cells;
    cells.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        cells.push_back({static_cast<std::int64_t>(i), std::string(1, text[i]), 1, {}, {}});
    }
    return Import::Row(std::move(cells), false);
}

// Builds both screens with the same number of rows, and only the primary one carries text. Row 0
// is pushed before the loop, so with 24 rows the loop adds the other 23.
Import stateOf(std::int64_t columns, std::int64_t rows, const std::string& firstLine) {
    Import state;
    state.columns = columns;
    state.rows = rows;
    state.primary.rows.push_back(textRow(firstLine));
    state.alternate.rows.push_back(textRow(""));
    for (std::int64_t i = 1; i < rows; ++i) {
        state.primary.rows.push_back(textRow(""));
        state.alternate.rows.push_back(textRow(""));
    }
    return state;
}

struct ImportCase {
    const char* name;
    bool mouseReporting; // the program asked for mouse events before the import
    // Added to the width the view already has: 0 keeps it, -3 makes the imported grid three
    // columns narrower.
    int columnChange;
    bool keptActive;
};

// googletest prints the parameter through this operator, so a failure shows the case's name and
// not the bytes of the struct.
std::ostream& operator<<(std::ostream& out, const ImportCase& c) {
    return out << c.name;
}

class ImportedState : public ViewFixture, public ::testing::WithParamInterface<ImportCase> {};

TEST_P(ImportedState, KeepsTheSelectionOnlyWhileTheWidthStays) {
    const ImportCase& c = GetParam();
    TerminalView& view = makeView({640, 400});
    if (c.mouseReporting) {
        feed("\x1b[?1003h");
    }
    // Runs any display left over from the set-up, so that the pending one checked after the import
    // is the import's own.
    timing_->advance(std::chrono::milliseconds(20));
    view.selection().restoreRange(2, 0, 9, 1);
    view.selection().setSelectionMode(Mode::word);
    // Taken from the live view, because the number of columns in 640 pixels depends on the font.
    const std::int64_t columns = view.emulator().cols() + c.columnChange;

    view.applyImportedStateKeepingSelection(stateOf(columns, view.emulator().rows(), "remote"));

    EXPECT_EQ(view.emulator().cols(), columns);
    EXPECT_EQ(view.selection().active(), c.keptActive);
    if (c.keptActive) {
        EXPECT_EQ(view.selection().start(), (Position{2, 0}));
        EXPECT_EQ(view.selection().end(), (Position{9, 1}));
        EXPECT_EQ(view.selection().selectionMode(), Mode::word);
    }
    EXPECT_TRUE(view.pendingDisplay());
    timing_->advance(std::chrono::milliseconds(17));
    EXPECT_FALSE(view.pendingDisplay());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ImportedState,
    ::testing::Values(ImportCase{"same_width", false, 0, true},
                      ImportCase{"same_width_with_mouse_reporting", true, 0, true},
                      ImportCase{"new_width_with_mouse_reporting", true, -3, false}),
    [](const ::testing::TestParamInfo<ImportCase>& info) { return std::string(info.param.name); });

class ImportedStateFailure : public ViewFixture {};

TEST_F(ImportedStateFailure, LeavesSelectionAndDisplayAlone) {
    TerminalView& view = makeView({640, 400});
    feed("before");
    timing_->advance(std::chrono::milliseconds(20));
    view.selection().restoreRange(0, 0, 5, 0);
    // The state has the view's own size, which leaves the bad cell as the one reason to refuse it.
    Import broken = stateOf(view.emulator().cols(), view.emulator().rows(), "x");
    broken.primary.rows[0] = Import::Row({{0, "a", 3, {}, {}}}, false); // width 3 is invalid

    EXPECT_THROW(view.applyImportedStateKeepingSelection(broken), TerminalStateImportError);

    EXPECT_TRUE(view.selection().active());
    EXPECT_EQ(view.selection().end(), (Position{5, 0}));
    // The display was brought up to date before the import, so a pending one here would come from
    // the failed attempt.
    EXPECT_FALSE(view.pendingDisplay());
}

} // namespace
} // namespace brisel::testing
