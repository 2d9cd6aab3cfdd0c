// The host workspace view's screens drawn at the device-pixel ratios the desktop uses: the
// overview of a Nerim host and the reconnecting strip are compared with committed goldens, the
// connection page is kept for a person to look at.
#include <QApplication>
#include <QStyle>
#include <algorithm>
#include <filesystem>
#include <fstream>

#include <support/gui_golden.h>
#include <support/gui_shots.h>
#include <ui/files/views/nerim_remote_files_view.h>

#include "host_view_fixture.h"

namespace nerim::test {
namespace {

// Answers a request through another context, with the terminal list in display order (the
// test server keeps its terminals by id, so its order changes from run to run).
class DisplayOrderReply final : public RequestContext {
public:
    explicit DisplayOrderReply(RequestContext& inner) : inner_(inner) {}
    const v1::Request& request() const override { return inner_.request(); }
    std::size_t connection() const override { return inner_.connection(); }
    void reply(v1::Response response, bool finish) override {
        auto* terminals = response.mutable_terminal_list()->mutable_terminals();
        std::sort(terminals->begin(), terminals->end(),
                  [](const auto& a, const auto& b) { return a.display_id() < b.display_id(); });
        inner_.reply(std::move(response), finish);
    }
    void sendFrame(const v1::WireMessage& message, bool finish) override {
        inner_.sendFrame(message, finish);
    }
    void keepStream(std::function<void(const v1::WireMessage&)> onFrame,
                    std::function<void()> onEnd) override {
        inner_.keepStream(std::move(onFrame), std::move(onEnd));
    }
    std::function<void(const v1::WireMessage&, bool)> sender() override { return inner_.sender(); }
    std::function<void()> finisher() override { return inner_.finisher(); }
    std::int64_t stream() const override { return inner_.stream(); }
    const std::filesystem::path& fileRoot() const override { return inner_.fileRoot(); }

private:
    RequestContext& inner_;
};

class HostWorkspaceShotsTest : public HostViewFixture {
protected:
    void listInDisplayOrder() {
        auto list = server_->handler(v1::Request::kListTerminals);
        server_->registerHandler(v1::Request::kListTerminals, [list](RequestContext& context) {
            DisplayOrderReply ordered(context);
            list(ordered);
        });
    }
    std::filesystem::path shots() const { return shotFolder("NERIM_VIEW_SHOTS", folder_.path()); }
    void keepBothLooks(const std::string& name) {
        for (const bool dark : {true, false}) {
            QApplication::setPalette(dark ? nerimDarkPalette()
                                          : QApplication::style()->standardPalette());
            settle();
            EXPECT_TRUE(keepShotsAtRatios(*window_, shots(), name + (dark ? "-dark" : "-light")));
        }
        QApplication::setPalette(nerimDarkPalette());
    }
};

TEST_F(HostWorkspaceShotsTest, OverviewOfANerimHostWithThreeTerminalsAndTwoProjects) {
    startServer();
    listInDisplayOrder();
    for (int i = 0; i < 3; ++i) {
        spawnOnServer({"/bin/sh", "-i"});
    }
    makeView();
    connect();
    ASSERT_TRUE(waitFor([&] { return workspace_->remoteTerminals().size() == 3; }));
    workspace_->openRemoteProject("/srv/app", "app");
    // A path that is not UTF-8 shows replacement characters.
    workspace_->openRemoteProject(std::string("/srv/caf\xe9-data"), "data");
    stored_ = TabID::home();
    view_->refresh();
    settle();
    window_->resize(1000, 760);
    settle();
    keepBothLooks("host-overview");
    for (const qreal ratio : {1.0, 1.5, 2.0}) {
        const std::string name =
            "host-overview@" + std::to_string(static_cast<int>(ratio * 10)) + "x10";
        EXPECT_TRUE(widgetMatchesGoldenIn(*window_, ratio, NERIM_UI_HOST_WORKSPACE_GOLDENS, name,
                                          "NERIM_VIEW_SHOTS"));
    }
}

TEST_F(HostWorkspaceShotsTest, ConnectionPageAndReconnectingStrip) {
    startServer();
    makeView();
    settle();
    keepBothLooks("host-connection-page");
    connect();
    createShellFromOverview();
    // A server that stops answering keeps the first attempt running while the shots are taken.
    server_->setConnectionAction(ConnectionAction::silence);
    server_->dropConnections(ConnectionDrop::close);
    ASSERT_TRUE(waitFor([&] {
        return workspace_->status() == NerimWorkspaceStatus(NerimWorkspaceReconnecting{1});
    }));
    stored_ = TabID::home();
    view_->refresh();
    settle();
    keepBothLooks("host-reconnecting");
    ASSERT_EQ(workspace_->status(), NerimWorkspaceStatus(NerimWorkspaceReconnecting{1}));
    // The strip's busy bar moves: its few pixels lie within the tolerance.
    for (const qreal ratio : {1.0, 1.5, 2.0}) {
        EXPECT_TRUE(widgetMatchesGoldenIn(*window_, ratio, NERIM_UI_HOST_WORKSPACE_GOLDENS,
                                          "host-reconnecting@" +
                                              std::to_string(static_cast<int>(ratio * 10)) + "x10",
                                          "NERIM_VIEW_SHOTS"));
    }
}

// The files pane inside a project's tab, for a human look (the pane has goldens of its own).
TEST_F(HostWorkspaceShotsTest, ProjectTabWithItsFilesPane) {
    startServer();
    std::filesystem::create_directories(server_->fileRoot() / "proj" / "src");
    std::ofstream(server_->fileRoot() / "proj" / "README.md") << "# proj\n";
    makeView();
    connect();
    view_->openPickedFolder("/proj", "proj");
    NerimRemoteFilesView* pane = nullptr;
    ASSERT_TRUE(waitFor([&] {
        pane = dynamic_cast<NerimRemoteFilesView*>(view_->currentContent());
        if (pane == nullptr) {
            return false;
        }
        auto folder = pane->model()->childrenByDirectory().find("/proj");
        return folder != pane->model()->childrenByDirectory().end() && folder->second.size() == 2;
    }));
    settle();
    keepBothLooks("project-files-pane");
}

} // namespace
} // namespace nerim::test
