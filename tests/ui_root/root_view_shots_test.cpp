// The root view's screens drawn at the ratios the desktop uses: the sidebar of a window with
// five hosts in their connection states, the connection overview's grid and the empty state are
// compared with committed goldens; the whole windows are kept for a person to look at (the
// detail of the five-host window shows the step the connecting host has reached, which depends
// on the timing of the run).
#include <QApplication>
#include <QStyle>

#include <support/gui_golden.h>
#include <support/gui_shots.h>

#include "root_view_fixture.h"

namespace nerim::test {
namespace {

class RootViewShotsTest : public RootViewFixture {
protected:
    std::filesystem::path shots() const { return shotFolder("NERIM_VIEW_SHOTS", folder_.path()); }
    void keepBothLooks(const std::string& name) {
        for (const bool dark : {true, false}) {
            QApplication::setPalette(dark ? nerimDarkPalette()
                                          : QApplication::style()->standardPalette());
            settle();
            EXPECT_TRUE(keepShotsAtRatios(*window_, shots(), name + (dark ? "-dark" : "-light")));
        }
        QApplication::setPalette(nerimDarkPalette());
        settle();
    }
    void matchGoldens(const std::string& name) { matchGoldens(*window_, name); }
    void matchGoldens(QWidget& widget, const std::string& name) {
        for (const qreal ratio : {1.0, 1.5}) {
            EXPECT_TRUE(widgetMatchesGoldenIn(
                widget, ratio, NERIM_UI_ROOT_GOLDENS,
                name + "@" + std::to_string(static_cast<int>(ratio * 10)) + "x10",
                "NERIM_VIEW_SHOTS"));
        }
    }
    // A profile with a fixed id and port, so that its drawing is the same on every run.
    static NerimHostProfile fixedHost(const char* name, const char* id, std::uint16_t port) {
        NerimHostProfile profile;
        profile.id = UUID::parse(id).value();
        profile.name = name;
        profile.host = "10.0.0." + std::to_string(port % 250);
        profile.port = port;
        profile.username = "deploy";
        return profile;
    }
};

TEST_F(RootViewShotsTest, ConnectionOverviewGridMatchesTheGoldens) {
    seedHosts({fixedHost("Build Farm", "0A6F3C52-1B4E-4F7A-9C2D-3E5F6A7B8C90", 4433),
               fixedHost("Cache", "1B7F4D63-2C5F-4A8B-8D3E-4F6A7B8C9DA1", 4434),
               fixedHost("Staging", "2C805E74-3D6A-4B9C-9E4F-5A7B8C9DAEB2", 2222),
               fixedHost("web-01", "3D916F85-4E7B-4CAD-8F5A-6B8C9DAEBFC3", 4435)});
    auto& root = makeRoot();
    root.select(std::nullopt);
    window_->resize(1100, 720);
    settle();
    ASSERT_EQ(detail(root).currentWidget(), &placeholder(root));
    ASSERT_FALSE(placeholder(root).showsEmptyState());
    keepBothLooks("root-overview-grid");
    matchGoldens("root-overview-grid");
}

TEST_F(RootViewShotsTest, EmptyStateWithoutHostsMatchesTheGoldens) {
    auto& root = makeRoot(false);
    window_->resize(1100, 720);
    settle();
    ASSERT_TRUE(placeholder(root).showsEmptyState());
    keepBothLooks("root-empty-state");
    matchGoldens("root-empty-state");
}

TEST_F(RootViewShotsTest, FiveHostsConnectingAndReconnectingMatchTheGoldens) {
    auto& reconnecting = startServer();
    NerimTestServerConfig silent;
    silent.fault = {FrameFault::silence, FaultPoint::authResult, std::nullopt};
    auto& connecting = startServer(std::move(silent));
    // The rows of hosts at rest show their addresses: the three without a server have fixed
    // ones; the other two show their states.
    const auto lab = host("Lab", &reconnecting);
    const auto edge = host("edge-gateway", &connecting);
    seedHosts({lab, edge, host("Build Farm"), host("Cache"), host("web-01")});
    auto& root = makeRoot();
    root.select(NerimSidebarSelection::host(lab.id));
    ASSERT_NE(hostView(root, lab.id), nullptr);
    ASSERT_TRUE(runOnGui([&] { return model_->workspaces().at(lab.id)->ensureConnected(); }));
    hostView(root, lab.id)->createShell();
    ASSERT_TRUE(waitFor([&] {
        return root.tabSelection(lab.id).get().kind() == NerimHostWorkspaceTabID::Kind::terminal;
    }));
    // Two reconnects are refused; the third meets a server that went silent, and waits.
    const auto before = reconnecting.quicRecord().connections;
    reconnecting.setConnectionAction(ConnectionAction::close);
    reconnecting.dropConnections(ConnectionDrop::close);
    ASSERT_TRUE(waitFor([&] { return reconnecting.quicRecord().connections >= before + 2; }));
    reconnecting.setConnectionAction(ConnectionAction::silence);
    const std::optional<NerimWorkspaceStatus> third = NerimWorkspaceReconnecting{3};
    ASSERT_TRUE(waitFor([&] { return model_->workspaceStatus(lab.id) == third; }))
        << model_->workspaces().at(lab.id)->status().index();
    root.select(NerimSidebarSelection::host(edge.id));
    auto workspace = model_->workspaces().at(edge.id);
    asio::co_spawn(
        asio::any_io_executor(gui_->executor()),
        [workspace]() -> asio::awaitable<void> {
            try {
                co_await workspace->ensureConnected();
            } catch (...) {
            }
        },
        asio::detached);
    ASSERT_TRUE(waitFor([&] { return model_->isConnecting(edge.id); }));
    settle();
    ASSERT_EQ(model_->workspaceStatus(lab.id), third);
    matchGoldens(sidebar(root), "root-sidebar-five-hosts");
    keepBothLooks("root-window-five-hosts");
}

} // namespace
} // namespace nerim::test
