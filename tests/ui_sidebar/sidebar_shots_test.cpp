// The sidebar with five hosts (one reconnecting, attempt 3; one connecting; one selected) drawn
// at the desktop's device-pixel ratios: compared with committed goldens at 1 and 1.5, and kept
// at 1, 1.5 and 2 in both desktop looks for a person to look at.
#include <QApplication>
#include <QStyle>

#include <support/gui_shots.h>

#include "sidebar_fixture.h"

namespace nerim {
namespace {

using test::profile;

class SidebarShotsTest : public test::SidebarFixture {
protected:
    void showFiveHosts() {
        makeSidebar({270, 560});
        std::vector<NerimHostRowValue> hosts{
            row(profile("api-gateway", "10.0.4.21", 7443, "deploy"), NerimWorkspaceConnected{}),
            row(profile("build farm", "build.example.net", 22, "ci"),
                NerimWorkspaceReconnecting{3}),
            row(profile("edge", "203.0.113.9", 7443, "root"), NerimWorkspaceConnecting{}),
            row(profile("Prod database with a long name", "db.internal.example.org", 7443,
                        "postgres"),
                NerimWorkspaceConnected{}, true),
            row(profile("", "192.168.1.50", 2222, "pi"), NerimWorkspaceFailed{"refused"}),
        };
        sidebar_->setContent(content(std::move(hosts)));
        // The header buttons take the first focus; keep them plain for the drawing.
        sidebar_->setFocus();
        QApplication::processEvents();
    }

    std::filesystem::path shots() const {
        return test::shotFolder("NERIM_VIEW_SHOTS", folder_.path());
    }
};

TEST_F(SidebarShotsTest, FiveHostsMatchTheGoldens) {
    showFiveHosts();
    for (const auto& [ratio, name] :
         {std::pair{1.0, "sidebar_five_hosts_1x"}, std::pair{1.5, "sidebar_five_hosts_1_5x"}}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(test::widgetMatchesGoldenIn(*sidebar_, ratio, NERIM_UI_SIDEBAR_GOLDENS, name,
                                                "NERIM_VIEW_SHOTS"));
    }
}

TEST_F(SidebarShotsTest, FiveHostsInEnglishMatchTheGolden) {
    useEnglish();
    showFiveHosts();
    EXPECT_TRUE(test::widgetMatchesGoldenIn(*sidebar_, 1.0, NERIM_UI_SIDEBAR_GOLDENS,
                                            "sidebar_five_hosts_english_1x", "NERIM_VIEW_SHOTS"));
}

TEST_F(SidebarShotsTest, FiveHostsKeptInBothLooks) {
    showFiveHosts();
    for (const bool dark : {true, false}) {
        QApplication::setPalette(dark ? nerimDarkPalette()
                                      : QApplication::style()->standardPalette());
        QApplication::processEvents();
        auto name = std::string("sidebar-five-hosts-") + (dark ? "dark" : "light");
        EXPECT_TRUE(test::keepShotsAtRatios(*sidebar_, shots(), name));
        EXPECT_TRUE(test::keepShot(test::grabAtRatio(*sidebar_, 1.5), shots(), name + "@1.5x"));
    }
}

} // namespace
} // namespace nerim
