// Every sidebar action from the keyboard and the pointer, and rows kept in place when the root
// view hands a new snapshot.
#include <QApplication>
#include <QToolTip>

#include <ui/shared/nerim_bar_button.h>

#include "sidebar_fixture.h"

namespace nerim {
namespace {

using test::MenuLine;
using test::menuLines;
using test::profile;

// Both hosts stay unselected, and only beta carries a live connection. The menu test depends on
// that, because beta's connected state is what enables its disconnect entry.
class SidebarKeyboardTest : public test::SidebarFixture {
protected:
    // The base SetUp runs first, and the profiles exist before the content because the tests look
    // rows up by profile id. A failed ASSERT here makes GoogleTest skip the test body.
    void SetUp() override {
        SidebarFixture::SetUp();
        alpha_ = profile("alpha");
        beta_ = profile("beta");
        makeSidebar();
        sidebar_->setContent(content(
            {row(alpha_), row(beta_, NerimWorkspaceConnected{}, false, {.isConnected = true})}));
        // QApplication::focusWidget() returns null while no window of the application is active,
        // so the focus checks below mean nothing until activation has arrived.
        window_->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get(), 10000));
    }

    NerimHostProfile alpha_;
    NerimHostProfile beta_;
};

TEST_F(SidebarKeyboardTest, ArrowsWalkTheRowsAndEnterOrSpaceChooses) {
    auto& sidebar = *sidebar_;
    focusAndWait(sidebar.localShellRow());
    // The walk starts on the local shell row, so the list begins with the row after it. The last
    // button appears twice: the fifth Down must leave focus where the fourth put it.
    QWidget* expected[] = {&sidebar.serialRow(), sidebar.hostRow(alpha_.id),
                           sidebar.hostRow(beta_.id), &sidebar.addHostButton(),
                           // The walk stops at the end of the list.
                           &sidebar.addHostButton()};
    for (auto* next : expected) {
        // The key goes to whatever holds focus now, not to a named row, so each step builds on the
        // one before and a single wrong move fails the rest.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
        EXPECT_EQ(QApplication::focusWidget(), next);
    }
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);
    EXPECT_EQ(QApplication::focusWidget(), sidebar.hostRow(beta_.id));

    // These keys are sent straight to each widget, so the order is free. It runs bottom to top to
    // show that each row reports its own selection, and it covers Return, keypad Enter and Space.
    QTest::keyClick(sidebar.hostRow(beta_.id), Qt::Key_Return);
    QTest::keyClick(sidebar.hostRow(alpha_.id), Qt::Key_Space);
    QTest::keyClick(&sidebar.serialRow(), Qt::Key_Enter);
    QTest::keyClick(&sidebar.localShellRow(), Qt::Key_Space);
    QTest::keyClick(&sidebar.addHostButton(), Qt::Key_Return);
    // The whole vector is compared, so a selection reported by the add button would fail here as a
    // fifth entry. That button is counted in adds_ instead.
    EXPECT_EQ(selections_,
              (std::vector<NerimSidebarSelection>{
                  NerimSidebarSelection::host(beta_.id), NerimSidebarSelection::host(alpha_.id),
                  NerimSidebarSelection::serial(), NerimSidebarSelection::localShell()}));
    EXPECT_EQ(adds_, 1);
}

TEST_F(SidebarKeyboardTest, TabReachesTheHeaderButtonsAndTheRows) {
    auto& sidebar = *sidebar_;
    focusAndWait(sidebar.keyButton());
    // Tab has to follow the visual order: across the header, then down the list without a break.
    QWidget* expected[] = {&sidebar.settingsButton(), &sidebar.localShellRow(),
                           &sidebar.serialRow(),      sidebar.hostRow(alpha_.id),
                           sidebar.hostRow(beta_.id), &sidebar.addHostButton()};
    for (auto* next : expected) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), next);
    }
    QTest::keyClick(&sidebar.keyButton(), Qt::Key_Space);
    QTest::keyClick(&sidebar.settingsButton(), Qt::Key_Space);
    EXPECT_EQ(keyManagers_, 1);
    EXPECT_EQ(settings_, 1);
}

TEST_F(SidebarKeyboardTest, MenuKeyAndShiftF10OpenTheFocusedRowsMenu) {
    auto& sidebar = *sidebar_;
    struct Case {
        const char* name;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
    };
    for (const auto& c : {Case{"menu key", Qt::Key_Menu, Qt::NoModifier},
                          Case{"shift F10", Qt::Key_F10, Qt::ShiftModifier}}) {
        SCOPED_TRACE(c.name);
        // Focus is set again in each round, since the menu opened in the previous round may have
        // taken it.
        auto* betaRow = sidebar.hostRow(beta_.id);
        focusAndWait(*betaRow);
        QTest::keyClick(betaRow, c.key, c.modifiers);
        auto* menu = waitForMenu();
        ASSERT_NE(menu, nullptr);
        // Each MenuLine pairs an entry's text with whether it is enabled. For a connected host,
        // reconnecting is disabled and disconnecting enabled, which is why a single Down followed
        // by Return picks the second entry.
        EXPECT_EQ(menuLines(*menu).front(), (MenuLine{"重新连接", false}));
        EXPECT_EQ(menuLines(*menu)[1], (MenuLine{"断开连接", true}));
        // Choose "断开连接" from the keyboard: the first enabled item is skipped over.
        QTest::keyClick(menu, Qt::Key_Down);
        QTest::keyClick(menu, Qt::Key_Return);
        // The command may arrive only after the menu has handled the key, so it is polled for
        // rather than read at once.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !commands_.empty(); }, 10000));
        EXPECT_EQ(commands_.back(), std::pair(beta_.id, NerimHostConnectionCommand::disconnect));
        // Without this, the second round's wait would be met at once by the first round's command.
        commands_.clear();
        // The old menu has to be gone before the next round, or waitForMenu() could pick it up
        // instead of a new one.
        ASSERT_TRUE(QTest::qWaitFor([&] { return sidebar.openMenu() == nullptr; }, 10000));
    }
}

TEST_F(SidebarKeyboardTest, DeleteKeyOnlyAsksForTheFocusedHost) {
    auto& sidebar = *sidebar_;
    auto* alphaRow = sidebar.hostRow(alpha_.id);
    focusAndWait(*alphaRow);
    QTest::keyClick(alphaRow, Qt::Key_Delete);
    // The sidebar only reports the request with the host's id. The row stays until a later
    // snapshot leaves that host out.
    EXPECT_EQ(deletions_, std::vector<UUID>{alpha_.id});
    // Nothing else happened: no selection, no row gone.
    EXPECT_TRUE(selections_.empty());
    EXPECT_EQ(sidebar.hostRows().size(), 2U);
    // Delete on a utility row, or with a modifier, asks for nothing.
    QTest::keyClick(alphaRow, Qt::Key_Delete, Qt::ShiftModifier);
    focusAndWait(sidebar.localShellRow());
    QTest::keyClick(&sidebar.localShellRow(), Qt::Key_Delete);
    // The count is still 1 after two more presses, so neither Shift+Delete on a host nor plain
    // Delete on the local shell row added a request.
    EXPECT_EQ(deletions_.size(), 1U);
}

TEST_F(SidebarKeyboardTest, ClicksChooseRowsAndButtons) {
    auto& sidebar = *sidebar_;
    QTest::mouseClick(sidebar.hostRow(beta_.id), Qt::LeftButton);
    QTest::mouseClick(&sidebar.serialRow(), Qt::LeftButton);
    QTest::mouseClick(&sidebar.addHostButton(), Qt::LeftButton);
    QTest::mouseClick(&sidebar.keyButton(), Qt::LeftButton);
    QTest::mouseClick(&sidebar.settingsButton(), Qt::LeftButton);
    EXPECT_EQ(selections_,
              (std::vector<NerimSidebarSelection>{NerimSidebarSelection::host(beta_.id),
                                                  NerimSidebarSelection::serial()}));
    EXPECT_EQ(adds_, 1);
    EXPECT_EQ(keyManagers_, 1);
    EXPECT_EQ(settings_, 1);
    EXPECT_EQ(sidebar.keyButton().toolTip(), QStringLiteral("密钥管理"));
    EXPECT_EQ(sidebar.settingsButton().toolTip(), QStringLiteral("设置"));
}

TEST_F(SidebarKeyboardTest, FocusOutlineShowsOnlyForKeyboardFocus) {
    auto& sidebar = *sidebar_;
    auto* betaRow = sidebar.hostRow(beta_.id);
    // The middle of the top edge is clear of the tile and the text, so only an outline can change
    // the colour there.
    QPoint topEdge(betaRow->width() / 2, 0);
    auto surface = NerimPalette::sidebarBackground();
    QTest::mouseClick(betaRow, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return betaRow->hasFocus(); }, 10000));
    EXPECT_TRUE(near(pixelOf(*betaRow, topEdge), surface));
    // Clicking alpha first takes focus away from beta, so the Down key brings it back with a
    // keyboard reason and the outline should appear.
    QTest::mouseClick(sidebar.hostRow(alpha_.id), Qt::LeftButton);
    QTest::keyClick(sidebar.hostRow(alpha_.id), Qt::Key_Down);
    ASSERT_TRUE(betaRow->hasFocus());
    EXPECT_FALSE(near(pixelOf(*betaRow, topEdge), surface, 12));
}

TEST_F(SidebarKeyboardTest, NewSnapshotsKeepRowsAndFocusInPlace) {
    auto& sidebar = *sidebar_;
    auto* alphaRow = sidebar.hostRow(alpha_.id);
    auto* betaRow = sidebar.hostRow(beta_.id);
    focusAndWait(*betaRow);

    // Renamed so that it sorts first, a new host added, a status change.
    auto renamed = beta_;
    // The copy keeps beta's id, and the id is what ties a snapshot entry to its existing row. A
    // new name alone must not produce a new widget.
    renamed.name = "aardvark";
    auto gamma = profile("gamma");
    sidebar.setContent(
        content({row(renamed, NerimWorkspaceReconnecting{1}, true), row(alpha_), row(gamma)}));
    ASSERT_EQ(sidebar.hostRows().size(), 3U);
    // Comparing pointers shows that the same widgets were reused and reordered. Equal contents
    // would not prove it, and rebuilt rows would lose focus.
    EXPECT_EQ(sidebar.hostRows()[0], betaRow);
    EXPECT_EQ(sidebar.hostRows()[1], alphaRow);
    EXPECT_EQ(betaRow->value().host.name, "aardvark");
    EXPECT_TRUE(betaRow->showsProgress());
    EXPECT_TRUE(betaRow->hasFocus());
    EXPECT_LT(betaRow->y(), alphaRow->y());
    // Tab order follows the new order.
    QTest::keyClick(betaRow, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), alphaRow);

    // The focused row's host leaves the list from its own Delete key: focus moves on.
    focusAndWait(*alphaRow);
    deletions_.clear();
    QTest::keyClick(alphaRow, Qt::Key_Delete);
    ASSERT_EQ(deletions_.size(), 1U);
    // Alpha, which holds focus, is left out here, so focus must land on the first remaining host
    // row. With no hosts left, further down, it falls to the add button.
    sidebar.setContent(content({row(renamed), row(gamma)}));
    EXPECT_EQ(sidebar.hostRow(alpha_.id), nullptr);
    EXPECT_EQ(QApplication::focusWidget(), sidebar.hostRows().front());
    // Lets pending events run before the next snapshot arrives.
    QTest::qWait(0);
    sidebar.setContent(content({}));
    EXPECT_TRUE(sidebar.hostRows().empty());
    EXPECT_EQ(QApplication::focusWidget(), &sidebar.addHostButton());
}

} // namespace
} // namespace nerim
