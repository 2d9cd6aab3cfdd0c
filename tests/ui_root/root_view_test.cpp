/*
 * Drives the root view through the fixture: a test seeds host profiles, builds and shows the root
 * with makeRoot, then clicks, presses keys or changes the model, and reads the outcome from the
 * view's parts and the model. Profiles have to be seeded before makeRoot, because the model reads
 * them at start, and a server has to run before a profile can take its port. Deletions, saves,
 * connections and language switches finish in later turns of the event loop, so their results are
 * awaited with waitFor, while a direct comparison states that the effect is due at once. Widgets
 * are looked up by object name, and menu items and dialog buttons by their Chinese labels, which
 * depend on the language the fixture seeds.
 */
#include <QDialogButtonBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <ostream>

#include <support/case_names.h>
#include <terminal/view/terminal_view.h>
#include <ui/hosts/nerim_host_editor.h>
#include <ui/local_shell/nerim_local_shell_workspace_view.h>
#include <ui/settings/nerim_settings_view.h>

#include "root_view_fixture.h"

namespace nerim::test {
namespace {

using Selection = NerimSidebarSelection;
using TabID = NerimHostWorkspaceTabID;

class RootViewTest : public RootViewFixture {};

TEST_F(RootViewTest, FirstStartWithHostsHighlightsTheFirstHostOnItsHomeTab) {
    // Seeded against the expected order: a model that kept the stored order would select beta and
    // fail the checks below.
    const auto beta = host("beta");
    const auto alpha = host("Alpha");
    seedHosts({beta, alpha});
    auto& root = makeRoot();

    // The model's order is by name: Alpha first.
    EXPECT_EQ(root.sidebarSelection(), Selection::host(alpha.id));
    // The flags stand for local shell, serial, Alpha and beta, so the third one marks Alpha as the
    // single highlighted row.
    EXPECT_EQ(highlights(), (std::vector<bool>{false, false, true, false}));
    auto* view = hostView(root, alpha.id);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(detail(root).currentWidget(), view);
    EXPECT_EQ(root.tabSelection(alpha.id).get(), TabID::home());
    EXPECT_EQ(view->resolvedTab(), std::optional<TabID>(TabID::home()));
}

TEST_F(RootViewTest, FirstStartWithoutHostsOpensOneLocalShellAndNeverThePlaceholder) {
    auto& root = makeRoot();

    EXPECT_EQ(root.sidebarSelection(), Selection::localShell());
    EXPECT_EQ(highlights(), (std::vector<bool>{true, false}));
    // The page is found by name as a plain QWidget, and dynamic_cast then checks its C++ class.
    // The result is null both when the page is missing and when it is of another class.
    auto* shells =
        dynamic_cast<NerimLocalShellWorkspaceView*>(rootPart<QWidget>(root, "localShellPage"));
    ASSERT_NE(shells, nullptr);
    EXPECT_EQ(detail(root).currentWidget(), shells);
    EXPECT_NE(detail(root).currentWidget(), &placeholder(root));
    // One shell: its terminal page beside the placeholder page.
    ASSERT_TRUE(waitFor([&] { return shells->stack().count() == 2; }));

    // Choosing the entry again opens no second shell; the serial entry shows its screen.
    QTest::mouseClick(&sidebar(root).serialRow(), Qt::LeftButton);
    EXPECT_EQ(root.sidebarSelection(), Selection::serial());
    EXPECT_EQ(detail(root).currentWidget(), rootPart<QWidget>(root, "serialPage"));
    QTest::mouseClick(&sidebar(root).localShellRow(), Qt::LeftButton);
    EXPECT_EQ(detail(root).currentWidget(), shells);
    // The count is 2 already, so waiting for it would succeed at once. The pause gives an unwanted
    // second shell time to add its page before the count is read again.
    settle();
    EXPECT_EQ(shells->stack().count(), 2);
}

// The terminal a start or the user's choice shows takes the keyboard: typing reaches the
// shell without a click. A terminal that merely appears never takes it from a field.
TEST_F(RootViewTest, TheShownLocalShellTakesTheKeyboardFocus) {
    // A field of the window's own, beside the root.
    auto* field = new QLineEdit; // NOLINT(cppcoreguidelines-owning-memory): the window's
    // Placed in the layout before makeRoot shows the window, the field is already there to compete
    // for the first focus, so the terminal has to win it.
    window_->layout()->addWidget(field);
    auto& root = makeRoot();
    auto* shells =
        dynamic_cast<NerimLocalShellWorkspaceView*>(rootPart<QWidget>(root, "localShellPage"));
    ASSERT_NE(shells, nullptr);
    // True when the focused widget is a terminal view inside the page the stack shows now. The
    // placeholder page is ruled out, and a missing focus or page counts as false, so the lambda
    // can be polled while the shell is still starting.
    const auto terminalHasFocus = [&] {
        QWidget* focus = QApplication::focusWidget();
        auto* current = shells->stack().currentWidget();
        return focus != nullptr && current != nullptr && current != &shells->placeholder() &&
               current->isAncestorOf(focus) &&
               dynamic_cast<brisel::TerminalView*>(focus) != nullptr;
    };
    EXPECT_TRUE(waitFor(terminalHasFocus)) << "first start";

    // Typing in a field: neither a new layout nor the window's activation takes it away.
    field->setFocus();
    ASSERT_TRUE(waitFor([&] { return field->hasFocus(); }));
    // A changed width forces the layout to run again, which must not count as a reason to hand the
    // keyboard to the terminal.
    window_->resize(window_->width() + 40, window_->height());
    window_->clearFocus();
    // The field holds the focus already, so the check needs a pause in which a late focus change
    // could still happen.
    settle();
    EXPECT_TRUE(field->hasFocus());

    // Choosing the shown Local Shell again in the sidebar.
    QTest::mouseClick(&sidebar(root).localShellRow(), Qt::LeftButton);
    // The local shell is the current page already, so no page switch happens here: the choice
    // alone has to move the focus out of the field.
    EXPECT_TRUE(waitFor(terminalHasFocus)) << "chosen again in the sidebar";

    QTest::mouseClick(&sidebar(root).serialRow(), Qt::LeftButton);
    ASSERT_EQ(detail(root).currentWidget(), rootPart<QWidget>(root, "serialPage"));
    QTest::mouseClick(&sidebar(root).localShellRow(), Qt::LeftButton);
    EXPECT_TRUE(waitFor(terminalHasFocus)) << "chosen in the sidebar";

    // A second shell from the tab bar's plus button takes it too.
    const int pages = shells->stack().count();
    QWidget* first = QApplication::focusWidget();
    QWidget* plus = shells->frame().createControl();
    ASSERT_NE(plus, nullptr);
    QTest::mouseClick(plus, Qt::LeftButton);
    // With the placeholder and one shell, pages is 2, so this waits for a count of 3.
    ASSERT_TRUE(waitFor([&] { return shells->stack().count() == pages + 1; }));
    // A focused terminal alone could still be the first shell's, so the focus also has to sit on a
    // different widget than before the click.
    EXPECT_TRUE(waitFor([&] { return terminalHasFocus() && QApplication::focusWidget() != first; }))
        << "a new shell";
}

TEST_F(RootViewTest, WithoutLocalPagesTheLocalEntryShowsTheEmptyState) {
    auto& root = makeRoot(false);
    EXPECT_EQ(root.sidebarSelection(), Selection::localShell());
    // The selection stays on the local shell entry although no page stands behind it, so the
    // detail falls back to the placeholder, which shows its empty state because no hosts were
    // seeded.
    EXPECT_EQ(detail(root).currentWidget(), &placeholder(root));
    EXPECT_TRUE(placeholder(root).showsEmptyState());
}

// How the host whose menu opens stands with its connection.
enum class Connection { neverOpened, connected, connecting, reconnecting };

// One connection state with the menu texts expected for it. The list holds just the items that
// vary with the state, in menu order, in the notation of menuTexts: "断开连接 (off)" is that item
// disabled.
struct MenuCase {
    const char* name;
    Connection connection;
    std::vector<std::string> connectionItems;
};

// Cases print as their names.
void PrintTo(const MenuCase& example, std::ostream* out) {
    *out << example.name;
}

class HostMenuTest : public RootViewFixture, public ::testing::WithParamInterface<MenuCase> {};

// Brings a host into the state of the case, compares its whole menu, then triggers the item that
// ends the state and waits for the model to leave it. Every case finishes with the delete item,
// which may do no more than open the confirmation.
TEST_P(HostMenuTest, OffersTheConnectionItemsOfItsStateThenEditAndDelete) {
    const auto& param = GetParam();
    NerimTestServerConfig config;
    if (param.connection == Connection::connecting) {
        // The handshake's answer never comes: the workspace stays connecting.
        config.fault = {FrameFault::silence, FaultPoint::authResult, std::nullopt};
    }
    // The fault has to be in the configuration by now. With one set, startServer also skips its
    // own trusting connection, which would meet the same silence.
    auto& server = startServer(std::move(config));
    const auto target = host("Alpha", &server);
    const auto other = host("Beta");
    seedHosts({target, other});
    auto& root = makeRoot();
    // Alpha comes first by name, so it is selected at start and gets a workspace. The case that
    // needs a host without one looks at Beta instead.
    UUID subject = target.id;

    switch (param.connection) {
    case Connection::neverOpened:
        subject = other.id;
        // The precondition of the case: if merely showing the root had made a workspace for Beta,
        // the menu would no longer describe a host that was not opened.
        ASSERT_EQ(model_->workspaces().count(other.id), 0u);
        break;
    case Connection::connected:
    case Connection::reconnecting:
        // The workspace has to exist before at() is called below, since at() throws on a missing
        // key.
        ASSERT_TRUE(waitFor([&] { return model_->workspaces().count(target.id) == 1; }));
        ASSERT_TRUE(
            runOnGui([&] { return model_->workspaces().at(target.id)->ensureConnected(); }));
        ASSERT_TRUE(waitFor([&] { return model_->isConnected(target.id); }));
        if (param.connection == Connection::reconnecting) {
            // An open shell makes the workspace reconnect; a server that stops answering keeps
            // the first attempt running.
            auto workspace = model_->workspaces().at(target.id);
            hostView(root, target.id)->createShell();
            // The selected tab turning into a terminal shows that the shell was opened. Dropping
            // the connection earlier could leave the workspace with nothing to reconnect for.
            ASSERT_TRUE(waitFor([&] {
                return root.tabSelection(target.id).get().kind() == TabID::Kind::terminal;
            }));
            // Silence is set before the drop. In the other order the first reconnect could still
            // find an answering server and succeed before the menu is read.
            server.setConnectionAction(ConnectionAction::silence);
            server.dropConnections(ConnectionDrop::close);
            ASSERT_TRUE(waitFor([&] { return model_->isReconnecting(target.id); }))
                << model_->workspaces().at(target.id)->status().index();
        }
        break;
    case Connection::connecting: {
        ASSERT_TRUE(waitFor([&] { return model_->workspaces().count(target.id) == 1; }));
        auto workspace = model_->workspaces().at(target.id);
        // Started without waiting, because the server withholds its answer and runOnGui would
        // block until its timeout. The lambda's copy of the shared pointer keeps the workspace
        // alive while the attempt runs.
        asio::co_spawn(
            asio::any_io_executor(gui_->executor()),
            [workspace]() -> asio::awaitable<void> {
                // Cancelling the attempt later may end this call with an exception. The test
                // judges the outcome by the model's state, so the exception is dropped here.
                try {
                    co_await workspace->ensureConnected();
                } catch (...) {
                }
            },
            asio::detached);
        ASSERT_TRUE(waitFor([&] { return model_->isConnecting(target.id); }));
        break;
    }
    }
    // The items of the state come first and the common tail follows. For Connected this gives
    // 重新连接, 断开连接, a separator, 编辑, a separator, 删除.
    auto expected = param.connectionItems;
    for (const char* item : {"-", "编辑", "-", "删除"}) {
        expected.emplace_back(item);
    }
    EXPECT_EQ(menuTexts(subject), expected);

    // This block and the two after it use the state's own item and wait for the state to end.
    // NeverOpened matches none of them, as both of its connection items are disabled. The menu is
    // built anew for each choice, so the delete item further down comes from a menu for the
    // changed state.
    if (param.connection == Connection::connecting) {
        chooseMenuItem(subject, "取消连接");
        EXPECT_TRUE(waitFor([&] { return !model_->isConnecting(target.id); }));
    }
    if (param.connection == Connection::reconnecting) {
        chooseMenuItem(subject, "取消重连");
        EXPECT_TRUE(waitFor([&] { return !model_->isReconnecting(target.id); }));
    }
    if (param.connection == Connection::connected) {
        chooseMenuItem(subject, "断开连接");
        EXPECT_TRUE(waitFor([&] { return !model_->isConnected(target.id); }));
    }
    // The menu deletes nothing by itself.
    chooseMenuItem(subject, "删除");
    EXPECT_EQ(model_->hosts().size(), 2u);
    ASSERT_NE(deletionDialog(root), nullptr);
    // Escape declines the deletion, so the test ends without removing the host.
    QTest::keyClick(deletionDialog(root), Qt::Key_Escape);
}

// The last argument turns the name of a case into the ending of its test name. GoogleTest accepts
// letters, digits and underscores there and needs the names to be unique within the suite.
INSTANTIATE_TEST_SUITE_P(
    Cases, HostMenuTest,
    ::testing::Values(
        MenuCase{"NeverOpened", Connection::neverOpened, {"重新连接 (off)", "断开连接 (off)"}},
        MenuCase{"Connected", Connection::connected, {"重新连接", "断开连接"}},
        MenuCase{"Connecting", Connection::connecting, {"取消连接"}},
        MenuCase{"Reconnecting", Connection::reconnecting, {"取消重连"}}),
    [](const auto& info) { return std::string(info.param.name); });

// How the user leaves the deletion confirmation without deleting.
enum class Dismissal { cancelButton, escape, close };

// One way out of the confirmation, with the name its test is listed under.
struct DismissCase {
    const char* name;
    Dismissal dismissal;
};

// Cases print as their names.
void PrintTo(const DismissCase& example, std::ostream* out) {
    *out << example.name;
}

class DeletionDismissalTest : public RootViewFixture,
                              public ::testing::WithParamInterface<DismissCase> {};

// Opens the confirmation from Alpha's menu and leaves it in the way of the case. Afterwards the
// dialog is gone, no host is pending, both hosts remain and Alpha is still selected.
TEST_P(DeletionDismissalTest, DeletesNothingAndClearsThePendingHost) {
    const auto alpha = host("Alpha");
    seedHosts({alpha, host("Beta")});
    auto& root = makeRoot();
    chooseMenuItem(alpha.id, "删除");
    QMessageBox* dialog = deletionDialog(root);
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(waitFor([&] { return dialog->isVisible(); }));
    EXPECT_EQ(dialog->text().toStdString(), "删除 Alpha？");
    EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
    // The root holds the whole profile while the dialog is open, so the comparison covers all that
    // profile equality covers and not just the id.
    EXPECT_EQ(root.hostPendingDeletion(), std::optional<NerimHostProfile>(alpha));

    switch (GetParam().dismissal) {
    case Dismissal::cancelButton:
        button(*dialog, "取消")->click();
        break;
    case Dismissal::escape:
        QTest::keyClick(dialog, Qt::Key_Escape);
        break;
    case Dismissal::close:
        dialog->close();
        break;
    }
    // The lookup goes by object name and finds a hidden dialog too, so null means that the dialog
    // has been destroyed, not merely closed. The dialog pointer must not be used after this wait.
    EXPECT_TRUE(waitFor([&] { return deletionDialog(root) == nullptr; }));
    EXPECT_EQ(root.hostPendingDeletion(), std::nullopt);
    EXPECT_EQ(model_->hosts().size(), 2u);
    EXPECT_EQ(root.sidebarSelection(), Selection::host(alpha.id));
}

INSTANTIATE_TEST_SUITE_P(Cases, DeletionDismissalTest,
                         ::testing::Values(DismissCase{"CancelButton", Dismissal::cancelButton},
                                           DismissCase{"Escape", Dismissal::escape},
                                           DismissCase{"Close", Dismissal::close}),
                         [](const auto& info) { return std::string(info.param.name); });

// The hosts are seeded in reverse and ordered by name as Alpha, Beta, Gamma. Removing the selected
// Alpha therefore leaves Beta as the first one, which both the model and the root have to select.
TEST_F(RootViewTest, ConfirmedDeletionOfTheSelectedHostSelectsTheFirstRemainingOne) {
    const auto alpha = host("Alpha");
    const auto beta = host("Beta");
    const auto gamma = host("Gamma");
    seedHosts({gamma, beta, alpha});
    auto& root = makeRoot();
    ASSERT_EQ(root.sidebarSelection(), Selection::host(alpha.id));

    chooseMenuItem(alpha.id, "删除");
    ASSERT_NE(deletionDialog(root), nullptr);
    button(*deletionDialog(root), "删除 Host")->click();

    // The click just starts the deletion. Once the model's list has shrunk, its own selection must
    // already be right, while the root may follow in a later turn, which is why its checks below
    // wait.
    ASSERT_TRUE(waitFor([&] { return model_->hosts().size() == 2; }));
    EXPECT_EQ(model_->selectedHostID(), std::optional<UUID>(beta.id));
    EXPECT_TRUE(waitFor([&] { return root.sidebarSelection() == Selection::host(beta.id); }));
    EXPECT_TRUE(waitFor([&] {
        // The list is now local shell, serial, Beta, Gamma, so the same flags that marked Alpha
        // before now stand for Beta.
        return highlights() == std::vector<bool>{false, false, true, false};
    }));
    EXPECT_EQ(hostView(root, alpha.id), nullptr);
    EXPECT_TRUE(waitFor([&] { return detail(root).currentWidget() == hostView(root, beta.id); }));
}

// Unlike a first start without hosts, which opens the local shell, losing the last host while the
// root is shown leaves nothing selected.
TEST_F(RootViewTest, DeletingTheLastHostLeavesTheEmptyState) {
    const auto alpha = host("Alpha");
    seedHosts({alpha});
    auto& root = makeRoot();
    chooseMenuItem(alpha.id, "删除");
    button(*deletionDialog(root), "删除 Host")->click();

    ASSERT_TRUE(waitFor([&] { return model_->hosts().empty(); }));
    EXPECT_TRUE(waitFor([&] { return detail(root).currentWidget() == &placeholder(root); }));
    EXPECT_TRUE(placeholder(root).showsEmptyState());
    EXPECT_EQ(root.effectiveSelection(), std::nullopt);
    // Two flags remain because no host rows are left, and both are false: the root does not fall
    // back to the local shell.
    EXPECT_EQ(highlights(), (std::vector<bool>{false, false}));
}

TEST_F(RootViewTest, DeleteKeyOnAFocusedHostRowAsksBeforeDeleting) {
    const auto alpha = host("Alpha");
    const auto beta = host("Beta");
    seedHosts({alpha, beta});
    auto& root = makeRoot();
    NerimHostRow* row = sidebar(root).hostRow(beta.id);
    ASSERT_NE(row, nullptr);
    // Focus goes to Beta while Alpha stays selected, so the test can tell whether the key acts on
    // the focused row or on the selection.
    row->setFocus();
    ASSERT_TRUE(waitFor([&] { return row->hasFocus(); }));

    QTest::keyClick(row, Qt::Key_Delete);
    ASSERT_NE(deletionDialog(root), nullptr);
    EXPECT_EQ(root.hostPendingDeletion(), std::optional<NerimHostProfile>(beta));
    // A deletion that did not wait for the answer would finish in a later turn, so the pause comes
    // before the hosts are counted.
    settle();
    EXPECT_EQ(model_->hosts().size(), 2u);

    button(*deletionDialog(root), "删除 Host")->click();
    ASSERT_TRUE(waitFor([&] { return model_->hosts().size() == 1; }));
    EXPECT_EQ(model_->hosts().front().id, alpha.id);
}

TEST_F(RootViewTest, DeletingAnUnselectedHostKeepsTheSelectionAndForgetsItsTab) {
    const auto alpha = host("Alpha");
    const auto beta = host("Beta");
    seedHosts({alpha, beta});
    auto& root = makeRoot();
    // No shell stands behind these ids. They are simply values other than home, so the test can
    // see which of the two entries survives the deletion.
    root.tabSelection(alpha.id).set(TabID::terminal("a-1"));
    root.tabSelection(beta.id).set(TabID::terminal("b-1"));

    chooseMenuItem(beta.id, "删除");
    button(*deletionDialog(root), "删除 Host")->click();

    ASSERT_TRUE(waitFor([&] { return model_->hosts().size() == 1; }));
    EXPECT_EQ(root.sidebarSelection(), Selection::host(alpha.id));
    EXPECT_EQ(model_->selectedHostID(), std::optional<UUID>(alpha.id));
    // Looks into the stored map itself: tabSelection answers home for a host without an entry, so
    // it could not show whether the entry was removed or merely reset.
    EXPECT_EQ(root.hostNavigationState().selections().count(beta.id), 0u);
    EXPECT_EQ(root.tabSelection(alpha.id).get(), TabID::terminal("a-1"));
    // A later host with the old id's tab never inherits it: the entry is gone, so home.
    EXPECT_EQ(root.tabSelection(beta.id).get(), TabID::home());
}

TEST_F(RootViewTest, ReturningToAHostShowsItsTerminalTabAgainInTheSameView) {
    auto& server = startServer();
    const auto alpha = host("Alpha", &server);
    const auto beta = host("Beta", &server);
    seedHosts({alpha, beta});
    auto& root = makeRoot();
    // The pointer is kept to compare identity later: coming back to Alpha must show this very view
    // and not a new one for the same host.
    auto* alphaView = hostView(root, alpha.id);
    ASSERT_NE(alphaView, nullptr);
    ASSERT_TRUE(runOnGui([&] { return model_->workspaces().at(alpha.id)->ensureConnected(); }));
    ASSERT_TRUE(waitFor([&] { return model_->isConnected(alpha.id); }));
    alphaView->createShell();
    ASSERT_TRUE(
        waitFor([&] { return root.tabSelection(alpha.id).get().kind() == TabID::Kind::terminal; }));
    const TabID terminal = root.tabSelection(alpha.id).get();

    QTest::mouseClick(sidebar(root).hostRow(beta.id), Qt::LeftButton);
    ASSERT_EQ(root.sidebarSelection(), Selection::host(beta.id));
    ASSERT_TRUE(waitFor([&] { return detail(root).currentWidget() == hostView(root, beta.id); }));
    // The tab is kept per host, so Alpha's terminal tab has no effect on Beta, which opens on its
    // home tab.
    EXPECT_EQ(root.tabSelection(beta.id).get(), TabID::home());

    QTest::mouseClick(sidebar(root).hostRow(alpha.id), Qt::LeftButton);
    // Checked without waiting: Alpha's view still exists, so the click itself has to bring it
    // back.
    EXPECT_EQ(detail(root).currentWidget(), alphaView);
    EXPECT_EQ(hostView(root, alpha.id), alphaView);
    EXPECT_EQ(alphaView->resolvedTab(), std::optional<TabID>(terminal));
    // The host's terminal shown again takes the keyboard.
    EXPECT_TRUE(waitFor([&] {
        // Focus somewhere in Alpha's view is not enough; it has to be on a terminal view inside
        // it.
        QWidget* focus = QApplication::focusWidget();
        return focus != nullptr && alphaView->isAncestorOf(focus) &&
               dynamic_cast<brisel::TerminalView*>(focus) != nullptr;
    }));
}

TEST_F(RootViewTest, SavingANewHostClosesTheEditorAtOnceThenSelectsTheHost) {
    auto& server = startServer();
    seedHosts({host("Alpha")});
    auto& root = makeRoot();
    // Alpha would be selected at start. Moving to the local shell first makes the later jump to
    // the new host a real change of selection.
    root.select(Selection::localShell());
    // startServer has put a key into the keyring, and the model loads it after its start. The test
    // picks no key in the form yet expects Save to be enabled, so the keys are awaited before the
    // editor opens.
    ASSERT_TRUE(waitFor([&] { return !model_->keys().empty(); }));

    auto* add = qobject_cast<QAbstractButton*>(&sidebar(root).addHostButton());
    ASSERT_NE(add, nullptr);
    add->click();
    // Saving may destroy the editor, and QPointer then turns null instead of dangling, which the
    // check after the click relies on.
    QPointer<NerimHostEditor> editor = hostEditor(root);
    ASSERT_NE(editor, nullptr);
    // With the editor open, no editing host means that the form creates a new one. Editing from
    // the menu sets it to the profile instead.
    EXPECT_EQ(root.editingHost(), std::nullopt);
    ASSERT_TRUE(waitFor([&] { return editor->isVisible(); }));
    editor->nameField().setText(QStringLiteral("Zeta"));
    editor->hostField().setText(QStringLiteral("127.0.0.1"));
    editor->portField().setText(QString::number(server.port()));
    editor->usernameField().setText(QStringLiteral("tester"));
    ASSERT_TRUE(editor->saveButton().isEnabled());
    editor->saveButton().click();
    // There is no wait here on purpose: the editor has to be hidden or destroyed when the click
    // returns, before the model lists the new host.
    EXPECT_TRUE(editor.isNull() || !editor->isVisible());

    ASSERT_TRUE(waitFor([&] { return model_->hosts().size() == 2; }));
    UUID saved;
    // The id is made during saving and is unknown to the test, so the new profile is found by its
    // name.
    for (const auto& profile : model_->hosts()) {
        if (profile.name == "Zeta") {
            saved = profile.id;
        }
    }
    EXPECT_TRUE(waitFor([&] { return root.sidebarSelection() == Selection::host(saved); }));
    EXPECT_EQ(model_->selectedHostID(), std::optional<UUID>(saved));
    EXPECT_TRUE(waitFor([&] { return detail(root).currentWidget() == hostView(root, saved); }));
    EXPECT_EQ(root.editingHost(), std::nullopt);
}

TEST_F(RootViewTest, EditingFromTheMenuFillsTheFormAndClosingItForgetsTheHost) {
    const auto alpha = host("Alpha");
    seedHosts({alpha});
    auto& root = makeRoot();
    chooseMenuItem(alpha.id, "编辑");
    ASSERT_NE(hostEditor(root), nullptr);
    EXPECT_EQ(root.editingHost(), std::optional<NerimHostProfile>(alpha));
    EXPECT_EQ(hostEditor(root)->nameField().text().toStdString(), "Alpha");
    QTest::keyClick(hostEditor(root), Qt::Key_Escape);
    EXPECT_TRUE(waitFor([&] { return hostEditor(root) == nullptr; }));
    EXPECT_EQ(root.editingHost(), std::nullopt);
}

// Hides the sidebar, picks a tab and opens the settings, then switches to English. The texts have
// to change in place: the same sheet stays open, and the selection, the tab and the collapsed
// sidebar all survive.
TEST_F(RootViewTest, LanguageSwitchWithSettingsOpenKeepsSelectionAndCollapsedSidebar) {
    const auto alpha = host("Alpha");
    seedHosts({alpha, host("Beta")});
    auto& root = makeRoot();
    QTest::keyClick(window_.get(), Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_EQ(root.splitViewVisibility(), NerimRootView::SplitViewVisibility::detailOnly);
    EXPECT_EQ(root.topBarLeadingInset(), 0);
    root.tabSelection(alpha.id).set(TabID::terminal("t-1"));
    root.showSettings();
    // If the language switch rebuilt the sheet, the old one would be destroyed and this pointer
    // would turn null, which is checked after the switch.
    QPointer<NerimSettingsView> sheet = rootPart<NerimSettingsView>(root, "settingsSheet");
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(waitFor([&] { return sheet->isVisible(); }));

    languagePreferences_->setLanguage(NerimAppLanguage::english);

    // The overview's accessible name serves as the signal that the new language has reached the
    // root. It can be read although the detail shows the host's view at this point.
    ASSERT_TRUE(waitFor([&] {
        return placeholder(root).overview().accessibleName() ==
               QStringLiteral("Connection Overview");
    }));
    EXPECT_EQ(root.locale().name().toStdString(), "en_US");
    ASSERT_FALSE(sheet.isNull());
    EXPECT_TRUE(sheet->isVisible());
    bool english = false;
    for (auto* label : sheet->findChildren<QLabel*>()) {
        english = english || label->text() == QStringLiteral("Settings");
    }
    EXPECT_TRUE(english);
    EXPECT_EQ(root.sidebarSelection(), Selection::host(alpha.id));
    EXPECT_EQ(root.splitViewVisibility(), NerimRootView::SplitViewVisibility::detailOnly);
    // The first pane of the splitter is the sidebar, and a width of 0 shows that new texts did not
    // push it open again.
    EXPECT_EQ(splitter(root).sizes().value(0), 0);
    EXPECT_EQ(root.tabSelection(alpha.id).get(), TabID::terminal("t-1"));
    EXPECT_EQ(detail(root).currentWidget(), hostView(root, alpha.id));

    // With the sheet closed, the same key shows the sidebar again at its width.
    sheet->close();
    ASSERT_TRUE(waitFor([&] { return sheet.isNull() || !sheet->isVisible(); }));
    // The sheet took the activation while it was open, and the key works as a window shortcut, so
    // the main window has to be active again before it is pressed.
    window_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
    QTest::keyClick(window_.get(), Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(root.splitViewVisibility(), NerimRootView::SplitViewVisibility::all);
    EXPECT_GE(splitter(root).sizes().value(0), NerimSidebarView::minimumWidth);
    EXPECT_LE(splitter(root).sizes().value(0), NerimSidebarView::maximumWidth);
}

// Qt's standard buttons, as every alert and sheet that uses them shows them.
QString standardCancelText() {
    // A new box is built on every call because Qt translates the label when the button is created.
    // A kept box would not serve as a fresh sample of the language now in force.
    QDialogButtonBox buttons(QDialogButtonBox::Cancel);
    return buttons.button(QDialogButtonBox::Cancel)->text();
}

TEST_F(RootViewTest, QtOwnTextsFollowTheInterfaceLanguage) {
    makeRoot();
    EXPECT_EQ(standardCancelText(), QStringLiteral("取消"));

    languagePreferences_->setLanguage(NerimAppLanguage::english);
    ASSERT_TRUE(waitFor([&] { return standardCancelText() == QStringLiteral("Cancel"); }));

    // Switching back checks the other direction too: the Chinese texts have to return after
    // English has replaced them once.
    languagePreferences_->setLanguage(NerimAppLanguage::simplifiedChinese);
    EXPECT_TRUE(waitFor([&] { return standardCancelText() == QStringLiteral("取消"); }));
}

// How the user closes the error alert.
enum class AlertClose { okButton, escape, close };

// One way to close the alert, with the name its test is listed under.
struct AlertCase {
    const char* name;
    AlertClose how;
};

// Cases print as their names.
void PrintTo(const AlertCase& example, std::ostream* out) {
    *out << example.name;
}

class ErrorAlertTest : public RootViewFixture, public ::testing::WithParamInterface<AlertCase> {};

// The message lives in the model and the alert follows it. Closing the alert has to clear the
// message, and a later message has to bring up an alert again.
TEST_P(ErrorAlertTest, AnyDismissalClearsTheMessageUntilANewError) {
    auto& root = makeRoot();
    model_->setErrorMessage("密钥读取失败 #1");
    ASSERT_TRUE(
        waitFor([&] { return errorAlert(root) != nullptr && errorAlert(root)->isVisible(); }));
    QMessageBox* alert = errorAlert(root);
    EXPECT_EQ(alert->windowTitle().toStdString(), "Nerim");
    EXPECT_EQ(alert->text().toStdString(), "密钥读取失败 #1");
    EXPECT_EQ(alert->windowModality(), Qt::WindowModal);

    switch (GetParam().how) {
    case AlertClose::okButton:
        button(*alert, "好")->click();
        break;
    case AlertClose::escape:
        QTest::keyClick(alert, Qt::Key_Escape);
        break;
    case AlertClose::close:
        alert->close();
        break;
    }
    // Both halves are awaited together: the message is cleared and the alert destroyed. The alert
    // pointer must not be used from here on.
    ASSERT_TRUE(waitFor([&] { return !model_->errorMessage() && errorAlert(root) == nullptr; }));
    // If the root still acted on the old message, the alert would come back in a later turn, so
    // the absence is checked again after a pause.
    settle();
    EXPECT_EQ(errorAlert(root), nullptr);

    // The second text differs from the first, so an alert with old content cannot pass for the new
    // one.
    model_->setErrorMessage("密钥读取失败 #2");
    ASSERT_TRUE(waitFor([&] { return errorAlert(root) != nullptr; }));
    EXPECT_EQ(errorAlert(root)->text().toStdString(), "密钥读取失败 #2");
}

INSTANTIATE_TEST_SUITE_P(Cases, ErrorAlertTest,
                         ::testing::Values(AlertCase{"OkButton", AlertClose::okButton},
                                           AlertCase{"Escape", AlertClose::escape},
                                           AlertCase{"Close", AlertClose::close}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RootViewTest, ShownRootSynchronizesTheHostsThroughTheKeyring) {
    // A service of its own: other tests' hosts stay out of this keyring's items.
    hostSyncStore_ = std::make_shared<NerimHostKeychainStore>(
        core_.executor(), std::make_shared<SecretServiceStore>(), pool_, localization_,
        "app.nerim-shell.hosts.test-" + UUID::random().lowercaseString());
    // The store has to be set before makeRoot, which hands it to the model. Without one the model
    // does not synchronize, and the wait below would time out.
    seedHosts({host("Alpha")});
    makeRoot();
    EXPECT_TRUE(waitFor(
        [&] { return std::holds_alternative<NerimHostSyncReady>(model_->hostSyncStatus()); }));
}

// Counts the passes the model starts on the real keyring store.
class CountingSyncStore final : public NerimHostSyncStoring {
public:
    explicit CountingSyncStore(std::shared_ptr<NerimHostSyncStoring> real)
        : real_(std::move(real)) {}
    asio::awaitable<std::vector<NerimHostSyncEntry>>
    synchronize(std::vector<NerimHostSyncEntry> local) override {
        // Counted before the real store runs, so a pass that is still running or ends in an
        // exception is included. A test that needs a finished pass has to check the model's
        // progress flag as well.
        ++passes_;
        co_return co_await real_->synchronize(std::move(local));
    }
    int passes() const { return passes_; }

private:
    std::shared_ptr<NerimHostSyncStoring> real_;
    int passes_ = 0; // the model calls on the GUI thread
};

// Counts passes under the fake clock to show that the sync loop lives as long as the window is
// shown: it runs on show and at the beat, stops on close and starts again on the next show.
TEST_F(RootViewTest, ClosingTheWindowEndsTheSyncLoopAndShowingItStartsAgain) {
    auto store = std::make_shared<CountingSyncStore>(std::make_shared<NerimHostKeychainStore>(
        core_.executor(), std::make_shared<SecretServiceStore>(), pool_, localization_,
        "app.nerim-shell.hosts.test-" + UUID::random().lowercaseString()));
    // The fixture member takes the store under its interface for makeRoot, while the local pointer
    // keeps the concrete type for reading the count.
    hostSyncStore_ = store;
    seedHosts({host("Alpha")});
    makeRoot();
    // The loop is at rest when the count is exact, no pass is running and one sleeper waits on the
    // clock. The sleeper matters: time advanced before the loop has gone to sleep would come too
    // early to wake it.
    const auto asleepAfter = [&](int passes) {
        return waitFor([&] {
            return store->passes() == passes && !model_->hostSyncInProgress() &&
                   syncClock_->sleeperCount() == 1;
        });
    };
    // The first pass runs on show, the next one at the beat.
    ASSERT_TRUE(asleepAfter(1));
    // The clock moves by hand, so these 30 seconds pass at once and take the count from 1 to 2.
    syncClock_->advance(std::chrono::seconds(30));
    ASSERT_TRUE(asleepAfter(2));

    // Closed, the loop stops sleeping: no beat is left to wake.
    window_->close();
    ASSERT_TRUE(waitFor([&] { return syncClock_->sleeperCount() == 0; }));
    // Twice the step that brought the second pass. A loop that had survived the close would start
    // a third one.
    syncClock_->advance(std::chrono::seconds(60));
    // A trip through the GUI queue lets work that the advance may have queued there run first, so
    // an unwanted pass would be counted before the check.
    ASSERT_TRUE(runOnGui([]() -> asio::awaitable<void> { co_return; }));
    EXPECT_EQ(store->passes(), 2);
    EXPECT_FALSE(model_->hostSyncInProgress());

    // The third pass comes without any advance of the clock, so it is the show itself that starts
    // it.
    window_->show();
    EXPECT_TRUE(asleepAfter(3));
}

TEST_F(RootViewTest, PlaceholderCardsSelectTheirHost) {
    const auto alpha = host("Alpha");
    const auto beta = host("Beta");
    seedHosts({alpha, beta});
    auto& root = makeRoot();
    // Clearing the selection brings up the overview, since Alpha would otherwise be selected and
    // its view shown.
    root.select(std::nullopt);
    ASSERT_EQ(detail(root).currentWidget(), &placeholder(root));
    ASSERT_FALSE(placeholder(root).showsEmptyState());
    ASSERT_EQ(placeholder(root).cards().size(), 2u);
    // The cards follow the order by name, so index 1 is Beta. Alpha was selected at start, so its
    // card would prove less.
    QTest::mouseClick(placeholder(root).cards()[1], Qt::LeftButton);
    EXPECT_EQ(root.sidebarSelection(), Selection::host(beta.id));
    EXPECT_EQ(model_->selectedHostID(), std::optional<UUID>(beta.id));
}

} // namespace
} // namespace nerim::test
