// The host workspace view over a real workspace against the Nerim test server: which frame it
// shows, how the remembered tab resolves, what its tab and card actions do at the server, its
// menus and its dialogs.
#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <ostream>

#include <support/gui_shots.h>
#include <support/nerim_test_server_serving.h>
#include <ui/files/views/nerim_remote_directory_picker.h>
#include <ui/files/views/nerim_remote_files_view.h>
#include <ui/shared/elided_label.h>
#include <ui/shared/nerim_overview_card_button.h>
#include <ui/workspace/nerim_host_trust_presenter.h>
#include <ui/workspace/nerim_host_trust_sheet.h>

// The pane's banner type is private to its folder; its tests reach it the same way.
#include "../ui_files_views/files_pane_parts.h"
#include "host_view_fixture.h"

namespace nerim::test {
namespace {

// Drives one host workspace view as a user would, through its buttons, cards, menus and keys, and
// checks the result in three places: the widgets, the workspace's state and the requests the test
// server received. A test normally starts the server, builds the view and connects, in that order;
// changes to the server's handlers come before the action they affect. `stored_` stands for the
// remembered tab and `writes_` records what the view writes to it, so tests can tell a tab that is
// merely shown from one that is saved. Much of the work is asynchronous, hence `waitFor` for
// results and `settle` before looking at the layout. The helpers here find controls and carry out
// the steps that several tests share.
class HostWorkspaceViewTest : public HostViewFixture {
protected:
    // Whether the rounded highlight lies behind a control of the tab bar.
    bool highlighted(QWidget& control) const {
        QWidget* bar = view_->frame().topBar();
        const QImage image = bar->grab().toImage();
        // The sample lies 5 pixels in from the control's left edge at half its height, in the tab
        // bar's coordinates.
        const QPoint inside = control.mapTo(bar, QPoint(5, control.height() / 2));
        // The grabbed image is in device pixels, so the point is scaled: at a ratio of 2, (5, 14)
        // reads pixel (10, 28).
        const QColor seen = image.pixelColor(inside * image.devicePixelRatio());
        const QColor base = NerimPalette::panelBackground();
        // This is white at 11 percent over the panel's background. A channel of 30 becomes 30 ×
        // 0.89 + 28 ≈ 55, well apart from the plain background. Near 255 the two would be almost
        // equal, so the check needs a dark palette.
        const QColor lit =
            QColor::fromRgbF(base.redF() * 0.89f + 0.11f, base.greenF() * 0.89f + 0.11f,
                             base.blueF() * 0.89f + 0.11f);
        // Each channel may be off by 4 for rounding: for an expected 55, values from 51 to 59
        // pass.
        return std::abs(seen.red() - lit.red()) <= 4 && std::abs(seen.green() - lit.green()) <= 4 &&
               std::abs(seen.blue() - lit.blue()) <= 4;
    }
    // Null when the tab bar has no key for the tab, that is, when it isn't listed there.
    QWidget* tabWidget(const TabID& tab) const {
        auto key = view_->tabKey(tab);
        return key ? view_->frame().tabWidget(*key) : nullptr;
    }
    // Covers the listed tabs but not the home button, which tests check separately. Tabs without a
    // widget are skipped.
    bool anyTabHighlighted() const {
        for (const auto& item : view_->tabItems()) {
            if (QWidget* widget = tabWidget(item.id); widget && highlighted(*widget)) {
                return true;
            }
        }
        return false;
    }
    // Matches the whole string against accessible name, text or object name, so one helper serves
    // both translated captions and fixed object names. The first match in child order wins;
    // without a match the result is null.
    static QAbstractButton* findButton(QWidget& root, const QString& name) {
        for (auto* button : root.findChildren<QAbstractButton*>()) {
            if (button->accessibleName() == name || button->text() == name ||
                button->objectName() == name) {
                return button;
            }
        }
        return nullptr;
    }
    // Waits until the workspace lists the terminal and the overview shows its card.
    QWidget* waitForCard(const std::string& terminalID) {
        // GoogleTest's ASSERT macros need a function returning void, so this only records the
        // failure. The null that follows a timeout must be caught by the caller.
        EXPECT_TRUE(waitFor([&] { return view_->terminalCard(terminalID) != nullptr; }));
        return view_->terminalCard(terminalID);
    }
    // "取消连接" on the page ends the connect, and the page offers "连接" again.
    void cancelConnecting() {
        // The same button starts and cancels a connect, so this helper must be called while a
        // connect is running. A fatal failure here leaves only the helper, which is why callers
        // wrap it in `ASSERT_NO_FATAL_FAILURE`.
        view_->connectionButton().click();
        ASSERT_TRUE(waitFor([&] {
            return std::holds_alternative<NerimWorkspaceDisconnected>(workspace_->status());
        }));
        settle();
        EXPECT_EQ(view_->connectionButton().text(), qtext("连接"));
        EXPECT_EQ(view_->connectionTitle().text(), qtext("连接到 %@").replace("%@", "Lab"));
    }
    // Gives up the input right through the tab menu; waits until the tab is read-only.
    void giveUpInput(const std::string& terminalID) {
        QMenu menu;
        view_->tabMenu(TabID::terminal(terminalID), menu);
        QAction* release = menuAction(menu, "放弃输入权");
        ASSERT_NE(release, nullptr);
        release->trigger();
        // The first tab is the one watched, so the terminal given up must be first in the bar.
        ASSERT_TRUE(waitFor([&] { return view_->tabItems().front().readOnly; }));
    }
    // The read-only tab's claim button, once it shows.
    QAbstractButton* visibleClaimButton(const std::string& terminalID) {
        auto key = view_->tabKey(TabID::terminal(terminalID));
        EXPECT_TRUE(key.has_value());
        QAbstractButton* claim = nullptr;
        // The button is looked up anew on each poll, since it may appear or be replaced while the
        // tab changes state. `claim` can be set while the button is still hidden, so the return
        // value depends on `shown` and not on the pointer.
        const bool shown = key && waitFor([&] {
                               claim =
                                   qobject_cast<QAbstractButton*>(view_->frame().claimButton(*key));
                               return claim != nullptr && claim->isVisible();
                           });
        return shown ? claim : nullptr;
    }
    // Goes through the overview's card button, so the overview must be showing. The call returns
    // before the attach is done; callers wait for `stored_` to change.
    void clickCard(const std::string& terminalID) {
        QWidget* card = waitForCard(terminalID);
        ASSERT_NE(card, nullptr);
        auto* button = card->findChild<NerimOverviewCardButton*>();
        ASSERT_NE(button, nullptr);
        QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(40, 20));
    }
};

TEST_F(HostWorkspaceViewTest, ConnectedHostOpensOnTheOverviewWithHomeHighlighted) {
    startServer();
    makeView();
    connect();
    EXPECT_TRUE(view_->showsTabFrame());
    EXPECT_TRUE(view_->frame().isVisible());
    EXPECT_FALSE(view_->connectionPage().isVisible());
    EXPECT_EQ(view_->currentContent(), &view_->overview());
    EXPECT_TRUE(highlighted(*view_->frame().homeButton()));
    EXPECT_FALSE(anyTabHighlighted());
    // Both headings and both add cards, and the ports list of a Nerim host.
    std::vector<QString> headings;
    // Hidden headings are left out, so the comparison covers both what is shown and its order.
    for (auto* label : view_->overview().findChildren<QLabel*>(QStringLiteral("heading"))) {
        if (label->isVisible()) {
            headings.push_back(label->text());
        }
    }
    EXPECT_EQ(headings, (std::vector<QString>{"Shell", "Files"}));
    EXPECT_TRUE(view_->shellAddCard()->isEnabled());
    EXPECT_TRUE(view_->filesAddCard()->isEnabled());
    EXPECT_NE(view_->portsList(), nullptr);
    // Showing home because it is the remembered tab must not count as a choice and write it again.
    EXPECT_TRUE(writes_.empty());
}

TEST_F(HostWorkspaceViewTest, ConnectingShowsThePhasesOnTheConnectionPageWithoutTabBar) {
    startServer();
    // The server never answers the session listing: the connect stays in its last phase.
    server_->registerHandler(v1::Request::kListTerminals, [](RequestContext&) {});
    // Set before the view is built, this holds the connect at the identity step until `resume`, so
    // that phase can be observed for as long as the test needs.
    holdIdentity_ = OneShotContinuation<bool>::make();
    makeView();
    EXPECT_FALSE(view_->showsTabFrame());
    EXPECT_EQ(view_->connectionTitle().text(), qtext("连接到 %@").replace("%@", "Lab"));
    EXPECT_EQ(view_->connectionButton().text(), qtext("连接"));

    view_->connectionButton().click();
    ASSERT_TRUE(waitFor([&] { return view_->connectionTitle().text() == qtext("等待解锁私钥…"); }));
    EXPECT_TRUE(view_->connectionPage().isVisible());
    EXPECT_FALSE(view_->frame().isVisible());
    EXPECT_EQ(view_->connectionButton().text(), qtext("取消连接"));

    // With the identity released, the connect runs on to the terminal listing and stays there,
    // because the handler registered above never replies.
    holdIdentity_->resume(true);
    ASSERT_TRUE(
        waitFor([&] { return view_->connectionTitle().text() == qtext("正在加载远端会话…"); }));
    EXPECT_FALSE(view_->frame().isVisible());

    ASSERT_NO_FATAL_FAILURE(cancelConnecting());
}

TEST_F(HostWorkspaceViewTest,
       ClickingAServerTerminalsCardOpensItsTabAfterTheAttachThenClaimsInput) {
    startServer();
    const std::string id = spawnOnServer();
    makeView();
    connect();
    // The tab is written only once the session exists.
    std::optional<bool> sessionAtWrite;
    // The optional tells three outcomes apart: no write at all, a write before the session existed
    // (false) and a write after it (true).
    onWrite_ = [&](const TabID& tab) {
        if (tab == TabID::terminal(id)) {
            sessionAtWrite = workspace_->sessionForTerminal(id) != nullptr;
        }
    };
    clickCard(id);
    // Nothing has run the event loop since the click, so the attach can't have finished yet; a tab
    // stored at this point would have been written too early.
    EXPECT_NE(stored_, TabID::terminal(id));
    ASSERT_TRUE(waitFor([&] { return stored_ == TabID::terminal(id); }));
    EXPECT_EQ(sessionAtWrite, std::optional<bool>(true));
    // The whole path from click to open tab writes the remembered tab once.
    ASSERT_EQ(writes_.size(), 1u);
    settle();
    EXPECT_EQ(view_->currentContent(), &view_->terminalPane());
    // A server's terminal opens read-only: typing only warns ("只读 Shell"), and the tab's eye
    // claims the input.
    ASSERT_TRUE(view_->tabItems().front().readOnly);
    {
        // This bridge is used only inside the braces; after the claim the test asks the surface
        // for its current one again.
        auto readOnly = view_->surface().currentBridge();
        ASSERT_NE(readOnly, nullptr);
        QTest::keyClicks(&readOnly->terminalView(), "x");
        ASSERT_TRUE(waitFor([&] { return view_->errorAlert() != nullptr; }));
        EXPECT_EQ(view_->errorAlert()->text(), qtext("只读 Shell"));
        view_->errorAlert()->done(0);
        // Closing the alert must also clear the warning in the workspace, not just hide the
        // dialog.
        ASSERT_TRUE(waitFor([&] { return !workspace_->readOnlyInputWarning().has_value(); }));
    }
    QAbstractButton* claim = visibleClaimButton(id);
    ASSERT_NE(claim, nullptr);
    claim->click();
    ASSERT_TRUE(waitFor([&] { return !view_->tabItems().front().readOnly; }));
    // Typed into the pane's terminal view, answered by the remote shell.
    auto bridge = view_->surface().currentBridge();
    ASSERT_NE(bridge, nullptr);
    window_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
    // The typed line contains `$((40+2))`, while only the shell's answer contains 42. Finding
    // "view-42" on a line of its own therefore proves that the command ran and wasn't just echoed.
    QTest::keyClicks(&bridge->terminalView(), "echo view-$((40+2))");
    QTest::keyClick(&bridge->terminalView(), Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return paneText().find("\nview-42\n") != std::string::npos; }))
        << paneText() << "| server: " << ::testing::PrintToString(server_->screenText(id));
    QWidget* tab = tabWidget(TabID::terminal(id));
    ASSERT_NE(tab, nullptr);
    EXPECT_TRUE(highlighted(*tab));
    EXPECT_FALSE(highlighted(*view_->frame().homeButton()));
}

TEST_F(HostWorkspaceViewTest, ClosingATerminalTabDetachesAndKeepsTheServersTerminal) {
    startServer();
    const std::string first = spawnOnServer();
    const std::string second = spawnOnServer();
    makeView();
    connect();
    clickCard(first);
    ASSERT_TRUE(waitFor([&] { return stored_ == TabID::terminal(first); }));
    clickCard(second);
    ASSERT_TRUE(waitFor([&] { return stored_ == TabID::terminal(second); }));
    // Two writes are expected by now, one per opened tab. The count is kept so that the close
    // below can be shown to add none; the tab being closed is not the remembered one.
    const auto writesBefore = writes_.size();
    auto key = view_->tabKey(TabID::terminal(first));
    ASSERT_TRUE(key.has_value());
    auto* close = view_->frame().closeButton(*key);
    ASSERT_NE(close, nullptr);
    qobject_cast<QAbstractButton*>(close)->click();
    ASSERT_TRUE(waitFor([&] { return !view_->tabKey(TabID::terminal(first)); }));
    // Closing one of several tabs leaves the stored tab alone.
    EXPECT_EQ(writes_.size(), writesBefore);
    // The terminal must survive at the server, and no close request may have been sent: closing a
    // tab detaches this client and doesn't end the shell.
    const auto ids = server_->terminalIDs();
    EXPECT_NE(std::find(ids.begin(), ids.end(), first), ids.end());
    EXPECT_EQ(requestsOf(v1::Request::kClose), 0u);
}

TEST_F(HostWorkspaceViewTest, ClosingTheOnlyTabWritesHomeFirst) {
    startServer();
    const std::string id = spawnOnServer();
    makeView();
    connect();
    clickCard(id);
    ASSERT_TRUE(waitFor([&] { return stored_ == TabID::terminal(id); }));
    ASSERT_EQ(view_->tabItems().size(), 1);
    view_->closeTab(TabID::terminal(id));
    // Checked with no wait in between: home is written during the `closeTab` call itself, while
    // the detach is still allowed to take its time.
    ASSERT_FALSE(writes_.empty());
    EXPECT_EQ(writes_.back(), TabID::home());
    ASSERT_TRUE(waitFor([&] { return view_->tabItems().empty(); }));
    settle();
    EXPECT_EQ(view_->currentContent(), &view_->overview());
}

TEST_F(HostWorkspaceViewTest, StoredTabOfADetachedTerminalFallsBackWithoutWritingIt) {
    startServer();
    const std::string gone = spawnOnServer();
    // The view starts with a remembered tab that the server doesn't know, so it matches no listed
    // terminal from the start.
    makeView(NerimHostProtocol::nerim, TabID::terminal("no-such-terminal"));
    connect();
    // Detached in this client: the server keeps it, the tab bar no longer lists it.
    ASSERT_EQ(workspace_->remoteTerminals().size(), 1u);
    // Detaching is a coroutine of the workspace, so it runs on the GUI executor and the test waits
    // for its result.
    ASSERT_TRUE(runOnGui(gui_->executor(), [&] {
        return workspace_->detachTerminal(workspace_->remoteTerminals().front());
    }));
    ASSERT_TRUE(waitFor([&] { return view_->tabItems().empty(); }));
    // Nothing to fall back to: no tab and no home highlighted, the opening indicator.
    EXPECT_FALSE(view_->resolvedTab().has_value());
    EXPECT_FALSE(highlighted(*view_->frame().homeButton()));
    EXPECT_FALSE(anyTabHighlighted());
    EXPECT_EQ(view_->currentContent(), &view_->terminalPane());
    // The terminal pane is shown without a session, and the indicator fills the place of the
    // missing terminal.
    EXPECT_TRUE(view_->openingIndicator().isVisible());

    // Another session selected: its tab is highlighted and shown, the stored tab unchanged.
    const std::string other = createShellFromOverview();
    // Creating the shell changed the remembered tab, so the detached terminal is put back by hand.
    // The view has to be refreshed before it takes notice.
    stored_ = TabID::terminal(gone);
    view_->refresh();
    settle();
    ASSERT_EQ(view_->resolvedTab(), TabID::terminal(other));
    QWidget* tab = tabWidget(TabID::terminal(other));
    ASSERT_NE(tab, nullptr);
    EXPECT_TRUE(highlighted(*tab));
    EXPECT_EQ(stored_, TabID::terminal(gone));
    EXPECT_EQ(view_->currentContent(), &view_->terminalPane());
    auto bridge = view_->surface().currentBridge();
    ASSERT_NE(bridge, nullptr);
    // The tab alone could be right while the pane showed another terminal; comparing the bridges
    // ties the pane to the selected session.
    EXPECT_EQ(bridge, workspace_->sessionForTerminal(other)->bridgeStorage());
}

TEST_F(HostWorkspaceViewTest, StoredForwardingTabNoLongerOpenShowsTheOverview) {
    startServer();
    // A random id matches no rule. Unlike a missing terminal, which leaves no resolved tab, a
    // missing forwarding tab resolves to home.
    makeView(NerimHostProtocol::nerim, TabID::forwarding(UUID::random()));
    connect();
    EXPECT_EQ(view_->resolvedTab(), TabID::home());
    EXPECT_EQ(view_->currentContent(), &view_->overview());
    EXPECT_TRUE(highlighted(*view_->frame().homeButton()));
    // The fallback applies to what is shown; the remembered tab keeps its old value.
    EXPECT_TRUE(writes_.empty());
}

TEST_F(HostWorkspaceViewTest, CustomNameShowsAndRenamingToEmptyShowsTheProgramTitleAgain) {
    startServer();
    makeView();
    connect();
    const std::string id = createShellFromOverview();
    auto session = workspace_->sessionForTerminal(id);
    ASSERT_NE(session, nullptr);
    // The program's title, as the shell would report it.
    session->applyTitle("tester@lab:~/work");
    settle();

    // Rename from the tab's menu: the dialog, the text as typed, "保存".
    QMenu menu;
    view_->tabMenu(TabID::terminal(id), menu);
    QAction* rename = menuAction(menu, "编辑名称");
    ASSERT_NE(rename, nullptr);
    rename->trigger();
    ASSERT_NE(view_->renameDialog(), nullptr);
    EXPECT_EQ(view_->renameDialog()->windowTitle(), qtext("编辑 Shell 名称"));
    EXPECT_EQ(view_->renameField()->placeholderText(), qtext("留空以使用程序标题"));
    QTest::keyClicks(view_->renameField(), "build box");
    findButton(*view_->renameDialog(), qtext("保存"))->click();
    ASSERT_TRUE(waitFor([&] {
        auto items = view_->tabItems();
        return !items.empty() && items.front().title == "build box";
    }));
    auto item = view_->tabItems().front();
    // While a custom name is shown, the program's title stays reachable as the hover text.
    EXPECT_EQ(item.hoverTitle, QString("tester@lab:~/work"));
    EXPECT_EQ(requestsOf(v1::Request::kRenameTerminal), 1u);

    // An empty name: the server receives "" and the tab shows the program's title again.
    QMenu again;
    view_->tabMenu(TabID::terminal(id), again);
    menuAction(again, "编辑名称")->trigger();
    ASSERT_NE(view_->renameField(), nullptr);
    EXPECT_EQ(view_->renameField()->text(), QString("build box"));
    view_->renameField()->clear();
    findButton(*view_->renameDialog(), qtext("保存"))->click();
    ASSERT_TRUE(waitFor([&] { return requestsOf(v1::Request::kRenameTerminal) == 2u; }));
    // The start value tells "no rename request seen" from a request with an empty name. The loop
    // keeps the last one, since the first rename is among the frames too.
    std::string sent = "?";
    for (const auto& frame : server_->receivedFrames()) {
        if (frame.message.has_request() && frame.message.request().has_rename_terminal()) {
            sent = frame.message.request().rename_terminal().name();
        }
    }
    EXPECT_EQ(sent, "");
    ASSERT_TRUE(waitFor([&] {
        auto items = view_->tabItems();
        // The program's title "tester@lab:~/work" is shown without its user and host part, as
        // "~/work".
        return !items.empty() && items.front().title == "~/work";
    }));
    // With no custom name there is nothing for the hover text to add, so it is absent.
    EXPECT_FALSE(view_->tabItems().front().hoverTitle.has_value());
}

TEST_F(HostWorkspaceViewTest, DroppedConnectionShowsTheStripAndCancelEndsReconnecting) {
    startServer();
    makeView();
    connect();
    createShellFromOverview();
    server_->registerHandler(v1::Request::kListTerminals, [](RequestContext&) {});
    // Set before the connections are dropped, so that the reconnect attempts meet a server that
    // closes them and the view stays in its reconnecting state.
    server_->setConnectionAction(ConnectionAction::close);
    server_->dropConnections(ConnectionDrop::close);
    ASSERT_TRUE(waitFor(
        [&] { return std::holds_alternative<NerimWorkspaceReconnecting>(workspace_->status()); }));
    settle();
    QWidget* strip = view_->frame().statusStrip();
    ASSERT_TRUE(waitFor([&] { return strip->isVisible(); }));
    auto* message = strip->findChild<QLabel*>();
    ASSERT_NE(message, nullptr);
    EXPECT_TRUE(waitFor([&] {
        const QList<QLabel*> labels = strip->findChildren<QLabel*>();
        return std::any_of(labels.begin(), labels.end(), [&](QLabel* label) {
            // The label holds a number where the pattern has %lld, so only the first three
            // characters are compared. That also lets the test pass on whichever attempt is under
            // way.
            return label->text().startsWith(qtext("正在重连（第 %lld 次）").left(3));
        });
    }));
    // Nothing new can be created while the connection is down, although the tab frame remains
    // visible.
    EXPECT_FALSE(view_->frame().createControl()->isEnabled());
    settle();
    view_->frame().homeButton()->setFocus();
    auto* cancel = findButton(*strip, qtext("取消重连"));
    ASSERT_NE(cancel, nullptr);
    cancel->click();
    ASSERT_TRUE(waitFor(
        [&] { return !std::holds_alternative<NerimWorkspaceReconnecting>(workspace_->status()); }));
    settle();
    // Once reconnecting is given up, the tab frame makes way for the connection page.
    EXPECT_FALSE(view_->showsTabFrame());
    EXPECT_TRUE(view_->connectionPage().isVisible());
}

TEST_F(HostWorkspaceViewTest, TrashOnACardAsksFirstAndConfirmingClosesAtTheServer) {
    startServer();
    const std::string id = spawnOnServer();
    makeView();
    connect();
    QWidget* card = waitForCard(id);
    ASSERT_NE(card, nullptr);
    auto* trash = findButton(*card, QStringLiteral("结束终端"));
    ASSERT_NE(trash, nullptr);
    trash->click();
    ASSERT_NE(view_->confirmationDialog(), nullptr);
    EXPECT_EQ(view_->confirmationDialog()->text(), qtext("结束 Shell？"));
    // The question alone must not send anything; the close request is expected only after the
    // button below is clicked.
    EXPECT_EQ(requestsOf(v1::Request::kClose), 0u);
    findButton(*view_->confirmationDialog(), qtext("结束 Shell"))->click();
    // The pending action is cleared during the click, ahead of the server's answer, so a second
    // confirmation finds nothing to do.
    EXPECT_FALSE(view_->pendingOverviewAction().has_value());
    ASSERT_TRUE(waitFor([&] { return requestsOf(v1::Request::kClose) == 1u; }));
    ASSERT_TRUE(waitFor([&] { return view_->terminalCard(id) == nullptr; }));
    EXPECT_TRUE(waitFor([&] { return view_->confirmationDialog() == nullptr; }));
}

TEST_F(HostWorkspaceViewTest, ConfirmingTheEndOfATerminalGoneMeanwhileSendsNothing) {
    startServer();
    const std::string id = spawnOnServer();
    makeView();
    connect();
    QWidget* card = waitForCard(id);
    ASSERT_NE(card, nullptr);
    findButton(*card, QStringLiteral("结束终端"))->click();
    ASSERT_TRUE(view_->pendingOverviewAction().has_value());
    // Ended elsewhere: the list no longer has it.
    NerimTerminalSummary summary;
    // The summary is copied out because the list it comes from changes when the terminal ends.
    for (const auto& terminal : workspace_->remoteTerminals()) {
        if (terminal.id == id) {
            summary = terminal;
        }
    }
    ASSERT_TRUE(runOnGui(gui_->executor(), [&] { return workspace_->terminateTerminal(summary); }));
    ASSERT_TRUE(waitFor([&] { return workspace_->remoteTerminals().empty(); }));
    // Counted after the termination above, so its own request is part of the number and the
    // comparison below covers the confirmation alone.
    const auto sent = requestsOf(v1::Request::kClose);
    // Called directly instead of through the dialog's button, since the dialog may already have
    // closed with the terminal gone. A confirmation for an id no longer listed clears the pending
    // action and sends no request.
    view_->confirmTerminalTermination(id);
    settle();
    EXPECT_FALSE(view_->pendingOverviewAction().has_value());
    EXPECT_EQ(requestsOf(v1::Request::kClose), sent);
    EXPECT_TRUE(waitFor([&] { return view_->confirmationDialog() == nullptr; }));
}

TEST_F(HostWorkspaceViewTest, RemovingAProjectAsksAndRemovesItByTheRecordedID) {
    startServer();
    makeView();
    connect();
    workspace_->openRemoteProject("/srv/app", "app");
    const UUID projectID = workspace_->remoteProjects().front().id;
    ASSERT_TRUE(waitFor([&] { return view_->projectCard(projectID) != nullptr; }));
    // Shows the overview by setting the remembered tab by hand; the card's button is then clicked
    // there.
    stored_ = TabID::home();
    view_->refresh();
    findButton(*view_->projectCard(projectID), QStringLiteral("移除项目"))->click();
    ASSERT_NE(view_->confirmationDialog(), nullptr);
    EXPECT_EQ(view_->confirmationDialog()->text(), qtext("删除 Files？"));
    EXPECT_EQ(view_->confirmationDialog()->informativeText(),
              qtext("将关闭并移除 Files 项目“%@”。").replace("%@", "app"));
    findButton(*view_->confirmationDialog(), qtext("删除 Files"))->click();
    // The project leaves the workspace's list during the click, while its card may take until the
    // next update, hence the wait below.
    EXPECT_TRUE(workspace_->remoteProjects().empty());
    ASSERT_TRUE(waitFor([&] { return view_->projectCard(projectID) == nullptr; }));
}

// Every label under `root` that holds markup shows it as text and opens no link.
void expectPlainLabels(QWidget& root, const QString& markup) {
    // Counts the matching labels so that the check can't pass merely because no label shows the
    // markup.
    int seen = 0;
    for (auto* label : root.findChildren<QLabel*>()) {
        if (label->text().contains(markup)) {
            ++seen;
            // The format has to be set explicitly: a QLabel's default, AutoText, would render text
            // that looks like rich text.
            EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
            EXPECT_FALSE(label->openExternalLinks()) << label->text().toStdString();
        }
    }
    EXPECT_GT(seen, 0) << "no label shows " << markup.toStdString();
}

TEST_F(HostWorkspaceViewTest, AProjectWithMarkupInItsNameAndPathShowsItAsText) {
    const QString link = QStringLiteral("<a href=https:evil.example>CLICK ME</a>");
    const QString font = QStringLiteral("<font size=7 color=red>big");
    startServer();
    makeView();
    connect();
    // The link goes into the path and the font tag into the name, so the card and the removal
    // question are each checked with a different string.
    workspace_->openRemoteProject("/srv/" + link.toStdString(), font.toStdString());
    const UUID projectID = workspace_->remoteProjects().front().id;
    ASSERT_TRUE(waitFor([&] { return view_->projectCard(projectID) != nullptr; }));
    stored_ = TabID::home();
    view_->refresh();
    expectPlainLabels(*view_->projectCard(projectID), link);
    findButton(*view_->projectCard(projectID), QStringLiteral("移除项目"))->click();
    ASSERT_NE(view_->confirmationDialog(), nullptr);
    EXPECT_EQ(view_->confirmationDialog()->informativeText(),
              qtext("将关闭并移除 Files 项目“%@”。").replace("%@", font));
    expectPlainLabels(*view_->confirmationDialog(), font);
}

TEST_F(HostWorkspaceViewTest, FailedConnectShowsTheConnectionErrorAndGotItClearsBoth) {
    // No server on the port: the connect fails with an error message.
    makeView();
    view_->connectHost();
    ASSERT_TRUE(
        waitFor([&] { return std::holds_alternative<NerimWorkspaceFailed>(workspace_->status()); },
                30'000));
    // The alert follows the workspace's error message in a later step, so it is awaited separately
    // from the failed status.
    ASSERT_TRUE(waitFor([&] { return view_->errorAlert() != nullptr; }));
    EXPECT_EQ(view_->errorAlert()->text(), qtext("连接错误"));
    EXPECT_TRUE(view_->connectionPage().isVisible());
    EXPECT_EQ(view_->connectionButton().text(), qtext("连接"));
    findButton(*view_->errorAlert(), qtext("知道了"))->click();
    // "知道了" has to clear the message in the workspace; if only the dialog closed, the next refresh
    // could bring it up again.
    ASSERT_TRUE(waitFor([&] { return !workspace_->errorMessage().has_value(); }));
    EXPECT_FALSE(workspace_->readOnlyInputWarning().has_value());
    EXPECT_TRUE(waitFor([&] { return view_->errorAlert() == nullptr; }));
}

using TabID = NerimHostWorkspaceTabID;

// One row of the menu test. The tab is given as a function because the terminal and project ids
// exist only once the test body has created them; cases that need a tab with no counterpart ignore
// the arguments.
struct MenuCase {
    std::string name;
    std::function<TabID(const std::string& terminalID, const UUID& projectID)> tab;
    std::vector<std::string> items; // text keys, "-" for a divider
};

// Cases print as their names.
void PrintTo(const MenuCase& example, std::ostream* out) {
    *out << example.name;
}

// Inherits the helpers and set-up of the view tests and adds a menu case as the parameter.
class HostTabMenuTest : public HostWorkspaceViewTest,
                        public ::testing::WithParamInterface<MenuCase> {};

TEST_P(HostTabMenuTest, MenuHoldsTheItemsOfItsKind) {
    startServer();
    makeView();
    connect();
    const std::string id = createShellFromOverview();
    workspace_->openRemoteProject("/srv/app", "app");
    const UUID projectID = workspace_->remoteProjects().front().id;
    settle();
    std::vector<std::string> expected;
    for (const auto& key : GetParam().items) {
        // Items are keys and go through the same translation as the menu; the divider "-" is no
        // text and is compared as it stands.
        expected.push_back(key == "-" ? key : text(key.c_str()));
    }
    EXPECT_EQ(menuTexts(GetParam().tab(id, projectID)), expected);
}

// The cases differ in what a missing target means: a terminal that is gone has an empty menu,
// while a project that is gone can still have its tab closed. Home has no menu items. The case
// names become test names, so they keep to letters and underscores.
INSTANTIATE_TEST_SUITE_P(
    Kinds, HostTabMenuTest,
    ::testing::Values(
        // The test server offers the input lease, and the session holds it.
        MenuCase{"writable_terminal",
                 [](const std::string& id, const UUID&) { return TabID::terminal(id); },
                 {"编辑名称", "-", "放弃输入权", "只分离客户端", "-", "结束远端进程"}},
        MenuCase{"terminal_no_longer_visible",
                 [](const std::string&, const UUID&) { return TabID::terminal("gone"); },
                 {}},
        MenuCase{"project",
                 [](const std::string&, const UUID& project) { return TabID::project(project); },
                 {"重命名项目", "关闭标签"}},
        MenuCase{"project_gone",
                 [](const std::string&, const UUID&) { return TabID::project(UUID::random()); },
                 {"关闭标签"}},
        MenuCase{"forwarding",
                 [](const std::string&, const UUID&) { return TabID::forwarding(UUID::random()); },
                 {"关闭标签"}},
        MenuCase{"home", [](const std::string&, const UUID&) { return TabID::home(); }, {}}),
    [](const ::testing::TestParamInfo<MenuCase>& info) { return info.param.name; });

TEST_F(HostWorkspaceViewTest, GivingUpTheInputRightMakesTheTabReadOnlyAndClaimTakesItBack) {
    startServer();
    makeView();
    connect();
    const std::string id = createShellFromOverview();
    auto session = workspace_->sessionForTerminal(id);
    ASSERT_NE(session, nullptr);
    // A shell created from this client starts writable, unlike a terminal that already ran at the
    // server, which opens read-only.
    ASSERT_FALSE(session->readOnly());
    // Without the wrapper, a fatal failure inside the helper would end only the helper and the
    // test would go on with a writable tab.
    ASSERT_NO_FATAL_FAILURE(giveUpInput(id));
    // A read-only tab offers no release, and its claim button takes the input back.
    EXPECT_EQ(menuTexts(TabID::terminal(id)),
              (std::vector<std::string>{text("编辑名称"), "-", text("只分离客户端"), "-",
                                        text("结束远端进程")}));
    QAbstractButton* claim = visibleClaimButton(id);
    ASSERT_NE(claim, nullptr);
    claim->click();
    ASSERT_TRUE(waitFor([&] { return !view_->tabItems().front().readOnly; }));
}

TEST_F(HostWorkspaceViewTest, EndingFromTheTabMenuClosesAtTheServerWithoutAsking) {
    startServer();
    makeView();
    connect();
    const std::string id = createShellFromOverview();
    QMenu menu;
    view_->tabMenu(TabID::terminal(id), menu);
    menuAction(menu, "结束远端进程")->trigger();
    // Checked right after the trigger: the menu item acts at once, whereas the trash button on a
    // card asks first.
    EXPECT_EQ(view_->confirmationDialog(), nullptr);
    ASSERT_TRUE(waitFor([&] { return requestsOf(v1::Request::kClose) == 1u; }));
    ASSERT_TRUE(waitFor([&] { return view_->tabItems().empty(); }));
}

} // namespace
} // namespace nerim::test

namespace nerim::test {
namespace {

TEST_F(HostWorkspaceViewTest, PickedFolderOpensItsProjectTabAndClosingHidesIt) {
    startServer();
    makeView();
    connect();
    std::filesystem::create_directories(server_->fileRoot() / "srv" / "app");
    // Cancelling the sheet opens nothing.
    view_->openRemoteFolder();
    ASSERT_TRUE(view_->showingDirectoryPicker());
    ASSERT_NE(view_->directoryPicker(), nullptr);
    EXPECT_TRUE(view_->directoryPicker()->isModal());
    QTest::keyClick(view_->directoryPicker(), Qt::Key_Escape);
    ASSERT_TRUE(waitFor([&] { return view_->directoryPicker() == nullptr; }));
    EXPECT_FALSE(view_->showingDirectoryPicker());
    EXPECT_TRUE(workspace_->remoteProjects().empty());

    // Down to srv/app through the rows, then the sheet's confirm.
    view_->openRemoteFolder();
    auto* picker = dynamic_cast<NerimRemoteDirectoryPicker*>(view_->directoryPicker());
    ASSERT_NE(picker, nullptr);
    // Opens one row of the folder list. It waits until loading has ended and the name is listed,
    // since right after a click the list may still belong to the folder above; taking the first
    // match of an empty result would be invalid.
    auto openRow = [&](const QString& name) {
        auto* list = picker->folderList();
        ASSERT_TRUE(waitFor([&] {
            return !picker->model()->loading() && !list->findItems(name, Qt::MatchExactly).empty();
        }));
        const auto item = list->findItems(name, Qt::MatchExactly).front();
        // `visualItemRect` gives viewport coordinates, so the click is sent to the viewport and
        // not to the list widget.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                          list->visualItemRect(item).center());
    };
    openRow("srv");
    openRow("app");
    // `openRow` waits before its click and not after it. The trail shows that the picker has
    // arrived in "app", so confirming picks that folder and not its parent.
    ASSERT_TRUE(waitFor([&] { return picker->breadcrumbTrail() == "~ › srv › app"; }));
    picker->confirmButton()->click();
    // The view opens the project and closes the sheet.
    ASSERT_TRUE(waitFor([&] { return view_->directoryPicker() == nullptr; }));
    EXPECT_FALSE(view_->showingDirectoryPicker());
    ASSERT_EQ(workspace_->remoteProjects().size(), 1u);
    const UUID id = workspace_->remoteProjects().front().id;
    // The path is relative to the folder where the picker starts, with no leading slash; the
    // display name is its last part.
    EXPECT_EQ(workspace_->remoteProjects().front().rootPath, "srv/app");
    EXPECT_EQ(workspace_->remoteProjects().front().displayName, "app");
    EXPECT_EQ(stored_, TabID::project(id));
    settle();
    EXPECT_TRUE(view_->tabKey(TabID::project(id)).has_value());
    // The project's page is its files pane.
    EXPECT_NE(view_->currentContent(), &view_->overview());

    // Closing hides the tab and selects home at once, but the project stays in the workspace and
    // keeps its card.
    view_->closeTab(TabID::project(id));
    EXPECT_EQ(stored_, TabID::home());
    settle();
    EXPECT_FALSE(view_->tabKey(TabID::project(id)).has_value());
    EXPECT_EQ(workspace_->remoteProjects().size(), 1u);
    EXPECT_NE(view_->projectCard(id), nullptr);

    // Picking the same folder again brings the tab back and selects it.
    view_->openPickedFolder("srv/app", "app");
    // The same path finds the existing project, so the count stays at one and the old id is
    // selected instead of a duplicate being added.
    EXPECT_EQ(workspace_->remoteProjects().size(), 1u);
    EXPECT_EQ(stored_, TabID::project(id));
    settle();
    EXPECT_TRUE(view_->tabKey(TabID::project(id)).has_value());
}

TEST_F(HostWorkspaceViewTest, OpeningAForwardingRuleSelectsItsTabAndClosingGoesHome) {
    startServer();
    makeView();
    connect();
    ASSERT_NE(forwarding_, nullptr);
    NerimTCPForwardRule rule{UUID::random(), "",    "127.0.0.1", 8080,
                             std::nullopt,   false, std::nullopt};
    // The rule has to be saved before its detail is opened, as the tab is looked up by the rule's
    // id.
    forwarding_->save(rule);
    view_->openForwardingDetail(rule.id);
    EXPECT_EQ(stored_, TabID::forwarding(rule.id));
    settle();
    const auto items = view_->tabItems();
    ASSERT_EQ(items.size(), 1);
    // The tab's title is made from the rule's address and port.
    EXPECT_EQ(items.front().title, QString("127.0.0.1:8080"));
    EXPECT_EQ(items.front().icon, QString("arrow.left.arrow.right"));
    EXPECT_EQ(view_->resolvedTab(), TabID::forwarding(rule.id));
    // The page is neither of the two shared ones, so the rule has content of its own.
    EXPECT_NE(view_->currentContent(), &view_->overview());
    EXPECT_NE(view_->currentContent(), &view_->terminalPane());

    view_->closeTab(TabID::forwarding(rule.id));
    EXPECT_EQ(stored_, TabID::home());
    // Closing also removes the rule from the list of open detail tabs, so the tab can't come back
    // on the next refresh.
    EXPECT_TRUE(forwarding_->detailTabs().empty());
    settle();
    EXPECT_EQ(view_->currentContent(), &view_->overview());
}

TEST_F(HostWorkspaceViewTest, DismissingTheDialogsClearsTheirStateAndSendsNothing) {
    startServer();
    const std::string id = spawnOnServer();
    makeView();
    connect();
    QWidget* card = waitForCard(id);
    ASSERT_NE(card, nullptr);

    findButton(*card, QStringLiteral("编辑终端名称"))->click();
    ASSERT_NE(view_->renameDialog(), nullptr);
    // Some text is typed first, so that a dismissal that saved the field would show up as a rename
    // request below.
    QTest::keyClicks(view_->renameField(), "unsent");
    QTest::keyClick(view_->renameDialog(), Qt::Key_Escape);
    EXPECT_FALSE(view_->renameTarget().has_value());

    findButton(*card, QStringLiteral("结束终端"))->click();
    ASSERT_NE(view_->confirmationDialog(), nullptr);
    QTest::keyClick(view_->confirmationDialog(), Qt::Key_Escape);
    EXPECT_FALSE(view_->pendingOverviewAction().has_value());
    settle();
    // Both counts are read after settling, which gives a request sent by mistake time to arrive.
    EXPECT_EQ(requestsOf(v1::Request::kRenameTerminal), 0u);
    EXPECT_EQ(requestsOf(v1::Request::kClose), 0u);
    EXPECT_TRUE(waitFor([&] {
        return view_->renameDialog() == nullptr && view_->confirmationDialog() == nullptr;
    }));
}

} // namespace
} // namespace nerim::test

namespace nerim::test {
namespace {

TEST_F(HostWorkspaceViewTest, TrustSheetFollowsTheRequestAndClosingItRejects) {
    startServer();
    // A first contact: the certificate is not on record.
    makeView(NerimHostProtocol::nerim, TabID::home(), false);
    view_->connectHost();
    ASSERT_TRUE(waitFor([&] { return workspace_->hostTrustRequest().has_value(); }));
    // The sheet follows the workspace's request in a later step, so the two are awaited one after
    // the other.
    ASSERT_TRUE(waitFor([&] { return view_->trustPresenter().sheet() != nullptr; }));
    EXPECT_TRUE(view_->trustPresenter().sheet()->isVisible());
    // Closed by the window manager: the workspace rejects, which clears the request.
    view_->trustPresenter().sheet()->close();
    ASSERT_TRUE(waitFor([&] { return !workspace_->hostTrustRequest().has_value(); }));
    EXPECT_TRUE(waitFor([&] { return view_->trustPresenter().sheet() == nullptr; }));
    // Rejecting ends the attempt: no connected status and no tab frame.
    EXPECT_FALSE(std::holds_alternative<NerimWorkspaceConnected>(workspace_->status()));
    EXPECT_FALSE(view_->showsTabFrame());

    // Confirming on a second try records the certificate and connects.
    view_->connectHost();
    ASSERT_TRUE(waitFor([&] { return view_->trustPresenter().sheet() != nullptr; }));
    // The confirmation comes from a new sheet; the rejected one has already gone from the
    // presenter.
    view_->trustPresenter().sheet()->confirmButton().click();
    ASSERT_TRUE(waitFor(
        [&] { return std::holds_alternative<NerimWorkspaceConnected>(workspace_->status()); }));
    settle();
    EXPECT_TRUE(view_->showsTabFrame());
    EXPECT_EQ(view_->currentContent(), &view_->overview());
}

// As the test server program serves by default (the semantic state after each output): a new
// shell's tab is a live terminal.
TEST_F(HostWorkspaceViewTest, TheProgramsSemanticServingShowsALiveShell) {
    NerimTestServerConfig config;
    // The serving mode is written into the configuration before it is moved into the server.
    serveTerminalsAs(TerminalServing::semanticState, config);
    startServer(std::move(config));
    makeView();
    connect();
    const std::string id = createShellFromOverview();
    ASSERT_TRUE(waitFor([&] { return view_->surface().currentBridge() != nullptr; }));
    auto bridge = view_->surface().currentBridge();
    // Version 2 or later of the semantic state is required, which ties the rest of the test to
    // that way of serving.
    EXPECT_GE(bridge->attachment()->semanticStateVersion(), 2u);
    window_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
    // As the sum is worked out by the shell, "live-42" can't come from the echo of the typed keys.
    QTest::keyClicks(&bridge->terminalView(), "echo live-$((40+2))");
    QTest::keyClick(&bridge->terminalView(), Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return paneText().find("\nlive-42\n") != std::string::npos; }))
        << paneText() << "| server: " << ::testing::PrintToString(server_->screenText(id));
    EXPECT_EQ(workspace_->sessionForTerminal(id)->status(), "running");
}

// The server comes back with another certificate while only the overview is shown: the loss is
// noticed without a terminal, and the reconnect asks through the sheet as a connect does.
TEST_F(HostWorkspaceViewTest, ChangedCertificateOnABackgroundReconnectShowsTheSheet) {
    startServer();
    makeView(NerimHostProtocol::nerim, TabID::home());
    connect();
    // With no session open, no terminal can be the one to report the loss.
    ASSERT_TRUE(workspace_->sessions().empty());
    server_->restart({false, {}, ConnectionAction::serve});
    ASSERT_TRUE(waitFor([&] { return view_->trustPresenter().sheet() != nullptr; }))
        << ::testing::PrintToString(workspace_->status());
    EXPECT_TRUE(view_->trustPresenter().sheet()->isVisible());
    EXPECT_TRUE(view_->trustPresenter().sheet()->request().isCertificateChange());
    // The reconnect isn't left running behind the question: the workspace counts as disconnected
    // until the certificate is accepted.
    EXPECT_TRUE(std::holds_alternative<NerimWorkspaceDisconnected>(workspace_->status()));
    EXPECT_TRUE(keepShotsAtRatios(*window_, shotFolder("NERIM_VIEW_SHOTS", folder_.path()),
                                  "background-reconnect-changed-certificate"));

    view_->trustPresenter().sheet()->confirmButton().click();
    ASSERT_TRUE(waitFor(
        [&] { return std::holds_alternative<NerimWorkspaceConnected>(workspace_->status()); }));
}

} // namespace
} // namespace nerim::test

namespace nerim::test {
namespace {

// Creates the parent folders and replaces an existing file. Binary mode keeps line ends as given,
// so the served bytes equal the argument.
void writeServedFile(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// Holds the server's requests of one kind until the test lets them through. Shared with the
// server's handler, which may outlive a failed test's frame.
struct RequestGate {
    // Guards both flags, which the server's handler and the test read and write from different
    // threads.
    std::mutex mutex;
    std::condition_variable changed;
    bool holding = false;
    bool released = false;

    // Blocks the thread that runs the handler. `released` stays true once set, so a gate works for
    // one round: a request arriving after `release` passes straight through.
    void hold() {
        std::unique_lock lock(mutex);
        holding = true;
        changed.notify_all();
        // The predicate covers wake-ups without a release, including the one from the line above.
        // After 30 seconds the request goes on anyway, so a test that failed before releasing
        // can't block the server for good.
        changed.wait_for(lock, std::chrono::seconds(30), [this] { return released; });
    }
    // Made for polling with `waitFor`, which keeps the GUI's event loop running; waiting on the
    // condition variable would stop it.
    bool isHolding() {
        std::lock_guard lock(mutex);
        return holding;
    }
    void release() {
        {
            std::lock_guard lock(mutex);
            released = true;
        }
        // Notified after the lock is dropped, so the woken thread can take the mutex right away.
        changed.notify_all();
    }
};

TEST_F(HostWorkspaceViewTest, AProjectTabShowsTheFilesPaneAndKeepsItOnceTheHostDisconnects) {
    startServer();
    writeServedFile(server_->fileRoot() / "proj" / "a.txt", "text\n");
    makeView();
    connect();
    view_->openPickedFolder("/proj", "proj");
    ASSERT_EQ(workspace_->remoteProjects().size(), 1u);
    const UUID id = workspace_->remoteProjects().front().id;
    NerimRemoteFilesView* pane = nullptr;
    ASSERT_TRUE(waitFor([&] {
        // The cast gives null while another page is current, so the wait also covers the time
        // until the pane has been built.
        pane = dynamic_cast<NerimRemoteFilesView*>(view_->currentContent());
        return pane != nullptr && pane->isVisible();
    }));
    EXPECT_EQ(pane->currentProject().id, id);
    // The pane lists the project's folder at the server.
    ASSERT_TRUE(waitFor([&] {
        const auto& children = pane->model()->childrenByDirectory();
        auto folder = children.find("/proj");
        return folder != children.end() && folder->second.size() == 1 &&
               folder->second.front().name() == "a.txt";
    }));
    // Follows from the listing just received, and it decides what is shown after the disconnect
    // below.
    EXPECT_TRUE(workspace_->projectHasLoadedContent(id));

    // Disconnected, the project with loaded content keeps the tab frame and its pane; home
    // and a project with nothing loaded give the connection page.
    ASSERT_TRUE(runOnGui(gui_->executor(), [this] { return workspace_->disconnect(); }));
    ASSERT_TRUE(waitFor(
        [&] { return std::holds_alternative<NerimWorkspaceDisconnected>(workspace_->status()); }));
    settle();
    EXPECT_TRUE(view_->showsTabFrame());
    EXPECT_TRUE(view_->frame().isVisible());
    EXPECT_FALSE(view_->connectionPage().isVisible());
    // The same widget as before, not a rebuilt one, so the listing in it is still there. Its
    // banner tells of the lost connection.
    EXPECT_EQ(view_->currentContent(), pane);
    EXPECT_TRUE(panePart<NerimFilesBanner>(*pane, "connectionBanner").isVisible());

    view_->selectTab(TabID::home());
    ASSERT_TRUE(waitFor([&] { return view_->connectionPage().isVisible(); }));
    EXPECT_FALSE(view_->showsTabFrame());
    EXPECT_FALSE(view_->frame().isVisible());

    // The host is disconnected at this point, so nothing can be listed for this project and it has
    // no content worth a tab frame.
    view_->openPickedFolder("/never-listed", "never-listed");
    ASSERT_EQ(workspace_->remoteProjects().size(), 2u);
    settle();
    EXPECT_FALSE(view_->showsTabFrame());
    EXPECT_TRUE(view_->connectionPage().isVisible());

    // Going back shows that the earlier switch to the connection page did not discard the loaded
    // pane.
    view_->selectTab(TabID::project(id));
    ASSERT_TRUE(waitFor([&] { return view_->frame().isVisible(); }));
    EXPECT_TRUE(view_->showsTabFrame());
    EXPECT_EQ(view_->currentContent(), pane);
}

TEST_F(HostWorkspaceViewTest, AHeldHandshakeShowsTheConnectingPhaseUntilCancelled) {
    startServer();
    makeView();
    // The server never answers the client's hello: the connect stays in its handshake.
    server_->setFault({FrameFault::silence, FaultPoint::serverHello, std::nullopt});
    view_->connectionButton().click();
    ASSERT_TRUE(waitFor([&] { return view_->connectionTitle().text() == qtext("正在建立连接…"); }));
    EXPECT_TRUE(view_->connectionPage().isVisible());
    EXPECT_FALSE(view_->frame().isVisible());
    EXPECT_EQ(view_->connectionButton().text(), qtext("取消连接"));
    // The listing follows the handshake, so no such request may have reached the server yet. This
    // tells the phase apart from the loading phase.
    EXPECT_EQ(requestsOf(v1::Request::kListTerminals), 0u);

    ASSERT_NO_FATAL_FAILURE(cancelConnecting());

    // Answered again, the next connect gets through.
    server_->setFault({});
    // A connect that was cancelled in the handshake must leave nothing behind that stops the next
    // one.
    view_->connectionButton().click();
    ASSERT_TRUE(waitFor(
        [&] { return std::holds_alternative<NerimWorkspaceConnected>(workspace_->status()); }));
    settle();
    EXPECT_TRUE(view_->frame().isVisible());
}

TEST_F(HostWorkspaceViewTest, ClaimingShowsTheHourglassUntilTheTakeOverIsAnswered) {
    startServer();
    makeView();
    connect();
    const std::string id = createShellFromOverview();
    ASSERT_NO_FATAL_FAILURE(giveUpInput(id));
    QAbstractButton* claim = visibleClaimButton(id);
    ASSERT_NE(claim, nullptr);
    // Kept before the click, as the same button changes its tip while the claim is under way.
    const QString eyeTip = claim->toolTip();

    // The server holds the take-over's attach until the test has looked.
    auto gate = std::make_shared<RequestGate>();
    // The handler in place is kept so that the wrapper can pass the request on and the test can
    // put it back at the end.
    auto attach = server_->handler(v1::Request::kAttach);
    // The gate is captured by value as a shared pointer, so it lives as long as the handler does.
    // It is installed after the shell was created and the input given up, so their attaches aren't
    // held.
    server_->registerHandler(v1::Request::kAttach, [gate, attach](RequestContext& context) {
        gate->hold();
        attach(context);
    });
    claim->click();
    // From here to the release the observations are only stored. An ASSERT in between could return
    // from the test with the server's handler still blocked in the gate.
    const bool held = waitFor([&] { return gate->isHolding(); });
    settle();
    const auto items = view_->tabItems();
    // The empty check keeps `front()` valid even if the tab has gone, since nothing has been
    // asserted up to here.
    const bool claiming = !items.isEmpty() && items.front().claimingInput;
    const bool enabled = claim->isEnabled();
    const QString hourglassTip = claim->toolTip();
    gate->release();
    // Checked first: if the request never reached the gate, the values recorded above say nothing
    // about the claiming state.
    ASSERT_TRUE(held);
    EXPECT_TRUE(claiming);
    EXPECT_FALSE(enabled);
    EXPECT_NE(hourglassTip, eyeTip);

    ASSERT_TRUE(waitFor([&] { return !view_->tabItems().front().readOnly; }));
    EXPECT_FALSE(view_->tabItems().front().claimingInput);
    server_->registerHandler(v1::Request::kAttach, attach);
}

} // namespace
} // namespace nerim::test
