// The workspace's tabs: which tab is selected after a close, the screen's tab row and
// placeholder, and the tab dots through a session's life.
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>

#include "serial_fixture.h"

namespace nerim::test {
namespace {

using SerialWorkspace = SerialFixture;

// One close in a list of tabs. The indices refer to the order in which the sessions were made, not
// to their places after the close.
struct CloseCase {
    const char* name;
    int sessions;
    int selected; // -1: none
    int closed;
    int expected; // index in the original list; -1: none
    // Makes GoogleTest print the case's name in place of the raw bytes of the struct.
    friend void PrintTo(const CloseCase& c, std::ostream* out) { *out << c.name; }
};

class ClosingTabs : public SerialFixture, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(ClosingTabs, SelectionMovesAsTheTabsClose) {
    const CloseCase& c = GetParam();
    makeWorkspace();
    // Ids outlast their sessions, so the closed one can still be looked up and found missing.
    std::vector<QUuid> ids;
    ids.reserve(static_cast<std::size_t>(c.sessions));
    for (int i = 0; i < c.sessions; ++i) {
        // Devices that fail at once: only the list matters here.
        ids.push_back(
            workspace_->connect(NerimSerialConfiguration{port("gone" + std::to_string(i))}).id());
    }
    // Connecting has left the last session selected, so the case's own starting point is set here;
    // -1 clears the selection.
    workspace_->setSelectedSessionID(c.selected < 0 ? std::nullopt
                                                    : std::optional(ids[c.selected]));
    workspace_->close(*workspace_->session(ids[c.closed]));
    EXPECT_EQ(workspace_->sessions().size(), static_cast<std::size_t>(c.sessions - 1));
    EXPECT_EQ(workspace_->session(ids[c.closed]), nullptr);
    // For the selected middle tab of three, closing index 1 must select ids[2], although that
    // session now stands second in the list.
    EXPECT_EQ(workspace_->selectedSessionID(),
              c.expected < 0 ? std::nullopt : std::optional(ids[c.expected]));
}

// The selection keeps its position in the shortened list, or takes the new last tab when that
// position is gone: closing 0 of 0, 1, 2 gives 1, and closing 2 gives 1 as well. Closing a tab
// that is not selected leaves the selection alone, and closing the only one clears it.
INSTANTIATE_TEST_SUITE_P(Cases, ClosingTabs,
                         ::testing::Values(CloseCase{"SelectedMiddleGivesItsRightNeighbour", 3, 1,
                                                     1, 2},
                                           CloseCase{"SelectedLastGivesTheNewLast", 3, 2, 2, 1},
                                           CloseCase{"UnselectedKeepsTheSelection", 3, 0, 2, 0},
                                           CloseCase{"SelectedFirstGivesTheSecond", 3, 0, 0, 1},
                                           CloseCase{"TheOnlyTabLeavesNone", 1, 0, 0, -1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SerialWorkspace, ConnectingAppendsSelectsAndRescansThePorts) {
    setPorts({"ttyUSB0"});
    makeWorkspace();
    // The workspace has scanned on construction; no call from the test was needed.
    EXPECT_EQ(workspace_->availablePorts(), std::vector<std::string>{port("ttyUSB0")});
    // The workspace is not told of the new node. The first connect below is what makes it scan
    // again.
    setPorts({"ttyUSB0", "ttyACM0"});
    int ports = 0;
    const auto portsSubscription = workspace_->changes().availablePorts.connect([&] { ++ports; });
    NerimSerialSession& first = workspace_->connect(NerimSerialConfiguration{port("nothing")});
    NerimSerialSession& second = workspace_->connect(NerimSerialConfiguration{port("nothing")});
    // The same path twice gives two sessions: connecting does not look for one that is already
    // open.
    ASSERT_EQ(workspace_->sessions().size(), 2u);
    EXPECT_EQ(workspace_->sessions()[0].get(), &first);
    EXPECT_EQ(workspace_->selectedSession(), &second);
    // The list comes sorted, ttyACM0 ahead of ttyUSB0, although the nodes were created the other
    // way round.
    EXPECT_EQ(workspace_->availablePorts(),
              (std::vector<std::string>{port("ttyACM0"), port("ttyUSB0")}));
    // The second rescan found the same ports: no change to tell.
    EXPECT_EQ(ports, 1);
}

TEST_F(SerialWorkspace, TheScreenShowsTabsOnlyWithSessionsAndThePlaceholderOtherwise) {
    makeWorkspace();
    NerimSerialWorkspaceView& screen = showScreen();
    EXPECT_FALSE(screen.tabBar().isVisible());
    EXPECT_FALSE(screen.divider().isVisible());
    EXPECT_EQ(screen.stack().currentWidget(), &screen.placeholder());
    EXPECT_EQ(screen.chooseButton().text(), "选择串口");
    saveShots(*window_, "serial-empty");

    NerimSerialSession& session =
        workspace_->connect(NerimSerialConfiguration{port("ttyUSB-long-name-of-an-adapter-0")});
    // No wait is needed: the screen has followed the workspace's change by the time connect
    // returns.
    EXPECT_TRUE(screen.tabBar().isVisible());
    EXPECT_TRUE(screen.divider().isVisible());
    EXPECT_EQ(screen.tabBar().height(), 36);
    EXPECT_EQ(screen.tabBar().horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    NerimSerialTab* tab = screen.tab(session.id());
    ASSERT_NE(tab, nullptr);
    EXPECT_TRUE(tab->isSelected());
    // The row starts 12 in from the leading edge (no top-bar inset here).
    EXPECT_EQ(tab->mapTo(&screen.tabRow(), QPoint(0, 0)).x(), 12);
    EXPECT_EQ(screen.stack().currentWidget(), session.storedPresentationHost());
    // Waits for the final status before the picture, since the colour of the tab's dot depends on
    // it.
    ASSERT_TRUE(waitFor([&] { return session.status() == "error"; }));
    saveShots(*window_, "serial-one-tab");

    workspace_->close(session);
    EXPECT_FALSE(screen.tabBar().isVisible());
    EXPECT_EQ(screen.stack().currentWidget(), &screen.placeholder());
}

TEST_F(SerialWorkspace, ThePlusButtonLightsUnderThePointer) {
    makeWorkspace();
    NerimSerialWorkspaceView& screen = showScreen();
    // The tab bar is hidden without sessions, so one is opened; that its device is missing does
    // not matter here.
    workspace_->connect(NerimSerialConfiguration{port("nothing")});
    auto& plus = screen.plusButton();
    // The enter and leave events are sent directly, so the result does not depend on where the
    // pointer of the display happens to be.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), plus.mapToGlobal(QPointF(5, 5)));
    QApplication::sendEvent(&plus, &enter);
    EXPECT_TRUE(plus.isHovered());
    // Grabbed while the button is still hovered. This picture is also the reference for the
    // keyboard focus check at the end.
    const QImage lit = plus.grab().toImage();
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&plus, &leave);
    EXPECT_FALSE(plus.isHovered());
    const QImage dark = plus.grab().toImage();
    // The highlight fills the corner area the symbol leaves free.
    EXPECT_NE(lit.pixelColor(6, 14), dark.pixelColor(6, 14));
    // Reached from the keyboard, it lights the same way (the window made active by hand: the
    // test display has no window manager).
    window_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
    // The reason is part of the check: it tells the button that focus came from the keyboard
    // rather than from a click.
    plus.setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(waitFor([&] { return plus.hasFocus(); }));
    EXPECT_EQ(plus.grab().toImage().pixelColor(6, 14), lit.pixelColor(6, 14));
}

TEST_F(SerialWorkspace, TabDotsFollowTheStatus) {
    const QPalette palette = nerimDarkPalette();
    struct DotCase {
        const char* status;
        QColor colour;
    };
    // The last case shows that the comparison is exact: "Connected" with a capital gets the same
    // secondary colour as "error" and "closed", not the live one.
    for (const DotCase& c : {DotCase{"connecting", NerimPalette::pending()},
                             DotCase{"connected", NerimPalette::live()},
                             DotCase{"error", nerimSecondaryColor(palette)},
                             DotCase{"closed", nerimSecondaryColor(palette)},
                             DotCase{"Connected", nerimSecondaryColor(palette)}}) {
        EXPECT_EQ(NerimSerialTab::statusColor(QString::fromLatin1(c.status), palette), c.colour)
            << c.status;
    }
}

TEST_F(SerialWorkspace, ALiveTabRedrawsItsDotAndClosingNeverSelects) {
    SocatPair pair;
    ASSERT_TRUE(pair.started());
    makeWorkspace();
    NerimSerialWorkspaceView& screen = showScreen();
    NerimSerialSession& first = workspace_->connect(NerimSerialConfiguration{pair.deviceA()});
    // Connecting a second session selects it, which leaves the first one live but unselected, as
    // the rest of the test needs.
    NerimSerialSession& second = workspace_->connect(NerimSerialConfiguration{port("nothing")});
    NerimSerialTab& tab = *screen.tab(first.id());
    const auto dot = [&] {
        // Paints the button anew on each call and takes a pixel near its left edge at half the
        // tab's height, where the dot is.
        return tab.selectButton().grab().toImage().pixelColor(3, NerimSerialTab::tabHeight / 2);
    };
    ASSERT_TRUE(waitFor([&] { return first.status() == "connected"; }));
    // Waited for apart from the status, because the tab may redraw later than the session changes.
    // Comparing rgb() leaves out how the two colours are stored.
    ASSERT_TRUE(waitFor([&] { return dot().rgb() == NerimPalette::live().rgb(); }))
        << dot().name().toStdString();
    EXPECT_EQ(tab.closeButton().toolTip(), "断开串口");
    EXPECT_FALSE(tab.isSelected());
    EXPECT_TRUE(screen.tab(second.id())->isSelected());
    // The unselected tab's close button closes it and selects nothing.
    int selection = 0;
    const auto selectionSubscription =
        workspace_->changes().selectedSessionID.connect([&] { ++selection; });
    // Destroys the first session, so first and tab must not be used after this line.
    tab.closeButton().click();
    EXPECT_EQ(selection, 0);
    EXPECT_EQ(workspace_->selectedSession(), &second);
    EXPECT_EQ(workspace_->sessions().size(), 1u);
}

TEST_F(SerialWorkspace, ALongTitleIsElidedInTheMiddle) {
    makeWorkspace();
    // At 360 wide the window is too narrow for the 53 characters of the name below, which forces
    // the title to be shortened.
    NerimSerialWorkspaceView& screen = showScreen({360, 300});
    const std::string name = "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0-and-more";
    NerimSerialSession& session = workspace_->connect(NerimSerialConfiguration{port(name)});
    NerimSerialTab& tab = *screen.tab(session.id());
    const QString shown = tab.shownTitle();
    // U+2026 is the ellipsis. With the two checks after it, it has to stand in the middle, leaving
    // the start and the end of the name readable.
    EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
    EXPECT_TRUE(shown.startsWith(QStringLiteral("usb-"))) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(QStringLiteral("more"))) << shown.toStdString();
    EXPECT_EQ(tab.height(), NerimSerialTab::tabHeight);
}

} // namespace
} // namespace nerim::test

namespace nerim::test {
namespace {

TEST_F(SerialWorkspace, ALanguageChangeShowsAfterRetranslating) {
    makeWorkspace();
    NerimSerialWorkspaceView& screen = showScreen();
    NerimSerialSession& session = workspace_->connect(NerimSerialConfiguration{port("nothing")});
    // Clears the selection but keeps the session, so the texts of the placeholder and of the tab
    // can be checked in the same run.
    workspace_->setSelectedSessionID(std::nullopt);
    EXPECT_EQ(screen.chooseButton().text(), "选择串口");
    EXPECT_EQ(screen.tab(session.id())->closeButton().toolTip(), "断开串口");
    setLanguage("en");
    // Storing the language does not touch the widgets; this call makes them fetch their texts
    // again.
    screen.retranslate();
    EXPECT_EQ(screen.chooseButton().text(), "Choose Serial Port");
    EXPECT_EQ(screen.tab(session.id())->closeButton().toolTip(), "Disconnect Serial Port");
    EXPECT_EQ(screen.plusButton().toolTip(), "Connect Serial Port");
    // Once laid out again, the longer texts fit.
    QPushButton& choose = screen.chooseButton();
    // The new size hint is there at once, but the layout gives the button its width later, from
    // the event loop.
    ASSERT_TRUE(waitFor([&] { return choose.width() >= choose.sizeHint().width(); }));
    QLabel* description = nullptr;
    // The description has no accessor of its own and is recognised by its word wrap; if several
    // labels wrapped, the last one found would be taken.
    for (QLabel* label : screen.placeholder().findChildren<QLabel*>()) {
        if (label->wordWrap()) {
            description = label;
        }
    }
    ASSERT_NE(description, nullptr);
    ASSERT_TRUE(waitFor([&] {
        // A wrapped label needs more height as it gets narrower, so its height is compared with
        // what the text takes at its present width.
        return description->height() >= description->heightForWidth(description->width());
    }));
    saveShots(*window_, "serial-placeholder-english");
}

} // namespace
} // namespace nerim::test
