// The view's find commands in a real window: what a match selects, where the view scrolls, the
// match's place among all, and the find bar's controls and keys as a user works them.
#include <QCheckBox>
#include <QLineEdit>
#include <QScrollBar>
#include <QToolButton>

#include <terminal/view/find_bar_view.h>
#include <terminal/view/terminal_edit_actions.h>

#include "pointer_fixture.h"

namespace brisel::testing {
namespace {

// Drives a terminal view's find functions inside an active window, partly by direct calls on the
// view and partly by key presses and button clicks. Tests feed text, run a search, and read the
// outcome from the view's selection, its top row and its search state. The selection is shared
// ground: a match becomes the selection, and the next search takes its starting point from it, so
// the order of searches within a test matters. Positions are column first, then row, with an end
// column one past the last selected cell. The bar tests add the find string, which outlives both
// the bar and an emptied search field.
class FindFixture : public PointerFixture {
protected:
    // Makes the window active before giving the view focus, because synthetic key presses sent to
    // the window reach whichever widget has focus. The wait uses EXPECT rather than ASSERT since a
    // function that returns a value cannot use the fatal form, so a window that never activates is
    // recorded as a failure and the test still runs on.
    TerminalView& open() {
        TerminalView& view = openView();
        window_->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(window_.get(), 10'000));
        view.setFocus();
        return view;
    }
    std::pair<Position, Position> selected() const {
        return {view_->selection().start(), view_->selection().end()};
    }
    std::string selectedText() const { return view_->selection().selectedText(); }
    /// A key through the window, as the keyboard delivers it: shortcuts first, then the focus.
    void chord(Qt::Key key, Qt::KeyboardModifiers modifiers = {}) {
        QTest::keyClick(window_->windowHandle(), key, modifiers);
    }
    // Sends one key click per character, so a search field that reacts to edits sees each prefix
    // of the text in turn. toLatin1 yields 0 for a character outside Latin-1, which limits the
    // text to that range.
    void type(const QString& text) {
        for (const QChar c : text) {
            QTest::keyClick(window_->windowHandle(), static_cast<char>(c.toLatin1()));
        }
    }
    static constexpr auto ctrlShift = Qt::ControlModifier | Qt::ShiftModifier;
};

TEST_F(FindFixture, AMatchIsSelectedAndScrolledToTheMiddle) {
    TerminalView& view = open();
    feedHistory(200); // "line 0" ... "line 199", the last rows shown
    const std::int64_t rows = view.emulator().rows();
    // Being far down the history first makes the later move to row 0 a real scroll rather than a
    // view that was there from the start.
    ASSERT_GT(top(), 150);

    // The match is on row 3. Centring it would need a top of 3 - rows / 2, which is negative on a
    // screen of eight or more rows, so the top stops at 0.
    EXPECT_TRUE(view.findNext("line 3", {}, true));
    EXPECT_EQ(selected(), (std::pair<Position, Position>{{0, 3}, {6, 3}}));
    EXPECT_TRUE(view.selection().active());
    EXPECT_EQ(top(), 0) << "history's top is nearer than half a screen";

    EXPECT_TRUE(view.findNext("line 3", {}, true));
    EXPECT_EQ(view.selection().start(), (Position{0, 30}));
    EXPECT_EQ(top(), 30 - rows / 2);
    // A match already shown does not scroll.
    EXPECT_TRUE(view.findNext("line 3", {}, true));
    EXPECT_EQ(view.selection().start(), (Position{0, 31}));
    EXPECT_EQ(top(), 30 - rows / 2);
    // Without scrolling asked for, the view stays.
    EXPECT_TRUE(view.findPrevious("line 19", {}, false));
    EXPECT_EQ(view.selection().start(), (Position{0, 19}));
    EXPECT_EQ(top(), 30 - rows / 2);
}

TEST_F(FindFixture, TheSearchContinuesFromTheSelectionsEarlierEnd) {
    TerminalView& view = open();
    feed("abcabcabcabc");
    // Selected from column 10 back to column 2: a new term starts at column 2.
    view.selection().startAt(10, 0);
    // An end that lies before the start makes this a backward selection, so its anchor and its
    // earlier end are different places.
    view.selection().setEnd({2, 0});
    // Matches begin at columns 0, 3, 6 and 9. From column 2 the next one is at 3, whereas from
    // column 10 none would be left on the line, so the result tells which end was used.
    EXPECT_TRUE(view.findNext("abc", {}, true));
    EXPECT_EQ(selected(), (std::pair<Position, Position>{{3, 0}, {6, 0}}));
    EXPECT_EQ(view.search().lastResult(), (SearchResult{"abc", 3, 0, 3}));
}

TEST_F(FindFixture, NothingFoundClearsAnActiveSelectionOnly) {
    TerminalView& view = open();
    feed("hello");
    EXPECT_FALSE(view.findNext("absent", {}, true));
    EXPECT_FALSE(view.selection().active());

    // Selecting a word sets a selection mode and an anchor besides the range. The checks after the
    // failed search require the mode to return to character and the anchor to go, not just the
    // highlighted range.
    view.selection().selectWord(1, 0, view.emulator().buffer());
    ASSERT_TRUE(view.selection().active());
    EXPECT_FALSE(view.findNext("absent", {}, true));
    EXPECT_FALSE(view.selection().active());
    EXPECT_EQ(view.selection().selectionMode(), SelectionService::SelectionMode::character);
    EXPECT_FALSE(view.selection().wordSelectionAnchor().has_value());
}

TEST_F(FindFixture, TheCurrentMatchsPlaceAmongAll) {
    TerminalView& view = open();
    feed("x1 x2\r\nx3");
    // The pair is the current match's place, counted from 1, and the number of matches found. Here
    // 0 means that no match is current yet, although three exist.
    EXPECT_EQ(view.searchMatchPosition("x", {}, 100), (std::pair<int, int>{0, 3}));
    view.findNext("x", {}, true);
    view.findNext("x", {}, true);
    EXPECT_EQ(view.searchMatchPosition("x", {}, 100), (std::pair<int, int>{2, 3}));
    // The last argument caps the count. With a cap of 1 only the first match is counted, and as
    // the current one is the second, its place falls back to 0.
    EXPECT_EQ(view.searchMatchPosition("x", {}, 1), (std::pair<int, int>{0, 1}));
    // Clearing forgets which match was current but leaves the text alone, so the place returns to
    // 0 while the total is still 3.
    view.clearSearchAndSelection();
    EXPECT_EQ(view.searchMatchPosition("x", {}, 100), (std::pair<int, int>{0, 3}));
    EXPECT_FALSE(view.selection().active());
}

TEST_F(FindFixture, OnTheAlternateScreenAMatchIsSelectedWithoutScrolling) {
    TerminalView& view = open();
    feedHistory(100);
    // The first sequence switches to the alternate screen and the second moves the cursor home, so
    // the text starts in the top left cell.
    feed("\x1b[?1049h\x1b[Hon the alternate screen");
    // Read after the switch, because the alternate screen has its own buffer and the top row from
    // before it would not be comparable.
    const std::int64_t before = top();
    EXPECT_TRUE(view.findNext("alternate", {}, true));
    EXPECT_EQ(selectedText(), "alternate");
    EXPECT_EQ(top(), before);
}

TEST_F(FindFixture, AMatchEndingInTheLastCellOfTheLastLineIsSelectedWhole) {
    TerminalView& view = open();
    // Cursor positions in the escape sequence count from 1. With 80 columns the text starts at 77
    // and its four letters fill 77 to 80, ending exactly in the last cell.
    const auto cols = static_cast<int>(view.emulator().cols());
    const auto rows = static_cast<int>(view.emulator().rows());
    // The term fills the end of the bottom row, the last line of the buffer.
    feed("\x1b[" + std::to_string(rows) + ";" + std::to_string(cols - 3) + "Htail");
    // Confirms that no line follows the bottom row. The match's end, one past the last cell, then
    // has no next row to move to.
    ASSERT_EQ(view.emulator().buffer().lines().count() - 1,
              view.emulator().buffer().yBase() + rows - 1);
    EXPECT_TRUE(view.findNext("tail", {}, true));
    EXPECT_EQ(selectedText(), "tail");
    // Guards the order of the two ends: an end wrapped back to the start of a row would no longer
    // come after the start.
    EXPECT_TRUE(Position::compare(view.selection().start(), view.selection().end()) ==
                Position::compareResult::before);
}

// --- The find bar ---

TEST_F(FindFixture, TypingInTheBarSearchesAndSharesTheTerm) {
    TerminalView& view = open();
    feed("alpha beta\r\ngamma beta");
    chord(Qt::Key_F, ctrlShift);
    ASSERT_TRUE(view.findBarShown());
    TerminalFindBarView& bar = view.findBarView();
    ASSERT_TRUE(bar.searchField().hasFocus());
    // The matches for "b", "be" and "bet" all begin at column 6 of the first row, so the search
    // must stay on that word while the term grows. Moving on with each letter would land on the
    // second row instead.
    type("bet");
    EXPECT_EQ(bar.searchField().text(), "bet");
    EXPECT_EQ(view.findBarTerm(), "bet");
    EXPECT_EQ(view.findPasteboard().string(), "bet");
    EXPECT_EQ(selected(), (std::pair<Position, Position>{{6, 0}, {9, 0}}));
    // One more letter extends the match in place.
    type("a");
    EXPECT_EQ(selected(), (std::pair<Position, Position>{{6, 0}, {10, 0}}));
    // Return steps on, Shift+Return back.
    chord(Qt::Key_Return);
    EXPECT_EQ(view.selection().start(), (Position{6, 1}));
    chord(Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_EQ(view.selection().start(), (Position{6, 0}));
    // Clearing the field clears the search and the selection.
    bar.searchField().selectAll();
    chord(Qt::Key_Backspace);
    EXPECT_EQ(view.findBarTerm(), "");
    EXPECT_FALSE(view.selection().active());
    EXPECT_FALSE(view.search().state().cachedSearchTerm.has_value());
    EXPECT_EQ(view.findPasteboard().string(), "beta") << "an empty term is not shared";
    // Escape closes the bar and gives the keys back to the terminal.
    chord(Qt::Key_Escape);
    EXPECT_FALSE(view.findBarShown());
    // The qualified call asks QWidget's own focus test, whatever the view declares under the same
    // name.
    EXPECT_TRUE(view.QWidget::hasFocus());
}

TEST_F(FindFixture, TheBarsButtonsReportThroughItsCallbacks) {
    TerminalView& view = open();
    TerminalFindBarView& bar = view.findBarView();
    // Without callbacks, every control does nothing.
    TerminalFindBarView bare;
    bare.nextButton().click();
    bare.caseSensitiveButton().click();
    bare.closeButton().click();

    std::vector<std::string> calls;
    std::vector<SearchOptions> options;
    bar.onFindNext = [&] { calls.emplace_back("next"); };
    bar.onFindPrevious = [&] { calls.emplace_back("previous"); };
    bar.onClose = [&] { calls.emplace_back("close"); };
    bar.onOptionsChanged = [&](const SearchOptions& o) { options.push_back(o); };
    bar.nextButton().click();
    bar.previousButton().click();
    bar.closeButton().click();
    EXPECT_EQ(calls, (std::vector<std::string>{"next", "previous", "close"}));
    bar.caseSensitiveButton().click();
    bar.wholeWordButton().click();
    ASSERT_EQ(options.size(), 2U);
    // The callback receives the full set of options, not just the box that changed: the second
    // report still carries case sensitivity from the first click. The order is case, regex, whole
    // word.
    EXPECT_EQ(options[0], (SearchOptions{true, false, false}));
    EXPECT_EQ(options[1], (SearchOptions{true, false, true}));

    EXPECT_EQ(bar.searchField().placeholderText(), "Find");
    EXPECT_EQ(bar.previousButton().toolTip(), "Previous");
    EXPECT_EQ(bar.nextButton().toolTip(), "Next");
    EXPECT_EQ(bar.closeButton().toolTip(), "Close");
    EXPECT_FALSE(bar.closeButton().icon().isNull());
    const std::vector<std::pair<QCheckBox*, std::pair<QString, QString>>> boxes{
        {&bar.caseSensitiveButton(), {"Aa", "Case Sensitive"}},
        {&bar.regexButton(), {".*", "Regex"}},
        {&bar.wholeWordButton(), {"Word", "Whole Word"}}};
    for (const auto& [box, texts] : boxes) {
        EXPECT_EQ(box->text(), texts.first);
        EXPECT_EQ(box->toolTip(), texts.second);
    }
}

TEST_F(FindFixture, TheBarsOptionsSearchAgainWithTheTerm) {
    TerminalView& view = open();
    // Each option rules out one more candidate. Ignoring case, the match is "Foo" at 0; with case
    // it is the start of "foo_x" at 4; with whole words it is "foo" at 10, because the underscore
    // counts as part of a word.
    feed("Foo foo_x foo.");
    chord(Qt::Key_F, ctrlShift);
    type("foo");
    EXPECT_EQ(view.selection().start(), (Position{0, 0}));
    TerminalFindBarView& bar = view.findBarView();
    bar.caseSensitiveButton().click();
    EXPECT_EQ(view.findBarOptions(), (SearchOptions{true, false, false}));
    EXPECT_EQ(view.selection().start(), (Position{4, 0}));
    bar.wholeWordButton().click();
    EXPECT_EQ(view.findBarOptions(), (SearchOptions{true, false, true}));
    EXPECT_EQ(view.selection().start(), (Position{10, 0}));
    // The regex box reads the term as an expression.
    bar.searchField().setText("f.o\\.");
    bar.wholeWordButton().click();
    // The click before this one turned whole word off again, and case sensitivity is still on. The
    // expression needs a literal dot after three letters, which only the last word has.
    bar.regexButton().click();
    chord(Qt::Key_Return);
    EXPECT_EQ(selectedText(), "foo.");
}

TEST_F(FindFixture, TheBarHugsTheTopRightCornerOfTheText) {
    TerminalView& view = open();
    chord(Qt::Key_F, ctrlShift);
    // QRect::right() is one less than left plus width, but that offset is in both terms and
    // cancels, leaving the true gap.
    const auto gapRight = [&] {
        const QRect frame = view.findBarView().geometry();
        return view.textArea().right() - frame.right();
    };
    ASSERT_EQ(view.textArea().width(), view.width() - view.scroller().width());
    EXPECT_EQ(view.findBarView().geometry().top(), 8);
    EXPECT_EQ(gapRight(), 8);
    // The 16 is a margin of 8 on both sides. A text area 400 wide gives a bar of 384, and from 536
    // upwards the bar stays at 520.
    EXPECT_EQ(view.findBarView().width(), std::min(520, view.textArea().width() - 16));
    window_->resize(1200, 320);
    // The window system may apply a resize later, so the geometry is read only once the view has
    // taken the new width.
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.width() > 1000; }, 10'000));
    EXPECT_EQ(view.findBarView().width(), 520);
    EXPECT_EQ(gapRight(), 8);
    // Narrower than the bar's least width, it still keeps its right edge.
    window_->resize(300, 320);
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.width() < 400; }, 10'000));
    EXPECT_EQ(gapRight(), 8);
}

TEST_F(FindFixture, TheBarInLightAndDarkDesktops) {
    TerminalView& view = open();
    feed("some output with a term in it\r\nand the term again");
    chord(Qt::Key_F, ctrlShift);
    type("term");
    view.findBarView().wholeWordButton().click();
    saveShots("find-bar", false);
    QPalette dark;
    for (const auto& [role, color] : std::initializer_list<std::pair<QPalette::ColorRole, QColor>>{
             {QPalette::Window, QColor(0x2d, 0x2d, 0x2d)},
             {QPalette::WindowText, QColor(0xee, 0xee, 0xee)},
             {QPalette::Base, QColor(0x1e, 0x1e, 0x1e)},
             {QPalette::Text, QColor(0xee, 0xee, 0xee)},
             {QPalette::Button, QColor(0x3a, 0x3a, 0x3a)},
             {QPalette::ButtonText, QColor(0xee, 0xee, 0xee)},
             {QPalette::Mid, QColor(0x55, 0x55, 0x55)},
             {QPalette::Highlight, QColor(0x35, 0x84, 0xe4)}}) {
        dark.setColor(role, color);
    }
    QApplication::setPalette(dark);
    // The search field is a child of the bar, so its base colour changing shows that the new
    // application palette has reached the bar's contents.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return view.findBarView().searchField().palette().color(QPalette::Base) ==
                   dark.base().color();
        },
        10'000));
    // The bar is drawn in the desktop's colours, whatever the terminal's background.
    const auto barColour = [&] {
        return view.findBarView().grab().toImage().pixelColor(3, view.findBarView().height() / 2);
    };
    EXPECT_EQ(barColour(), dark.window().color());
    saveShots("find-bar", true);
    // White is far from the dark window colour, so a bar that took its colour from the terminal
    // would fail the next check.
    view.setNativeBackgroundColor(Qt::white);
    EXPECT_EQ(barColour(), dark.window().color());
}

TEST_F(FindFixture, FindCommandsWithTheBarHiddenUseTheSharedFindString) {
    TerminalView& view = open();
    feed("one Two two");
    // Set in another view (or by use-selection): no case, regex or word options.
    view.findPasteboard().setString("two");
    chord(Qt::Key_G, ctrlShift);
    EXPECT_FALSE(view.findBarShown());
    // Landing on "Two" at column 4 rather than "two" at 8 shows that the search ignores case.
    EXPECT_EQ(view.selection().start(), (Position{4, 0}));
    chord(Qt::Key_G, ctrlShift);
    EXPECT_EQ(view.selection().start(), (Position{8, 0}));
    chord(Qt::Key_H, ctrlShift);
    EXPECT_EQ(view.selection().start(), (Position{4, 0}));

    // Use Selection for Find with a selection: it becomes the find string and fills the bar.
    view.selection().selectWord(1, 0, view.emulator().buffer());
    chord(Qt::Key_E, ctrlShift);
    EXPECT_EQ(view.findPasteboard().string(), "one");
    ASSERT_TRUE(view.findBarShown());
    EXPECT_EQ(view.findBarView().searchField().text(), "one");
    EXPECT_EQ(selectedText(), "one");
}

TEST_F(FindFixture, UseSelectionWithNothingSelectedKeepsTheFindString) {
    TerminalView& view = open();
    feed("keep me");
    view.findPasteboard().setString("me");
    // With nothing selected this must leave the find string as it is; otherwise the bar opened
    // next would not be filled with "me" and select it.
    view.useSelectionForFind();
    view.showFindBar(true);
    EXPECT_EQ(view.findPasteboard().string(), "me");
    EXPECT_EQ(view.findBarView().searchField().text(), "me");
    EXPECT_EQ(selectedText(), "me");
}

TEST_F(FindFixture, TheEditActionsFollowTheSelection) {
    TerminalView& view = open();
    feed("some text");
    TerminalEditActions& actions = view.editActions();
    using Command = TerminalEditActions::Command;
    // Collects the states in the order of the enum values, which must run from 0 without gaps for
    // the cast to be valid and for the positions to match the expected lists.
    const auto enabledNow = [&] {
        std::vector<bool> states;
        states.reserve(TerminalEditActions::commandCount);
        for (std::size_t i = 0; i < TerminalEditActions::commandCount; ++i) {
            states.push_back(actions.action(static_cast<Command>(i)).isEnabled());
        }
        return states;
    };
    //                         copy   paste selectAll find  next  previous useSelection
    const std::vector<bool> without{false, true, true, true, true, true, false};
    // Only copy and use selection differ between the two lists, as these are the commands that
    // need selected text.
    const std::vector<bool> with{true, true, true, true, true, true, true};
    EXPECT_EQ(enabledNow(), without);
    chord(Qt::Key_A, ctrlShift);
    EXPECT_TRUE(view.selection().active());
    EXPECT_EQ(enabledNow(), with);
    view.selection().selectNone();
    EXPECT_EQ(enabledNow(), without);
    // The long interval keeps this click from pairing with earlier input, while the short one
    // before the second click makes the two count as a double click.
    click(cell(0, 0), {}, 5000);
    click(cell(0, 0), {}, 50); // a double click selects a word
    EXPECT_EQ(enabledNow(), with);

    EXPECT_EQ(actions.action(Command::copy).shortcut(), QKeySequence("Ctrl+Shift+C"));
    EXPECT_EQ(actions.action(Command::useSelectionForFind).shortcut(),
              QKeySequence("Ctrl+Shift+E"));
    EXPECT_TRUE(
        actions.action(Command::paste).property(TerminalEditActions::menuProperty).toBool());
}

} // namespace
} // namespace brisel::testing
