// The host workspace view of an SSH host served by a private OpenSSH sshd, through the real SSH
// client: what it offers in place of the Nerim-only controls.
#include <QAbstractButton>
#include <QLabel>
#include <QTest>

#include <core/ssh/nerim_ssh_environment.h>
#include <support/gui_golden.h>
#include <support/gui_shots.h>
#include <support/local_sshd.h>
#include <ui/model/nerim_ssh_connection.h>
#include <ui/shared/nerim_overview_card_button.h>

#include "host_view_fixture.h"

namespace nerim::test {
namespace {

class SSHHostViewTest : public HostViewFixture {
protected:
    void SetUp() override {
        HostViewFixture::SetUp();
        LocalSSHDOptions options;
        options.authorizedKeys = {identity_.authorizedKey()};
        sshd_ = std::make_unique<LocalSSHD>(options);
        hostKeys_ = std::make_shared<NerimSSHKnownHostKeys>(
            std::make_shared<UserDefaults>(folder_.path() / "ssh-defaults.json"));
        sshConnector_ = makeSSHConnector(NerimSSHEnvironment{core_.executor(), hostKeys_, {}});
        hostPort_ = sshd_->port();
        hostUser_ = LocalSSHD::userName();
        makeView(NerimHostProtocol::ssh);
        connect();
    }
    void TearDown() override {
        HostViewFixture::TearDown();
        sshd_.reset();
    }

    std::unique_ptr<LocalSSHD> sshd_;
    std::shared_ptr<NerimSSHKnownHostKeys> hostKeys_;
};

TEST_F(SSHHostViewTest, OffersCloseInPlaceOfTheNerimOnlyControls) {
    const std::string id = createShellFromOverview();
    // The tab's menu: one item, which ends the shell at once.
    EXPECT_EQ(menuTexts(TabID::terminal(id)), std::vector<std::string>{text("关闭 SSH Shell")});

    view_->selectTab(TabID::home());
    ASSERT_TRUE(waitFor([&] { return view_->terminalCard(id) != nullptr; }));
    settle();
    QWidget* card = view_->terminalCard(id);
    // No rename icon, no context menu, the shell-number line padded 62; no ports list.
    std::vector<QString> icons;
    for (auto* button : card->findChildren<QAbstractButton*>()) {
        if (!button->objectName().isEmpty()) {
            icons.push_back(button->objectName());
        }
    }
    EXPECT_EQ(icons, (std::vector<QString>{"打开终端", "结束终端"}));
    auto* cardButton = card->findChild<NerimOverviewCardButton*>();
    ASSERT_NE(cardButton, nullptr);
    EXPECT_NE(cardButton->contextMenuPolicy(), Qt::CustomContextMenu);
    auto* footer = card->findChild<QLabel*>(QStringLiteral("footer"));
    ASSERT_NE(footer, nullptr);
    EXPECT_EQ(footer->contentsMargins().right(), 62);
    EXPECT_EQ(view_->portsList(), nullptr);
    EXPECT_TRUE(keepShotsAtRatios(*window_, shotFolder("NERIM_VIEW_SHOTS", folder_.path()),
                                  "host-overview-ssh"));
    for (const qreal ratio : {1.0, 1.5, 2.0}) {
        EXPECT_TRUE(widgetMatchesGoldenIn(*window_, ratio, NERIM_UI_HOST_WORKSPACE_GOLDENS,
                                          "host-overview-ssh@" +
                                              std::to_string(static_cast<int>(ratio * 10)) + "x10",
                                          "NERIM_VIEW_SHOTS"));
    }

    QMenu menu;
    view_->tabMenu(TabID::terminal(id), menu);
    ASSERT_EQ(menu.actions().size(), 1);
    menu.actions().front()->trigger();
    ASSERT_TRUE(waitFor([&] { return view_->tabItems().empty(); }));
    EXPECT_TRUE(workspace_->remoteTerminals().empty());
}

// The serving sshd dies under a live shell: the tab says the shell cannot come back, shows no
// caret and drops keystrokes without the read-only warning; connecting again leaves it so.
TEST_F(SSHHostViewTest, KilledServerLeavesADeadTabThatSaysSoAndTakesNoInput) {
    const std::string id = createShellFromOverview();
    ASSERT_TRUE(waitFor([&] { return view_->surface().currentBridge() != nullptr; }));
    auto bridge = view_->surface().currentBridge();
    bridge->terminalView().setFocus();
    QTest::keyClicks(&bridge->terminalView(), "echo alive-$((40+2))");
    QTest::keyClick(&bridge->terminalView(), Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return paneText().find("\nalive-42\n") != std::string::npos; }))
        << paneText();

    sshd_->killSessions();
    auto session = workspace_->sessionForTerminal(id);
    ASSERT_TRUE(session);
    ASSERT_TRUE(waitFor([&] { return session->status() == "disconnected"; })) << session->status();
    EXPECT_TRUE(waitFor(
        [&] { return std::holds_alternative<NerimWorkspaceFailed>(workspace_->status()); }));
    // The notice as the pane shows it: wide characters leave an empty cell behind them.
    const std::string notice =
        "[Nerim: " +
        localization_->format("无法恢复 Terminal：%@", {text("SSH Session 已结束，无法恢复")}) +
        "]";
    const auto shows = [&] {
        std::string pane = paneText();
        std::erase(pane, '\0');
        return pane.find(notice) != std::string::npos;
    };
    ASSERT_TRUE(waitFor(shows)) << paneText();
    EXPECT_TRUE(bridge->terminalView().emulator().cursorHidden());
    EXPECT_FALSE(bridge->terminalView().acceptsUserInput());
    QTest::keyClicks(&bridge->terminalView(), "x");
    settle();
    EXPECT_EQ(workspace_->readOnlyInputWarning(), std::nullopt);

    // The failed host shows its connection page; connecting again brings the dead tab back.
    connect();
    view_->selectTab(TabID::terminal(id));
    settle();
    EXPECT_EQ(session->status(), "disconnected");
    EXPECT_EQ(view_->surface().currentBridge(), bridge);
    EXPECT_FALSE(bridge->terminalView().acceptsUserInput());
    EXPECT_TRUE(keepShotsAtRatios(*window_, shotFolder("NERIM_VIEW_SHOTS", folder_.path()),
                                  "ssh-tab-ended"));
}

} // namespace
} // namespace nerim::test
