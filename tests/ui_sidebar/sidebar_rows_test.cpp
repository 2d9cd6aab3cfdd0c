// The sidebar's rows as the user sees them: tile letters, second lines, busy indicator and the
// selected look, in both languages.
#include <QLabel>

#include "sidebar_fixture.h"

namespace nerim {
namespace {

using test::profile;

// One line of the table below: the host name and status go in, the tile, second line and busy flag
// are expected out. A status of nullopt stands for a host that has not been opened.
struct HostRowCase {
    const char* name;
    std::string hostName;
    std::optional<NerimWorkspaceStatus> status;
    bool english;
    QString tile;
    QString secondLine;
    bool progress;
};

// GoogleTest prints a parameter through this operator when a test fails. Without it the struct
// would be shown as raw bytes.
std::ostream& operator<<(std::ostream& out, const HostRowCase& c) {
    return out << c.name;
}

class HostRowTextTest : public test::SidebarFixture,
                        public ::testing::WithParamInterface<HostRowCase> {};

TEST_P(HostRowTextTest, ShowsTileAndSecondLine) {
    const auto& c = GetParam();
    // The language is switched before the sidebar is built, so the row's texts are made in the
    // right language from the start.
    if (c.english) {
        useEnglish();
    }
    auto& sidebar = makeSidebar();
    // The user, host and port are the same in every case, so a second line can differ only through
    // the status. They must stay in step with the address constant below.
    auto host = profile(c.hostName, "build.example.net", 22, "deploy");
    sidebar.setContent(content({row(host, c.status)}));
    auto* hostRow = sidebar.hostRow(host.id);
    ASSERT_NE(hostRow, nullptr);
    EXPECT_EQ(hostRow->tileText(), c.tile);
    EXPECT_EQ(hostRow->secondLine(), c.secondLine);
    EXPECT_EQ(hostRow->showsProgress(), c.progress);
}

// This is the expected second line whenever no connection attempt is running, a failed one
// included. It is built as user@host:port from the profile arguments in the test above.
const QString address = QStringLiteral("deploy@build.example.net:22");

// Tiles hold the first character in upper case, so "prod" gives "P" and "élan" gives "É", while an
// empty name gives an empty tile. Case names become part of the test names, so they must be unique
// and contain only letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, HostRowTextTest,
    ::testing::Values(
        HostRowCase{"NeverOpened", "prod", std::nullopt, false, "P", address, false},
        HostRowCase{"Connected", "Prod", NerimWorkspaceConnected{}, false, "P", address, false},
        HostRowCase{"Disconnected", "db", NerimWorkspaceDisconnected{}, false, "D", address, false},
        // A failure shows no error text in the row.
        HostRowCase{"FailedShowsAddress", "db", NerimWorkspaceFailed{"refused"}, false, "D",
                    address, false},
        HostRowCase{"ConnectingChinese", "edge", NerimWorkspaceConnecting{}, false, "E",
                    QStringLiteral("正在连接"), true},
        HostRowCase{"ConnectingEnglish", "edge", NerimWorkspaceConnecting{}, true, "E",
                    QStringLiteral("Connecting"), true},
        HostRowCase{"ReconnectingThirdChinese", "edge", NerimWorkspaceReconnecting{3}, false, "E",
                    QStringLiteral("正在重连（第 3 次）"), true},
        HostRowCase{"ReconnectingThirdEnglish", "edge", NerimWorkspaceReconnecting{3}, true, "E",
                    QStringLiteral("Reconnecting (attempt 3)"), true},
        // Attempt numbers are never grouped.
        HostRowCase{"ReconnectingManyEnglish", "edge", NerimWorkspaceReconnecting{12345}, true, "E",
                    QStringLiteral("Reconnecting (attempt 12345)"), true},
        HostRowCase{"EmptyName", "", std::nullopt, false, "", address, false},
        HostRowCase{"LowerCaseAccented", "élan", std::nullopt, false, "É", address, false},
        HostRowCase{"ChineseName", "北京", std::nullopt, false, "北", address, false},
        // A first character outside the basic plane stays whole.
        HostRowCase{"AstralFirstCharacter", "\xF0\x9F\x90\xA7 box", std::nullopt, false,
                    QString::fromUtf8("\xF0\x9F\x90\xA7"), address, false}),
    [](const auto& info) { return std::string(info.param.name); });

class SidebarRowsLookTest : public test::SidebarFixture {
protected:
    // Whether a pixel of the rectangle (row coordinates) is close to `color`.
    bool shows(QWidget& row, QRect area, QColor color, int tolerance = 10) {
        // The whole sidebar is grabbed, not the row alone, so that what lies behind the row is in
        // the picture. At ratio 1 an image pixel equals a widget coordinate, and the mapped origin
        // can be used directly.
        auto image = test::grabAtRatio(*sidebar_, 1);
        auto origin = row.mapTo(sidebar_, area.topLeft());
        // The area must lie inside the sidebar, because the image has no pixels to read beyond it.
        // One close pixel is enough, which suits thin shapes such as letters and arcs.
        for (int y = 0; y < area.height(); ++y) {
            for (int x = 0; x < area.width(); ++x) {
                if (near(image.pixelColor(origin.x() + x, origin.y() + y), color, tolerance)) {
                    return true;
                }
            }
        }
        return false;
    }
};

TEST_F(SidebarRowsLookTest, SelectedAndUnselectedFillsFollowTheValues) {
    auto& sidebar = makeSidebar();
    auto selectedHost = profile("alpha");
    auto otherHost = profile("beta");
    auto c = content({row(selectedHost, std::nullopt, true), row(otherHost)});
    // A host and the local shell are marked selected together, which shows that each row draws its
    // own value and the view does not enforce a single selection.
    c.localShell.selected = true;
    sidebar.setContent(c);
    QTest::qWait(0);
    auto surface = NerimPalette::sidebarBackground();
    // The selected fill is white at 9 percent over the sidebar background, so the expected colour
    // is worked out from the palette and follows it if the palette changes.
    auto selectedBackground = composite(surface, Qt::white, 0.09);
    const struct {
        const char* name;
        QWidget* row;
        bool selected;
    } rows[] = {{"selected host", sidebar.hostRow(selectedHost.id), true},
                {"other host", sidebar.hostRow(otherHost.id), false},
                {"selected local shell", &sidebar.localShellRow(), true},
                {"serial", &sidebar.serialRow(), false}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        ASSERT_NE(r.row, nullptr);
        int middle = r.row->height() / 2;
        auto background = r.selected ? selectedBackground : surface;
        // The tile starts at x = 6, so x = 2 samples the bare row background.
        EXPECT_TRUE(near(pixelOf(*r.row, {2, middle}), background));
        // The tile's tint lies on the row's own background, so a selected row stacks two layers:
        // the 9 percent white and then the accent at 24 percent. The sample at x = 9 is just
        // inside the tile's left edge, away from its centred letter.
        auto tile = r.selected ? composite(background, NerimPalette::accent(), 0.24)
                               : composite(background, Qt::white, 0.07);
        EXPECT_TRUE(near(pixelOf(*r.row, {6 + 3, middle}), tile));
        // The tile's letter or symbol is in the accent colour only when selected.
        QRect tileArea(6, (r.row->height() - 36) / 2, 36, 36);
        // In a row 44 pixels high the area starts at y = (44 - 36) / 2 = 4 and covers the 36-pixel
        // tile. The equality works both ways: the accent must be found in selected rows and be
        // absent from the others.
        EXPECT_EQ(shows(*r.row, tileArea, NerimPalette::accent()), r.selected);
    }
}

TEST_F(SidebarRowsLookTest, OnlyAHostInProgressDrawsTheAccentLine) {
    auto& sidebar = makeSidebar();
    auto connecting = profile("gamma");
    auto reconnecting = profile("delta");
    auto connected = profile("epsilon");
    // No row is selected, so no tile draws the accent and any accent pixel must come from the
    // progress line.
    sidebar.setContent(content({row(connecting, NerimWorkspaceConnecting{}),
                                row(reconnecting, NerimWorkspaceReconnecting{3}),
                                row(connected, NerimWorkspaceConnected{})}));
    QTest::qWait(0);
    for (const auto& [host, progress] : {std::pair{connecting, true}, std::pair{reconnecting, true},
                                         std::pair{connected, false}}) {
        SCOPED_TRACE(host.name);
        auto* hostRow = sidebar.hostRow(host.id);
        ASSERT_NE(hostRow, nullptr);
        // The area is the lower half of the row, starting to the right of the tile, which ends at
        // x = 41. For a row of 250 by 44 it covers x 53 to 242 and y 22 to 43.
        QRect secondLine(53, hostRow->height() / 2, hostRow->width() - 60, hostRow->height() / 2);
        EXPECT_EQ(shows(*hostRow, secondLine, NerimPalette::accent(), 12), progress);
    }
    // The busy indicator turns while the row is shown.
    auto before = test::grabAtRatio(*sidebar.hostRow(connecting.id), 1);
    // Fresh grabs are compared with the first until one differs, so the test does not depend on
    // the speed of the animation. A still indicator fails after ten seconds.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return test::grabAtRatio(*sidebar.hostRow(connecting.id), 1) != before; }, 10000));
}

TEST_F(SidebarRowsLookTest, UtilityRowsCarryTheLinuxTextsInBothLanguages) {
    struct Case {
        const char* name;
        bool english;
        std::string localTitle;
        std::string localSubtitle;
        std::string serialTitle;
        std::string section;
    };
    const Case cases[] = {
        {"Chinese", false, "本地 Shell", "登录 Shell · 拖放文件", "串口", "THIS COMPUTER"},
        {"English", true, "Local Shell", "Login shell · drop files", "Serial Port",
         "THIS COMPUTER"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The setting is rewritten on every pass and the same localization object is used again,
        // so the texts have to follow the stored language at the time they are asked for.
        defaults_->setValue("nerim.app-language.v1", c.english ? "en" : "zh-Hans");
        // The second argument is the selected flag, passed on unchanged: true here, false for the
        // serial row.
        auto local = nerimLocalShellRowValue(*localization_, true);
        auto serial = nerimSerialRowValue(*localization_, false);
        EXPECT_EQ(local.title, c.localTitle);
        EXPECT_EQ(local.subtitle, c.localSubtitle);
        EXPECT_EQ(local.systemImage, "desktopcomputer");
        EXPECT_TRUE(local.selected);
        EXPECT_EQ(serial.title, c.serialTitle);
        // Not looked up: the device patterns read the same in every language.
        EXPECT_EQ(serial.subtitle, "USB / Console · /dev/ttyUSB*, /dev/ttyACM*");
        EXPECT_EQ(serial.systemImage, "cable.connector");
        // A new view is built for each language so that its labels are created after the switch.
        // Its actions stay empty because nothing is triggered.
        auto view = std::make_unique<NerimSidebarView>(context(), NerimSidebarActions{});
        bool sectionShown = false;
        // The section heading is looked for among all the labels by its text, so the check does
        // not depend on where the heading sits in the widget tree.
        for (auto* label : view->findChildren<QLabel*>()) {
            sectionShown = sectionShown || label->text().toStdString() == c.section;
        }
        EXPECT_TRUE(sectionShown);
    }
}

} // namespace
} // namespace nerim
