// The host context menu: which items it offers for each connection state, what each reports,
// and that it reads the model's facts when it opens rather than those of the last snapshot.
#include "sidebar_fixture.h"

namespace nerim {
namespace {

using test::MenuLine;
using test::menuLines;
using test::profile;

// One row of the table: `state` goes into the sidebar as the menu part of a host row, and `lines`
// is the whole expected menu in order, dividers included, so a missing, extra or moved item fails
// the case.
struct MenuCase {
    const char* name;
    NerimHostMenuState state;
    std::vector<MenuLine> lines;
};

// GoogleTest finds this by argument lookup when it prints the parameter, so it has to stay in the
// namespace of MenuCase. Without it a failing case would be described by its raw bytes instead of
// its name.
std::ostream& operator<<(std::ostream& out, const MenuCase& c) {
    return out << c.name;
}

// This has to equal what menuLines writes for a separator, the text "-" and enabled true, or no
// expected list with a divider in it could match.
const MenuLine divider{"-", true};
const MenuLine edit{"编辑", true};
const MenuLine remove{"删除", true};

class HostMenuTableTest : public test::SidebarFixture,
                          public ::testing::WithParamInterface<MenuCase> {};

TEST_P(HostMenuTableTest, OffersTheItemsOfTheConnectionState) {
    const auto& c = GetParam();
    auto& sidebar = makeSidebar();
    auto host = profile("alpha");
    // The status stays nullopt in each case, so the menu state is the only thing that differs from
    // one case to the next.
    sidebar.setContent(content({row(host, std::nullopt, false, c.state)}));
    QMenu menu;
    sidebar.buildHostMenu(host.id, menu);
    EXPECT_EQ(menuLines(menu), c.lines);
}

// Fields left out of a state keep their defaults. The SSH case differs from the Nerim one only by
// leaving out `canUseNerimClient`, and the reconnect item turns from enabled to disabled while
// disconnect stays enabled. The names become part of the test names through the lambda at the end,
// so they must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, HostMenuTableTest,
    ::testing::Values(
        MenuCase{"Connecting",
                 {.isConnecting = true},
                 {{"取消连接", true}, divider, edit, divider, remove}},
        // A connecting host whose task is also reconnecting still offers only one cancel item.
        MenuCase{"ConnectingWinsOverReconnecting",
                 {.isConnecting = true, .isReconnecting = true},
                 {{"取消连接", true}, divider, edit, divider, remove}},
        MenuCase{"Reconnecting",
                 {.isReconnecting = true},
                 {{"取消重连", true}, divider, edit, divider, remove}},
        MenuCase{"ConnectedNerimHost",
                 {.isConnected = true, .canUseNerimClient = true},
                 {{"重新连接", true}, {"断开连接", true}, divider, edit, divider, remove}},
        // An SSH host never has a Nerim client to reconnect through.
        MenuCase{"ConnectedSSHHost",
                 {.isConnected = true},
                 {{"重新连接", false}, {"断开连接", true}, divider, edit, divider, remove}},
        MenuCase{"NeverOpened",
                 {},
                 {{"重新连接", false}, {"断开连接", false}, divider, edit, divider, remove}}),
    [](const auto& info) { return std::string(info.param.name); });

// Base for the tests without a parameter. They can't share HostMenuTableTest, because GoogleTest
// accepts a parameterized fixture only with TEST_P.
class HostMenuTest : public test::SidebarFixture {
protected:
    // Finds an item by its exact shown text, so the text must be in the language the test runs in.
    // Gives null when no item matches.
    QAction* action(QMenu& menu, const QString& text) {
        for (auto* a : menu.actions()) {
            if (a->text() == text) {
                return a;
            }
        }
        return nullptr;
    }
};

// Three hosts in three different states share one sidebar, so a command that carried the id of
// another row would show up in the comparison of ids.
TEST_F(HostMenuTest, EachItemReportsItsCommandForTheRowsHost) {
    auto& sidebar = makeSidebar();
    auto alpha = profile("alpha");
    auto beta = profile("beta");
    sidebar.setContent(
        content({row(alpha, NerimWorkspaceConnecting{}, false, {.isConnecting = true}),
                 row(beta, NerimWorkspaceReconnecting{2}, false, {.isReconnecting = true}),
                 row(profile("gamma"), NerimWorkspaceConnected{}, false,
                     {.isConnected = true, .canUseNerimClient = true})}));
    // The profile of gamma was made inline with a random id, so the host is read back from the
    // last row. This relies on the rows keeping the order of the content.
    auto gamma = sidebar.hostRows().back()->value().host;
    struct Case {
        UUID host;
        const char* item;
        std::optional<NerimHostConnectionCommand> command;
    };
    // The connected host appears twice because its menu offers two commands, while a connecting or
    // reconnecting host offers one.
    const Case cases[] = {
        {alpha.id, "取消连接", NerimHostConnectionCommand::cancelConnect},
        {beta.id, "取消重连", NerimHostConnectionCommand::cancelReconnect},
        {gamma.id, "重新连接", NerimHostConnectionCommand::recoverConnection},
        {gamma.id, "断开连接", NerimHostConnectionCommand::disconnect},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.item);
        // The record grows over the whole test. Emptying it here lets the size check below count
        // just the report of this one item.
        commands_.clear();
        QMenu menu;
        sidebar.buildHostMenu(c.host, menu);
        auto* a = action(menu, QString::fromUtf8(c.item));
        // Stops the test here when the item is absent, since the next line uses the pointer.
        ASSERT_NE(a, nullptr);
        a->trigger();
        ASSERT_EQ(commands_.size(), 1U);
        EXPECT_EQ(commands_[0].first, c.host);
        EXPECT_EQ(commands_[0].second, *c.command);
    }
    QMenu menu;
    sidebar.buildHostMenu(beta.id, menu);
    action(menu, "编辑")->trigger();
    action(menu, "删除")->trigger();
    // Comparing with a list of one id checks both that the edit was reported once and that it
    // named beta.
    EXPECT_EQ(edits_, std::vector<UUID>{beta.id});
    // "删除" only asks: the sidebar selects, edits and deletes nothing else.
    EXPECT_EQ(deletions_, std::vector<UUID>{beta.id});
    EXPECT_TRUE(selections_.empty());
    EXPECT_EQ(sidebar.hostRows().size(), 3U);
}

TEST_F(HostMenuTest, ReadsTheModelWhenItOpens) {
    auto actions = recordingActions();
    NerimHostMenuState now{.isReconnecting = true};
    // `now` is captured by reference, so assigning to it later changes what the next menu is built
    // from without a new snapshot.
    actions.menuState = [&](const UUID&) -> std::optional<NerimHostMenuState> { return now; };
    auto& sidebar = makeSidebar(std::move(actions));
    auto host = profile("alpha");
    // The snapshot is older: it still says connected.
    sidebar.setContent(content({row(host, NerimWorkspaceConnected{}, false,
                                    {.isConnected = true, .canUseNerimClient = true})}));
    QMenu first;
    sidebar.buildHostMenu(host.id, first);
    // The snapshot would have put "重新连接" first, so seeing the cancel item shows that the answer of
    // `menuState` was used.
    EXPECT_EQ(menuLines(first).front(), (MenuLine{"取消重连", true}));
    // The assignment also sets `canUseNerimClient` back to its default. The reconnect item must
    // now be disabled, whereas both the snapshot and the previous answer would give a different
    // first line.
    now = {.isConnected = true};
    QMenu second;
    sidebar.buildHostMenu(host.id, second);
    EXPECT_EQ(menuLines(second).front(), (MenuLine{"重新连接", false}));
}

TEST_F(HostMenuTest, EnglishTexts) {
    // The localization was already built with Chinese in SetUp, so these texts also depend on it
    // following a later change in the defaults.
    useEnglish();
    auto& sidebar = makeSidebar();
    auto host = profile("alpha");
    sidebar.setContent(content({row(host, std::nullopt, false, {.isConnecting = true})}));
    QMenu connecting;
    sidebar.buildHostMenu(host.id, connecting);
    EXPECT_EQ(
        menuLines(connecting),
        (std::vector<MenuLine>{
            {"Cancel Connecting", true}, divider, {"Edit", true}, divider, {"Delete", true}}));
    sidebar.setContent(content({row(host)}));
    QMenu idle;
    sidebar.buildHostMenu(host.id, idle);
    EXPECT_EQ(menuLines(idle).front(), (MenuLine{"Reconnect", false}));
    EXPECT_EQ(menuLines(idle)[1], (MenuLine{"Disconnect", false}));
}

// Goes through a real context menu event rather than calling buildHostMenu. Only beta is
// reconnecting, so the first line of the menu tells which row it was opened for.
TEST_F(HostMenuTest, RightClickOpensTheMenuOfThatRow) {
    auto& sidebar = makeSidebar();
    auto alpha = profile("alpha");
    auto beta = profile("beta");
    sidebar.setContent(
        content({row(alpha), row(beta, std::nullopt, false, {.isReconnecting = true})}));
    auto* betaRow = sidebar.hostRow(beta.id);
    QContextMenuEvent click(QContextMenuEvent::Mouse, betaRow->rect().center(),
                            betaRow->mapToGlobal(betaRow->rect().center()));
    // sendEvent delivers at once and doesn't take ownership, which is why the event can live on
    // the stack.
    QApplication::sendEvent(betaRow, &click);
    auto* menu = waitForMenu();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menuLines(*menu).front(), (MenuLine{"取消重连", true}));
    QTest::keyClick(menu, Qt::Key_Escape);
    // Closing may need the event loop to run, so the test waits for the sidebar to forget its menu
    // instead of checking right after the key.
    EXPECT_TRUE(QTest::qWaitFor([&] { return sidebar.openMenu() == nullptr; }, 10000));
    EXPECT_TRUE(deletions_.empty());
    EXPECT_TRUE(commands_.empty());
}

} // namespace
} // namespace nerim
