// The workspace's list and selection, and the screen over it.
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyle>

#include "local_shell_fixture.h"

namespace nerim::test {
namespace {

class LocalShellWorkspaceTest : public LocalShellFixture {};

TEST_F(LocalShellWorkspaceTest, ClosingMovesTheSelectionAsTabsDo) {
    struct Case {
        const char* name;
        int count;
        int selected;                // index selected before
        int closed;                  // index closed
        std::optional<int> expected; // index (among those left) selected after
    };
    // Closing index 1 of a, b, c leaves a, c, and index 1 now names c, the one that followed.
    // Closing index 2 leaves a, b, so the selection falls back to index 1, which is b.
    const std::vector<Case> cases = {
        {"selected first of three: the new first", 3, 0, 0, 0},
        {"selected middle of three: the one that followed", 3, 1, 1, 1},
        {"selected last of three: the new last", 3, 2, 2, 1},
        {"an unselected tab: the selection stays", 3, 0, 1, 0},
        {"the only tab: no selection", 1, 0, 0, std::nullopt},
    };
    for (const Case& c : cases) {
        // Each row gets a workspace of its own, so sessions and selection do not carry over from
        // the row before.
        NerimLocalShellWorkspace& workspace = makeWorkspace();
        for (int i = 0; i < c.count; ++i) {
            workspace.newSession();
        }
        std::vector<QUuid> ids;
        for (const auto& session : workspace.sessions()) {
            ids.push_back(session->id());
        }
        // Needed because newSession selects what it creates, which would otherwise leave the last
        // one selected.
        workspace.setSelectedSessionID(ids[static_cast<std::size_t>(c.selected)]);
        workspace.close(ids[static_cast<std::size_t>(c.closed)]);
        // The local list loses the same entry, so the expected index counts among the sessions
        // that are left.
        ids.erase(ids.begin() + c.closed);
        ASSERT_EQ(workspace.sessions().size(), ids.size()) << c.name;
        // Tests whether a value is present, not whether it is nonzero, so an expected index of 0
        // takes this branch too.
        if (c.expected) {
            EXPECT_EQ(workspace.selectedSessionID(), ids[static_cast<std::size_t>(*c.expected)])
                << c.name;
            EXPECT_EQ(workspace.selectedSession()->id(), workspace.selectedSessionID()) << c.name;
        } else {
            EXPECT_EQ(workspace.selectedSessionID(), std::nullopt) << c.name;
            EXPECT_EQ(workspace.selectedSession(), nullptr) << c.name;
        }
    }
}

// A new number is the list's length plus one. Three sessions less one leave two, so the next is
// again "Local 3". Titles can therefore repeat, and only the id tells two sessions apart.
TEST_F(LocalShellWorkspaceTest, NumbersComeFromTheListsLength) {
    NerimLocalShellWorkspace& workspace = makeWorkspace();
    workspace.newSession();
    // Copies the id, which stays usable after the session is closed.
    const QUuid second = workspace.newSession().id();
    workspace.newSession();
    workspace.close(second);
    workspace.close(QUuid::createUuid()); // not listed: nothing
    NerimLocalShellSession& made = workspace.newSession();
    std::vector<std::string> titles;
    for (const auto& session : workspace.sessions()) {
        titles.push_back(session->title().toStdString());
    }
    EXPECT_EQ(titles, (std::vector<std::string>{"Local 1", "Local 3", "Local 3"}));
    EXPECT_EQ(workspace.selectedSessionID(), made.id());
}

TEST_F(LocalShellWorkspaceTest, TheScreenOpensALoginShellAndTabsCreateSelectAndClose) {
    NerimLocalShellWorkspace& workspace = makeWorkspace();
    // The workspace is still empty here, so the session found below was created by showing the
    // screen.
    NerimLocalShellWorkspaceView& screen = showScreen();
    ASSERT_EQ(workspace.sessions().size(), 1U) << "the screen never opens empty";
    NerimLocalShellSession& first = *workspace.sessions().front();
    EXPECT_EQ(first.title(), QStringLiteral("Local 1"));
    EXPECT_EQ(workspace.selectedSessionID(), first.id());
    ASSERT_TRUE(waitFor([&] { return first.started(); })) << "started once shown";
    EXPECT_EQ(first.status(), QStringLiteral("running"));
    // Each shown session has a host widget that serves as its page in the stack.
    EXPECT_EQ(screen.stack().currentWidget(), first.storedPresentationHost());
    EXPECT_EQ(screen.frame().leadingInset(), 0);
    ASSERT_TRUE(waitFor([&] { return first.terminalView().emulator().bracketedPasteMode(); }))
        << "the shell's line editor is ready";
    // Waits until received output has been displayed, so the saved picture is complete.
    ASSERT_TRUE(waitFor([&] { return !first.terminalView().pendingDisplay(); }));
    saveShots("local-shell-running");

    // A second one from the create control; the first keeps running behind it.
    auto* create = qobject_cast<QAbstractButton*>(screen.frame().createControl());
    ASSERT_NE(create, nullptr);
    create->click();
    ASSERT_EQ(workspace.sessions().size(), 2U);
    NerimLocalShellSession& second = *workspace.sessions().back();
    EXPECT_EQ(second.title(), QStringLiteral("Local 2"));
    EXPECT_EQ(workspace.selectedSessionID(), second.id());
    ASSERT_TRUE(waitFor([&] { return second.started(); }));

    // Closing the selected last tab selects the first again; closing that leaves the
    // placeholder, and nothing new is made until the screen is shown again.
    auto key = screen.tabKey(second.id());
    // The key is optional, so it is checked before it is used to find the tab's close button.
    ASSERT_TRUE(key.has_value());
    auto* close = qobject_cast<QAbstractButton*>(screen.frame().closeButton(*key));
    ASSERT_NE(close, nullptr);
    // Nothing in the test keeps the closed session alive, so `second` is not used after this
    // click.
    close->click();
    ASSERT_EQ(workspace.sessions().size(), 1U);
    EXPECT_EQ(workspace.selectedSessionID(), first.id());
    EXPECT_EQ(screen.stack().currentWidget(), first.storedPresentationHost());
    // Closes through the workspace this time, not through a button, and the screen has to follow
    // by itself.
    workspace.close(first.id());
    EXPECT_TRUE(workspace.sessions().empty());
    EXPECT_EQ(screen.stack().currentWidget(), &screen.placeholder());
    // Runs queued events, so that a session created with a delay would show up in the next check.
    QCoreApplication::processEvents();
    EXPECT_TRUE(workspace.sessions().empty());
    auto labels = screen.placeholder().findChildren<QLabel*>();
    const bool titled = std::any_of(labels.begin(), labels.end(), [](QLabel* label) {
        return label->text() == QStringLiteral("没有本地 Shell");
    });
    EXPECT_TRUE(titled);
    EXPECT_EQ(screen.newShellButton().text(), QStringLiteral("新建 Shell"));
    saveShots("local-shell-placeholder-zh");
    // The application's palette is swapped for the style's standard one and not put back, so the
    // English picture below uses it too.
    QApplication::setPalette(QApplication::style()->standardPalette());
    screen.retranslate();
    saveShots("local-shell-placeholder-light-desktop");

    // Changing the stored language is followed by retranslate(), which brings the new texts to
    // widgets that already exist.
    defaults_->setValue("nerim.app-language.v1", "en");
    screen.retranslate();
    EXPECT_EQ(screen.newShellButton().text(), QStringLiteral("New Shell"));
    // Searched again and not reused, in case retranslate() put new labels in place of the old
    // ones.
    labels = screen.placeholder().findChildren<QLabel*>();
    EXPECT_TRUE(std::any_of(labels.begin(), labels.end(), [](QLabel* label) {
        return label->text() == QStringLiteral("No Local Shell");
    }));
    saveShots("local-shell-placeholder-en");

    // The keyboard path to a new shell.
    screen.newShellButton().setFocus();
    // Space presses a focused button, so no mouse is involved.
    QTest::keyClick(&screen.newShellButton(), Qt::Key_Space);
    ASSERT_EQ(workspace.sessions().size(), 1U);
    // The list was empty, so numbering starts at 1 again.
    EXPECT_EQ(workspace.sessions().front()->title(), QStringLiteral("Local 1"));
    EXPECT_EQ(screen.stack().currentWidget(),
              workspace.sessions().front()->storedPresentationHost());
}

TEST_F(LocalShellWorkspaceTest, OnlyShownSessionsStartAndSwitchingNeverMovesAView) {
    NerimLocalShellWorkspace& workspace = makeWorkspace();
    NerimLocalShellSession& first = workspace.newSession();
    NerimLocalShellSession& second = workspace.newSession();
    // The second session was selected when it was made. Going back to the first before the screen
    // exists means the second has never been shown.
    workspace.setSelectedSessionID(first.id());
    NerimLocalShellWorkspaceView& screen = showScreen();
    ASSERT_TRUE(waitFor([&] { return first.started(); }));
    EXPECT_FALSE(second.started()) << "a session never selected does not start";
    EXPECT_EQ(second.storedPresentationHost(), nullptr);

    // The address and the parent are kept to show later that the same widget is still in the same
    // place.
    brisel::TerminalView* view = &first.terminalView();
    QWidget* parent = view->parentWidget();
    type(first.terminalView(), "echo mark-$((6*7))\r");
    // The echoed command holds $((6*7)), so mark-42 can only be the shell's output.
    ASSERT_TRUE(waitFor([&] { return shows(first.terminalView(), "mark-42"); }));
    const std::string before = screenText(first.terminalView());
    // Re-parenting shows up as a parent change on the view.
    int parentChanges = 0;
    // Counts parent changes as they happen. Comparing the parent at the end would miss a view that
    // was moved away and back.
    struct Watch : QObject {
        int* count;
        explicit Watch(int* c) : count(c) {}
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::ParentChange) {
                ++*count;
            }
            return false;
        }
    } watch(&parentChanges);
    view->installEventFilter(&watch);

    // Selecting the session is all it takes: the screen shows it, and being shown starts its
    // shell.
    workspace.setSelectedSessionID(second.id());
    ASSERT_TRUE(waitFor([&] { return second.started(); }));
    EXPECT_FALSE(first.terminalView().isVisible());
    workspace.setSelectedSessionID(first.id());
    EXPECT_TRUE(waitFor([&] { return first.terminalView().isVisible(); }));
    EXPECT_EQ(&first.terminalView(), view);
    EXPECT_EQ(view->parentWidget(), parent);
    EXPECT_EQ(parentChanges, 0);
    EXPECT_EQ(screenText(first.terminalView()), before);
    // One placeholder and two hosts make three pages, so returning to the first session added no
    // second host for it.
    EXPECT_EQ(screen.stack().count(), 3) << "the placeholder and one host per shown session";
    view->removeEventFilter(&watch);
}

} // namespace
} // namespace nerim::test
