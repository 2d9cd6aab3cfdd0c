/*
 * Drives the terminal workspace view through its adapter, which turns a plain list of items and
 * callbacks into tab widgets, buttons, menus and a status strip. Tests fill a Members value, pass
 * it to apply(), find the resulting widgets through the view, and then check geometry, colours,
 * tooltips or the log of callbacks that clicks have reached. Tabs are looked up in two steps: the
 * adapter maps an item's id to a key, and the view maps that key to a widget. Later calls to
 * apply() replace the earlier state, and several tests depend on that.
 */
#include <QAccessible>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QUuid>
#include <ostream>
#include <vector>

#include <ui/shared/nerim_terminal_workspace_adapter.h>

#include "widget_fixture.h"

namespace nerim {
namespace {

using test::Look;
using Frame = NerimTerminalWorkspaceAdapter<int>;
using Item = Frame::Item;

// What the owner saw of the user's clicks.
struct Calls {
    // Entries keep the order of the calls, so comparing the whole log also catches extra, missing
    // or swapped callbacks.
    std::vector<std::string> log;
    void add(std::string what) { log.push_back(std::move(what)); }
};

// Builds a closable tab whose remaining fields keep their defaults; tests then set only the flags
// they are about.
Item tab(int id, QString title, QString status = QStringLiteral("interactive")) {
    Item item;
    item.id = id;
    item.title = std::move(title);
    item.status = std::move(status);
    item.isClosable = true;
    return item;
}

class TerminalWorkspaceViewTest : public test::WidgetFixture {
protected:
    void SetUp() override {
        WidgetFixture::SetUp();
        auto view = std::make_unique<NerimTerminalWorkspaceView>(context());
        auto content = std::make_unique<QLabel>(QStringLiteral("content"));
        // A QLabel does not paint its palette's background unless this is on; the area under the
        // bar would otherwise show whatever lies behind it.
        content->setAutoFillBackground(true);
        content->setPalette(QPalette(NerimPalette::terminalBackdrop()));
        view->setContent(content.release());
        // view_ is a plain observer of the placed widget. The adapter is built on that same
        // object, so place() has to come first.
        view_ = &place(std::move(view), {1000, 140});
        frame_ = std::make_unique<Frame>(*view_);
    }

    // Every member present, as the host workspace view gives them.
    Frame::Members hostMembers(QList<Item> tabs) {
        Frame::Members m;
        m.tabs = std::move(tabs);
        m.closeHelp = "取消";
        m.select = [this](const Item& item) { calls_.add("select " + std::to_string(item.id)); };
        m.close = [this](const Item& item) { calls_.add("close " + std::to_string(item.id)); };
        m.create = [this] { calls_.add("create"); };
        m.home = [this] { calls_.add("home"); };
        m.createShell = [this] { calls_.add("shell"); };
        m.createFiles = [this] { calls_.add("files"); };
        m.claimInput = [this](const Item& item) { calls_.add("claim " + std::to_string(item.id)); };
        m.cancelConnectionStatus = [this] { calls_.add("cancel"); };
        m.tabMenu = [](const Item&, QMenu& menu) { menu.addAction(QStringLiteral("重命名")); };
        return m;
    }

    // EXPECT is used because ASSERT cannot return from a function that yields a value. When the
    // key or the widget is missing, the failure is recorded and the view itself is returned, so
    // callers go on without dereferencing null, though their later checks may then fail as well.
    QWidget& tabOf(int id) {
        auto key = frame_->key(id);
        EXPECT_TRUE(key.has_value());
        auto* widget = key ? view_->tabWidget(*key) : nullptr;
        EXPECT_NE(widget, nullptr);
        return widget != nullptr ? *widget : *view_;
    }

    // Whether the rounded highlight lies behind a control of the bar.
    bool highlighted(QWidget& control) {
        // The sample is taken from the bar, hence the mapping into its coordinates. Five pixels in
        // at mid-height is inside the highlight and clear of its rounded corners.
        QPoint inside = control.mapTo(view_->topBar(), QPoint(5, control.height() / 2));
        auto seen = pixel(*view_->topBar(), inside);
        // Expects white at 0.11 over the panel's background. A false result says only that the
        // pixel is not this colour, not what it is instead.
        auto lit = composite(NerimPalette::panelBackground(), Qt::white, 0.11);
        return near(seen, lit);
    }

    NerimTerminalWorkspaceView* view_ = nullptr;
    std::unique_ptr<Frame> frame_;
    Calls calls_;
};

// Everything the bar can show at once.
QList<Item> showcaseTabs() {
    auto readOnly = tab(2, QStringLiteral("只读的远端终端"), QStringLiteral("busy"));
    readOnly.readOnly = true;
    readOnly.icon = QStringLiteral("eye");
    auto claiming = tab(3, QStringLiteral("deploy@build-01"), QStringLiteral("reconnecting"));
    claiming.readOnly = true;
    claiming.claimingInput = true;
    auto project = tab(4, QStringLiteral("nerim-shell"), QStringLiteral("project"));
    project.icon = QStringLiteral("folder");
    project.isClosable = false;
    // Position and id run in step, so index 1 holds id 2 and index 2 holds id 3. The in-place
    // update test relies on this, so a tab inserted earlier in the list would break it.
    return {tab(1, QStringLiteral("a very long terminal title that will not fit in its tab")),
            readOnly, claiming, project,
            tab(5, QStringLiteral("/home/someone/projects/nerim/a/long/path/to/somewhere"))};
}

struct GoldenCase {
    const char* name;
    Look look;
    qreal ratio;
    // Defaults to false so that cases with tabs can leave it out; when set, the frame gets neither
    // tabs nor a status message.
    bool empty = false;
    friend void PrintTo(const GoldenCase& c, std::ostream* out) { *out << c.name; }
};

class TabFrameGoldenTest : public TerminalWorkspaceViewTest,
                           public ::testing::WithParamInterface<GoldenCase> {
protected:
    // Qt reads QT_SCALE_FACTOR when the application object is created, so the variable has to be
    // set before then. The other ratios clear it, because a value left in the environment would
    // scale their grabs too.
    void prepareEnvironment() override {
        // 1.5 comes from a scaled screen, as a desktop gives it; 1 and 2 from the grab.
        if (GetParam().ratio == 1.5) {
            setenv("QT_SCALE_FACTOR", "1.5", 1);
        } else {
            unsetenv("QT_SCALE_FACTOR");
        }
    }
    // The variable belongs to the process, not to the test, so it is cleared to keep the scale
    // from reaching whatever runs next.
    void TearDown() override {
        TerminalWorkspaceViewTest::TearDown();
        unsetenv("QT_SCALE_FACTOR");
    }
};

TEST_P(TabFrameGoldenTest, LooksAsCommitted) {
    const auto& c = GetParam();
    useLook(c.look);
    auto m = hostMembers(c.empty ? QList<Item>{} : showcaseTabs());
    m.isHomeSelected = true;
    if (!c.empty) {
        m.connectionStatusMessage = QStringLiteral("正在重连（第 3 次）");
    }
    frame_->apply(std::move(m));
    QTest::qWait(20);
    EXPECT_TRUE(looksAsCommitted(*view_, c.ratio, c.name));
}

// The names double as test suffixes and as keys for the committed images. Suffixes may hold only
// letters, digits and underscores, which is why 1.5 is written 1_5.
INSTANTIATE_TEST_SUITE_P(
    Cases, TabFrameGoldenTest,
    ::testing::Values(GoldenCase{"tab_frame_dark_1x", Look::dark, 1.0},
                      GoldenCase{"tab_frame_dark_1_5x", Look::dark, 1.5},
                      GoldenCase{"tab_frame_dark_2x", Look::dark, 2.0},
                      GoldenCase{"tab_frame_light_1x", Look::light, 1.0},
                      GoldenCase{"tab_frame_light_2x", Look::light, 2.0},
                      GoldenCase{"tab_frame_empty_dark_1x", Look::dark, 1.0, true},
                      GoldenCase{"tab_frame_empty_dark_1_5x", Look::dark, 1.5, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TerminalWorkspaceViewTest, NoTabsShowHomeAndCreateAtTheTrailingEnd) {
    frame_->apply(hostMembers({}));
    auto* bar = view_->topBar();
    EXPECT_TRUE(view_->homeButton()->isVisible());
    EXPECT_EQ(view_->homeButton()->x(), 12);
    EXPECT_TRUE(view_->createControl()->isVisible());
    // QRect::right() is x + width - 1, so the 1 makes it the true edge: a control at x = 960 with
    // width 28 has right() 987 and ends at 988, which fits a bar 1000 wide.
    EXPECT_EQ(view_->createControl()->geometry().right() + 1, bar->width() - 12);
    EXPECT_EQ(bar->height(), 36);
    // Without home the strip starts 12 in and the create control stays put.
    auto m = hostMembers({tab(1, QStringLiteral("one"))});
    m.home = nullptr;
    frame_->apply(std::move(m));
    EXPECT_FALSE(view_->homeButton()->isVisible());
    // The first tab takes the x of 12 that the home button had. mapTo() is needed because the
    // tab's own position is relative to its parent, not to the bar.
    EXPECT_EQ(tabOf(1).mapTo(bar, QPoint(0, 0)), QPoint(12, 4));
    EXPECT_EQ(view_->createControl()->geometry().right() + 1, bar->width() - 12);
}

// selectedID and isHomeSelected are the inputs, `lit` the controls that must then be highlighted.
// The id 99 belongs to no tab and has to behave like no selection at all.
struct SelectionCase {
    const char* name;
    std::optional<int> selectedID;
    bool isHomeSelected;
    std::vector<int> lit; // 0 is the home button
    friend void PrintTo(const SelectionCase& c, std::ostream* out) { *out << c.name; }
};

class SelectionTest : public TerminalWorkspaceViewTest,
                      public ::testing::WithParamInterface<SelectionCase> {};

// The two flags are independent. With selectedID 1 and home selected, `lit` is {0, 1}: both are
// highlighted and tab 2 is not. An unknown id neither lights a tab nor falls back to home.
TEST_P(SelectionTest, HighlightFollowsItsOwnFlagOnly) {
    const auto& c = GetParam();
    auto m = hostMembers({tab(1, QStringLiteral("one")), tab(2, QStringLiteral("two"))});
    m.selectedID = c.selectedID;
    m.isHomeSelected = c.isHomeSelected;
    frame_->apply(std::move(m));
    auto isLit = [&](int id) { return std::ranges::count(c.lit, id) == 1; };
    EXPECT_EQ(highlighted(*view_->homeButton()), isLit(0));
    EXPECT_EQ(highlighted(tabOf(1)), isLit(1));
    EXPECT_EQ(highlighted(tabOf(2)), isLit(2));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SelectionTest,
    ::testing::Values(SelectionCase{"nothing_selected", std::nullopt, false, {}},
                      SelectionCase{"unknown_id", 99, false, {}},
                      SelectionCase{"unknown_id_home_selected", 99, true, {0}},
                      SelectionCase{"tab_selected", 2, false, {2}},
                      SelectionCase{"tab_and_home_selected", 1, true, {0, 1}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TerminalWorkspaceViewTest, ClicksReachOnlyTheControlUnderThem) {
    auto readOnly = tab(2, QStringLiteral("watching"));
    readOnly.readOnly = true;
    auto claiming = tab(3, QStringLiteral("claiming"));
    claiming.readOnly = true;
    claiming.claimingInput = true;
    frame_->apply(hostMembers({tab(1, QStringLiteral("one")), readOnly, claiming}));
    // Dereferences without a check, so it may be called only with ids in the list just applied.
    auto key = [&](int id) { return *frame_->key(id); };
    // The assertion leaves just this lambda, not the test; a missing widget is reported and its
    // click skipped, after which the log comparison fails too.
    auto clickCentre = [](QWidget* widget) {
        ASSERT_NE(widget, nullptr);
        QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
    };

    clickCentre(&tabOf(1));
    clickCentre(view_->closeButton(key(1)));
    clickCentre(view_->claimButton(key(2)));
    // Disabled while claiming: nothing at all, and the tab under it is not selected either.
    auto* disabledClaim = view_->claimButton(key(3));
    ASSERT_NE(disabledClaim, nullptr);
    EXPECT_FALSE(disabledClaim->isEnabled());
    // Sent to the tab itself at the spot the disabled button covers. geometry() is relative to the
    // button's parent, so this takes the button to be a direct child of the tab.
    QTest::mouseClick(&tabOf(3), Qt::LeftButton, {}, disabledClaim->geometry().center());
    clickCentre(view_->homeButton());
    // One comparison covers the whole sequence: a close or claim click must not also select its
    // tab, and the click over the disabled claim button leaves no "select 3".
    EXPECT_EQ(calls_.log, (std::vector<std::string>{"select 1", "close 1", "claim 2", "home"}));
    EXPECT_EQ(view_->closeButton(key(1))->toolTip(), QStringLiteral("取消"));
    EXPECT_EQ(view_->claimButton(key(2))->toolTip(), QStringLiteral("接管编辑权"));
    EXPECT_EQ(disabledClaim->toolTip(), QStringLiteral("正在接管编辑权…"));
}

TEST_F(TerminalWorkspaceViewTest, TooltipsAreVerbatimButTheCloseHelpIsLookedUp) {
    useEnglish();
    // The title is on purpose a string that has an English translation. If tab tooltips were
    // looked up, this one would not come back unchanged, while the close help, given as the same
    // string, does turn into "Cancel".
    auto hovered = tab(1, QStringLiteral("取消"));
    hovered.hoverTitle = QStringLiteral("取消 on host");
    frame_->apply(hostMembers({hovered, tab(2, QStringLiteral("plain"))}));
    EXPECT_EQ(tabOf(1).toolTip(), QStringLiteral("取消 on host"));
    // Without a hoverTitle the tooltip falls back to the title.
    EXPECT_EQ(tabOf(2).toolTip(), QStringLiteral("plain"));
    EXPECT_EQ(view_->closeButton(*frame_->key(1))->toolTip(), QStringLiteral("Cancel"));
    EXPECT_EQ(view_->homeButton()->toolTip(), QStringLiteral("Back to the connection overview"));
}

TEST_F(TerminalWorkspaceViewTest, CreateIsAMenuOnlyWhenBothEntriesExist) {
    // hostMembers() sets createShell and createFiles as well as create, and this combination is
    // what gives the control a menu.
    frame_->apply(hostMembers({}));
    auto* menu = view_->createMenu();
    ASSERT_NE(menu, nullptr);
    auto actions = menu->actions();
    ASSERT_EQ(actions.size(), 2);
    EXPECT_EQ(actions[0]->text(), QStringLiteral("新建 Shell"));
    EXPECT_EQ(actions[1]->text(), QStringLiteral("打开远程文件夹"));
    EXPECT_EQ(view_->createControl()->toolTip(), QStringLiteral("新建 Shell 或打开远程文件夹"));
    // A click opens the menu; choosing an entry calls its closure, never `create`.
    QTimer::singleShot(100, [&] {
        auto* popup = QApplication::activePopupWidget();
        EXPECT_EQ(popup, menu);
        actions[1]->trigger();
        menu->close();
    });
    QTest::mouseClick(view_->createControl(), Qt::LeftButton);
    QTest::qWait(200);
    // Triggered directly, with the menu already closed, to cover the other entry; the expected log
    // is therefore "files" first and "shell" second.
    actions[0]->trigger();
    EXPECT_EQ(calls_.log, (std::vector<std::string>{"files", "shell"}));

    calls_.log.clear();
    auto m = hostMembers({});
    // With one of the two entries gone the menu disappears and a click goes to `create`, not to
    // the remaining createShell.
    m.createFiles = nullptr;
    frame_->apply(std::move(m));
    EXPECT_EQ(view_->createMenu(), nullptr);
    EXPECT_TRUE(view_->createControl()->toolTip().isEmpty());
    QTest::mouseClick(view_->createControl(), Qt::LeftButton);
    EXPECT_EQ(calls_.log, (std::vector<std::string>{"create"}));
}

TEST_F(TerminalWorkspaceViewTest, CreateLightsUpUnderThePointerOnlyWhenEnabled) {
    // Both rounds share one view, so the second also shows that a control that was enabled goes
    // dark once it is disabled. The round ends by clearing the log and moving the pointer off,
    // which gives the next one a fresh start.
    for (bool canCreate : {true, false}) {
        SCOPED_TRACE(canCreate ? "enabled" : "disabled");
        auto m = hostMembers({});
        m.canCreate = canCreate;
        // Leaves the control without a menu, so the click below reaches `create` directly instead
        // of opening a popup.
        m.createFiles = nullptr;
        frame_->apply(std::move(m));
        auto* create = view_->createControl();
        QTest::mouseMove(create, create->rect().center());
        // The hover is reported for a disabled control as well; what depends on canCreate is the
        // highlight and the click.
        EXPECT_TRUE(QTest::qWaitFor([&] { return view_->isCreateHovered(); }, 2000));
        EXPECT_EQ(create->isEnabled(), canCreate);
        EXPECT_EQ(highlighted(*create), canCreate);
        QTest::mouseClick(create, Qt::LeftButton);
        EXPECT_EQ(calls_.log.size(), canCreate ? 1u : 0u);
        calls_.log.clear();
        QTest::mouseMove(view_->content(), view_->content()->rect().center());
        EXPECT_TRUE(QTest::qWaitFor([&] { return !view_->isCreateHovered(); }, 2000));
        EXPECT_FALSE(highlighted(*create));
    }
}

// message, cancel and showsTabBar are what the frame is given; stripShown and buttonShown are what
// must follow. The message alone decides whether the strip shows, and the button needs both a
// message and a cancel action.
struct StripCase {
    const char* name;
    bool message;
    bool cancel;
    bool showsTabBar;
    bool stripShown;
    bool buttonShown;
    friend void PrintTo(const StripCase& c, std::ostream* out) { *out << c.name; }
};

class StatusStripTest : public TerminalWorkspaceViewTest,
                        public ::testing::WithParamInterface<StripCase> {};

TEST_P(StatusStripTest, ShowsWhatItIsGiven) {
    const auto& c = GetParam();
    auto m = hostMembers({tab(1, QStringLiteral("one"))});
    if (c.message) {
        m.connectionStatusMessage = QStringLiteral("正在重连（第 2 次）");
    }
    if (!c.cancel) {
        m.cancelConnectionStatus = nullptr;
    }
    m.showsTabBar = c.showsTabBar;
    frame_->apply(std::move(m));
    QTest::qWait(10);
    auto* strip = view_->statusStrip();
    EXPECT_EQ(view_->topBar()->isVisible(), c.showsTabBar);
    EXPECT_EQ(strip->isVisible(), c.stripShown);
    // findChild() finds hidden widgets too. The button has to exist in every case, even without a
    // cancel action, and just its visibility changes.
    auto* cancel = strip->findChild<QPushButton*>();
    ASSERT_NE(cancel, nullptr);
    // isVisible() is also false when a parent is hidden, which is how the case with a cancel
    // action but no message comes out as false.
    EXPECT_EQ(cancel->isVisible(), c.buttonShown);
    if (c.stripShown) {
        // The bar is 36 high and fills rows 0 to 35; a strip at 37 leaves one row between them.
        // With the bar hidden the strip moves up to 0.
        EXPECT_EQ(strip->y(), c.showsTabBar ? 37 : 0);
        // One accessible element, named by the message, holding its parts.
        auto* element = QAccessible::queryAccessibleInterface(strip);
        ASSERT_NE(element, nullptr);
        EXPECT_EQ(element->text(QAccessible::Name), QStringLiteral("正在重连（第 2 次）"));
        // A lower bound: two parts without the cancel button and three with it, so further
        // children do not break the test.
        EXPECT_GE(element->childCount(), c.buttonShown ? 3 : 2);
    }
    if (c.buttonShown) {
        EXPECT_EQ(cancel->text(), QStringLiteral("取消重连"));
        QTest::mouseClick(cancel, Qt::LeftButton);
        EXPECT_EQ(calls_.log, (std::vector<std::string>{"cancel"}));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StatusStripTest,
    ::testing::Values(StripCase{"message_and_cancel", true, true, true, true, true},
                      StripCase{"message_without_cancel", true, false, true, true, false},
                      StripCase{"cancel_without_message", false, true, true, false, false},
                      StripCase{"no_bar_strip_at_top", true, true, false, true, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TerminalWorkspaceViewTest, AMenuThatGetsNoItemsIsNotShown) {
    auto m = hostMembers({tab(1, QStringLiteral("one")), tab(2, QStringLiteral("two"))});
    // Leaves the menu empty for tab 1 and adds one entry for tab 2, so one list covers both
    // outcomes.
    m.tabMenu = [](const Item& item, QMenu& menu) {
        if (item.id == 2) {
            menu.addAction(QStringLiteral("重命名"));
        }
    };
    frame_->apply(std::move(m));
    auto rightClick = [](QWidget& widget) {
        // The event is built by hand and sent straight to the tab. It needs the local position as
        // well as the global one, which is what a popup is placed by.
        QContextMenuEvent event(QContextMenuEvent::Mouse, widget.rect().center(),
                                widget.mapToGlobal(widget.rect().center()));
        QApplication::sendEvent(&widget, &event);
    };
    rightClick(tabOf(1));
    // Gives a menu that opens late the time to appear; without the wait its absence would prove
    // little.
    QTest::qWait(50);
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
    rightClick(tabOf(2));
    ASSERT_TRUE(QTest::qWaitFor([] { return QApplication::activePopupWidget() != nullptr; }));
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->actions().size(), 1);
    EXPECT_EQ(menu->actions()[0]->text(), QStringLiteral("重命名"));
    menu->close();
    EXPECT_TRUE(calls_.log.empty()); // a secondary click selects nothing
}

TEST_F(TerminalWorkspaceViewTest, ANewListUpdatesTabWidgetsInPlace) {
    auto tabs = showcaseTabs();
    frame_->apply(hostMembers(tabs));
    // Holds the widgets' addresses. Comparing them after a later apply() tells an updated widget
    // from one that was rebuilt with the same content.
    std::vector<QWidget*> before;
    for (const auto& item : tabs) {
        before.push_back(&tabOf(item.id));
    }
    // findChildren() searches recursively, so the count takes in the parts inside the tabs too. An
    // unchanged count means the update left no duplicates or leftovers behind.
    auto strip = [&] { return before[0]->parentWidget()->findChildren<QWidget*>().size(); };
    auto childrenBefore = strip();

    tabs[0].status = QStringLiteral("busy");
    frame_->apply(hostMembers(tabs));
    // The changed tab is checked with the others: a new status on tab 1 must not replace its
    // widget either.
    for (std::size_t i = 0; i < before.size(); ++i) {
        EXPECT_EQ(&tabOf(tabs[static_cast<qsizetype>(i)].id), before[i]) << i;
    }
    EXPECT_EQ(strip(), childrenBefore);

    // A new key adds one widget; a vanished key takes its own away, the rest stay.
    tabs.removeAt(1);
    tabs.push_back(tab(9, QStringLiteral("new")));
    frame_->apply(hostMembers(tabs));
    // The adapter has to forget the id as well as drop the widget, or a stale key would outlive
    // its tab.
    EXPECT_EQ(frame_->key(2), std::nullopt);
    EXPECT_EQ(&tabOf(1), before[0]);
    EXPECT_EQ(&tabOf(3), before[2]);
    EXPECT_TRUE(tabOf(9).isVisible());
    EXPECT_GT(tabOf(9).x(), tabOf(5).x()); // list order
}

TEST_F(TerminalWorkspaceViewTest, ClosingFromTheCloseButtonCanApplyTheNewListAtOnce) {
    QList<Item> tabs{tab(1, QStringLiteral("one")), tab(2, QStringLiteral("two"))};
    std::function<void()> reapply;
    auto members = [&] {
        auto m = hostMembers(tabs);
        // Applies a new list from inside the click that is still being handled. The callback being
        // run gets replaced and the clicked button's tab goes away during the call, so neither the
        // view nor the adapter may lean on them once it returns.
        m.close = [&](const Item& item) {
            tabs.removeIf([&](const Item& t) { return t.id == item.id; });
            reapply();
        };
        return m;
    };
    // Assigned after `members` because the two refer to each other: the close callback calls
    // reapply, and reapply builds the members. The first call has to wait until this is set.
    reapply = [&] { frame_->apply(members()); };
    reapply();
    auto* close = view_->closeButton(*frame_->key(1));
    QTest::mouseClick(close, Qt::LeftButton, {}, close->rect().center());
    // Gives the event loop a turn, so that work put off until after the click is done before
    // positions are read.
    QTest::qWait(10);
    EXPECT_EQ(frame_->key(1), std::nullopt);
    // 12 + 28 + 6 = 46 is the first slot after the home button: tab 2 has moved up into the place
    // of the closed tab.
    EXPECT_EQ(tabOf(2).mapTo(view_->topBar(), QPoint(0, 0)).x(), 12 + 28 + 6);
}

TEST_F(TerminalWorkspaceViewTest, ALongListIsClippedAtTheStripAndTitlesElideInTheMiddle) {
    QList<Item> tabs;
    for (int id = 1; id <= 30; ++id) {
        tabs.push_back(tab(id, QStringLiteral("server-%1.example.org").arg(id)));
    }
    frame_->apply(hostMembers(tabs));
    auto& first = tabOf(1);
    // The tabs share this parent, so their x values are relative to it and can be compared with
    // its width below.
    auto* strip = first.parentWidget();
    // The strip has to stop at least 6 before the create control, however many tabs it holds.
    EXPECT_LE(strip->geometry().right(), view_->createControl()->x() - 6);
    // The bound is 62 plus the advance of the full title; a tab narrower than that has shortened
    // its title.
    EXPECT_LT(first.width(), 62 + first.fontMetrics().horizontalAdvance(tabs[0].title));
    EXPECT_GT(tabOf(30).x(), strip->width()); // cut off, not wrapped or scrolled
    // The accessible name keeps the whole title.
    EXPECT_EQ(dynamic_cast<QAbstractButton*>(&first)->text(), tabs[0].title);
}

TEST_F(TerminalWorkspaceViewTest, LocalShellsUseTheirOwnIdentitiesWithoutHomeClaimOrStrip) {
    // A second adapter on the view that the fixture's own adapter also refers to. That one has
    // applied nothing in this test, so the tabs here come from `local`.
    NerimTerminalWorkspaceAdapter<QUuid> local(*view_);
    using LocalItem = NerimTerminalWorkspaceAdapter<QUuid>::Item;
    auto first = QUuid::createUuid();
    auto second = QUuid::createUuid();
    std::vector<QUuid> selected;
    NerimTerminalWorkspaceAdapter<QUuid>::Members m;
    // The second item is the read-only one, set by the last initializer. home, createShell,
    // createFiles, claimInput and the status members stay unset, and the checks below show that
    // their controls are then hidden or absent.
    m.tabs = {
        LocalItem{first, QStringLiteral("zsh"), QStringLiteral("running")},
        LocalItem{second, QStringLiteral("bash"), QStringLiteral("exited"), std::nullopt, true}};
    m.selectedID = first;
    m.closeHelp = "取消";
    m.select = [&](const LocalItem& item) { selected.push_back(item.id); };
    m.close = [](const LocalItem&) {};
    m.create = [] {};
    local.apply(std::move(m));
    auto* secondTab = view_->tabWidget(*local.key(second));
    ASSERT_NE(secondTab, nullptr);
    EXPECT_FALSE(view_->homeButton()->isVisible());
    EXPECT_EQ(view_->claimButton(*local.key(second)), nullptr); // read-only, but no claim action
    EXPECT_FALSE(view_->statusStrip()->isVisible());
    EXPECT_EQ(view_->createMenu(), nullptr);
    // Clicks near the leading edge, over the start of the tab, rather than near its trailing
    // controls.
    QTest::mouseClick(secondTab, Qt::LeftButton, {}, QPoint(10, 14));
    EXPECT_EQ(selected, std::vector<QUuid>{second});
    // Read-only keeps 40 after the title even without a claim button.
    auto* firstTab = view_->tabWidget(*local.key(first));
    QFontMetricsF metrics(secondTab->font());
    // Subtracting the two widths cancels what the tabs have in common. What remains is the
    // difference between the titles plus 40 after a read-only title in place of 18, so 22 more;
    // the 1.5 absorbs rounding to whole pixels.
    EXPECT_NEAR(secondTab->width() - firstTab->width(),
                metrics.horizontalAdvance(QStringLiteral("bash")) -
                    metrics.horizontalAdvance(QStringLiteral("zsh")) + 40 - 18,
                1.5);
    EXPECT_EQ(view_->leadingInset(), 0.0);
}

} // namespace
} // namespace nerim
