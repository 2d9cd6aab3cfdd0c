/*
 * Exercises the detail page of a single forwarding rule in a real window: its addresses, buttons,
 * texts, statistics and the dialogs for editing and deleting. Each test stores its rules first,
 * then makes the model, then shows the tab, because the model is built over the stored rules and
 * the tab over the model. Tests that need a running listener also connect the model to a test
 * server and wait in the event loop for the start to finish. Expected texts go through the same
 * localization as the page, so they follow the chosen language.
 */
#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QUrl>

#include <support/loopback_port.h>
#include <support/loopback_tcp.h>
#include <ui/forwarding/nerim_forwarding_pages.h>
#include <ui/forwarding/nerim_port_detail_view.h>

#include "forwarding_view_fixture.h"

namespace nerim {
namespace {

using test::ForwardingViewFixture;

// Receives the URLs the views open, in place of the browser.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    // QDesktopServices finds this slot by its name through the meta-object, so it must stay a slot
    // called "open" that takes one QUrl. Q_OBJECT in a .cpp file is also why the .moc is included
    // at the end.
    void open(const QUrl& url) { opened.append(url); }
};

// Adds one detail tab and a loopback target to the shared fixture. The target gives the rules a
// real port to point at, and its handler reads each connection to the end.
class DetailTab : public ForwardingViewFixture {
protected:
    // The tab becomes a child before the window is shown, so showing the window shows the tab too.
    // Both get the same size, so the tab fills the window. The reference stays good until TearDown
    // or another showTab replaces tab_. Needs makeModel to have run.
    NerimPortDetailView& showTab(const UUID& id) {
        tab_ = makeNerimPortDetailPage(context(), model_, id);
        tab_->setParent(window_.get());
        tab_->resize(760, 620);
        window_->resize(760, 620);
        window_->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
        return *tab_;
    }

    // Builds the expected line from the page's own format key: 0 goes into %lld and the formatted
    // zero byte count into both %@ places, first sent, then received.
    QString zeroStatistics() const {
        const auto zero = forwardingByteCount(*localization_, 0).toStdString();
        return QString::fromStdString(
            localization_->format("%lld 个连接 · 发送 %@ · 接收 %@", {0, zero, zero}));
    }

    // The tab has two owners: tab_ and, as its Qt parent, window_. Deleting it here takes it out
    // of the window's children; if the window went first it would delete the tab and tab_ would
    // delete it again.
    void TearDown() override {
        tab_.reset();
        ForwardingViewFixture::TearDown();
    }

    test::LoopbackTarget target_{[](int fd) { test::loopback::readToEnd(fd); }};
    std::unique_ptr<NerimPortDetailView> tab_;
};

// The tab is shown before the model connects, so the address and buttons checked later prove that
// an open tab follows the model. Copying goes through the mouse and opening through the keyboard.
TEST_F(DetailTab, AListeningHttpsRuleCopiesAndOpensItsAddress) {
    auto web = rule("", target_.port(), std::nullopt, "https");
    storeRules({web});
    makeModel();
    auto& tab = showTab(web.id);
    // A rule without a name is titled by its target address and port.
    EXPECT_EQ(tab.title(), QStringLiteral("127.0.0.1:%1").arg(target_.port()));
    connectModel();
    model_->start(web.id);
    ASSERT_TRUE(QTest::qWaitFor([&] { return model_->listener(web.id) != nullptr; }));
    // The rule has no local port of its own, so the number is known only once the listener exists.
    const auto port = model_->listener(web.id)->port();
    // The scheme belongs to the copied and opened address only; the tab shows the bare host and
    // port.
    const auto address = QStringLiteral("https://127.0.0.1:%1").arg(port);
    EXPECT_EQ(tab.localAddress(), QStringLiteral("127.0.0.1:%1").arg(port));
    ASSERT_TRUE(tab.copyButton()->isVisible());
    ASSERT_TRUE(tab.openButton()->isVisible());
    EXPECT_EQ(tab.copyButton()->accessibleName(), qtext("复制本机地址"));
    click(tab.copyButton());
    EXPECT_EQ(QGuiApplication::clipboard()->text(), address);

    UrlCatcher catcher;
    // A URL handler is global to the process for its scheme. It is removed right after the key
    // press, before a failing assertion can leave the test with it in place.
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &catcher, "open");
    tab.openButton()->setFocus();
    QTest::keyClick(tab.openButton(), Qt::Key_Space);
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    ASSERT_EQ(catcher.opened.size(), 1);
    EXPECT_EQ(catcher.opened[0].toString(), address);
}

// A fixed port is shown even though nothing listens on it, while copy and open stay hidden despite
// the "http" scheme: they depend on a running listener, not on a known address.
TEST_F(DetailTab, AStoppedRuleShowsItsFixedPortWithoutCopyOrOpen) {
    auto fixed = rule("fixed", target_.port(), 8080, "http");
    // Changes the start mode text only. No client is ever connected here, so nothing starts.
    fixed.restoreOnConnect = true;
    storeRules({fixed});
    makeModel();
    auto& tab = showTab(fixed.id);
    EXPECT_EQ(tab.title(), "fixed");
    EXPECT_EQ(tab.localAddress(), "127.0.0.1:8080");
    EXPECT_EQ(tab.remoteAddress(), QStringLiteral("127.0.0.1:%1").arg(target_.port()));
    EXPECT_EQ(tab.startMode(), qtext("连接主机后自动启动"));
    EXPECT_FALSE(tab.copyButton()->isVisible());
    EXPECT_FALSE(tab.openButton()->isVisible());
    EXPECT_EQ(tab.statistics(), zeroStatistics());
    EXPECT_EQ(tab.lastError(), qtext("暂无连接错误"));
}

TEST_F(DetailTab, WithoutAListenerTheStatisticsReadZeroAndTheTimerRunsOnlyWhileShown) {
    auto plain = rule("plain", target_.port());
    storeRules({plain});
    makeModel();
    auto& tab = showTab(plain.id);
    // Without a fixed port there is no number to show before a start, so a text stands in its
    // place.
    EXPECT_EQ(tab.localAddress(), qtext("启动后自动分配"));
    EXPECT_EQ(tab.startMode(), qtext("手动启动"));
    EXPECT_EQ(tab.statistics(), zeroStatistics());
    // zeroStatistics comes from the same formatter as the page, so both could be wrong together.
    // This checks the leading count literally.
    EXPECT_TRUE(tab.statistics().startsWith(QStringLiteral("0 ")));
    EXPECT_TRUE(tab.isTicking());
    tab.hide();
    EXPECT_FALSE(tab.isTicking());
}

// One answer to the confirmation box and whether the rule should be gone afterwards.
struct DeleteCase {
    const char* name;
    enum class Answer { returnKey, cancel, remove } answer;
    bool deleted;
    // GoogleTest finds this by argument-dependent lookup and prints the case name instead of the
    // raw bytes of the struct.
    friend void PrintTo(const DeleteCase& c, std::ostream* out) { *out << c.name; }
};

class DetailTabDeletion : public DetailTab, public ::testing::WithParamInterface<DeleteCase> {};

// Runs the whole deletion with a live listener, so that a kept rule must keep listening and a
// deleted one must let go of its port.
TEST_P(DetailTabDeletion, OnlyTheDestructiveButtonDeletes) {
    const auto& c = GetParam();
    // The port is fixed in advance so that the last check can probe it even when the listener is
    // gone.
    const auto fixedPort = test::freeLoopbackPort(test::LoopbackProtocol::tcp);
    auto fixed = rule("fixed", target_.port(), fixedPort);
    storeRules({fixed});
    makeModel();
    // Enters the rule in the model's list of detail tabs. showTab only makes the widget, so
    // without this the list would be empty in every case and the check on it would fail for kept
    // rules.
    model_->openDetail(fixed.id);
    auto& tab = showTab(fixed.id);
    connectModel();
    model_->start(fixed.id);
    ASSERT_TRUE(QTest::qWaitFor([&] { return model_->listener(fixed.id) != nullptr; }));
    click(tab.deleteButton());
    // The click has already returned while the box is still open, so the box must not block in a
    // nested event loop.
    auto* box = tab.editing().confirmation();
    ASSERT_NE(box, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(box));
    EXPECT_EQ(box->text(), qtext("删除端口映射？"));
    EXPECT_EQ(box->informativeText(),
              qtext("删除后将停止此映射并移除本机配置，远程服务仍会继续运行。"));
    // Cancel is the default button, which is what makes the Return key harmless in the first case.
    EXPECT_EQ(box->defaultButton()->text(), qtext("取消"));
    // Nothing happens before an answer.
    EXPECT_EQ(model_->rules().size(), 1u);
    switch (c.answer) {
    case DeleteCase::Answer::returnKey:
        QTest::keyClick(box, Qt::Key_Return);
        break;
    case DeleteCase::Answer::cancel:
        // Looks for the button by accessible name and falls back to the default button, checked
        // above to be cancel.
        click(named<QPushButton>(*box, qtext("取消")) ? named<QPushButton>(*box, qtext("取消"))
                                                      : box->defaultButton());
        break;
    case DeleteCase::Answer::remove:
        for (auto* button : box->buttons()) {
            if (button->text() == qtext("删除映射")) {
                click(button);
            }
        }
        break;
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return tab.editing().confirmation() == nullptr; }));
    EXPECT_FALSE(tab.editing().deleting().has_value());
    // Each check compares a condition with the expected outcome, so the same lines serve both
    // ways: with remove all of them must be true, with Return or cancel all must be false.
    EXPECT_EQ(model_->rules().empty(), c.deleted);
    EXPECT_EQ(model_->detailTabs().empty(), c.deleted);
    EXPECT_EQ(model_->listener(fixed.id) == nullptr, c.deleted);
    EXPECT_EQ(tab.isEmpty(), c.deleted);
    // A negative result means the connection failed. This asks the real socket, not the model,
    // whether the port still accepts.
    EXPECT_EQ(test::loopback::connectTo(fixedPort) < 0, c.deleted);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DetailTabDeletion,
    ::testing::Values(DeleteCase{"ReturnKeepsTheRule", DeleteCase::Answer::returnKey, false},
                      DeleteCase{"CancelKeepsTheRule", DeleteCase::Answer::cancel, false},
                      DeleteCase{"DeleteRemovesIt", DeleteCase::Answer::remove, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Types into the form, cancels, and opens it again: the second form must start from the stored
// rule and not from the abandoned text.
TEST_F(DetailTab, EditingOpensAFreshFormEachTime) {
    auto plain = rule("plain", target_.port());
    storeRules({plain});
    makeModel();
    auto& tab = showTab(plain.id);
    click(tab.editButton());
    auto* editor = tab.editing().editor();
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->windowTitle(), qtext("编辑映射"));
    editor->nameField()->setText("changed but cancelled");
    click(editor->cancelButton());
    // The form goes away through the event loop, so the test waits for the pointer to clear before
    // it opens the next one.
    ASSERT_TRUE(QTest::qWaitFor([&] { return tab.editing().editor() == nullptr; }));
    EXPECT_FALSE(tab.editing().editing().has_value());
    click(tab.editButton());
    ASSERT_NE(tab.editing().editor(), nullptr);
    EXPECT_EQ(tab.editing().editor()->nameField()->text(), "plain");
    EXPECT_EQ(model_->rules()[0].name, "plain");
}

// An empty symbol means that no banner is visible, and a null text means that its wording is not
// checked. The language comes last with a default, so the Chinese cases leave it out.
struct BannerCase {
    const char* name;
    enum class Connection { none, withoutForwarding, withForwarding } connection;
    QString symbol;
    const char* text;
    bool startEnabled;
    const char* language = "zh-Hans";
    friend void PrintTo(const BannerCase& c, std::ostream* out) { *out << c.name; }
};

class DetailTabBanner : public DetailTab, public ::testing::WithParamInterface<BannerCase> {};

TEST_P(DetailTabBanner, SaysWhyRulesCannotStart) {
    const auto& c = GetParam();
    // Overrides the fixture's language before the model and the tab are made.
    defaults_->setValue("nerim.app-language.v1", c.language);
    auto plain = rule("plain", target_.port());
    storeRules({plain});
    makeModel();
    auto& tab = showTab(plain.id);
    if (c.connection != BannerCase::Connection::none) {
        connectModel(c.connection == BannerCase::Connection::withForwarding);
    }
    EXPECT_EQ(tab.availability()->symbolName(), c.symbol);
    EXPECT_EQ(tab.availability()->isVisible(), !c.symbol.isEmpty());
    if (c.text != nullptr) {
        EXPECT_EQ(tab.availability()->text(), qtext(c.text));
        // Guards against a missing translation. The line above would pass if both sides fell back
        // to the Chinese key; here "en" requires the shown text to differ from the key, and
        // "zh-Hans" requires it to be equal.
        EXPECT_EQ(tab.availability()->text() == QString::fromUtf8(c.text),
                  std::string(c.language) == "zh-Hans");
    }
    EXPECT_EQ(tab.toggle()->accessibleName(), qtext("启动映射"));
    EXPECT_EQ(tab.toggle()->isEnabled(), c.startEnabled);
    EXPECT_EQ(tab.status()->text(), qtext("已停止"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DetailTabBanner,
    ::testing::Values(
        BannerCase{"Disconnected", BannerCase::Connection::none, QStringLiteral("network.slash"),
                   "连接主机后可启动端口映射。已保存的配置会保留。", false},
        BannerCase{"WithoutForwarding", BannerCase::Connection::withoutForwarding,
                   QStringLiteral("info.circle"),
                   "此服务器尚未启用端口映射。可以先保存配置，支持此功能后再启动。", false},
        BannerCase{"WithForwarding", BannerCase::Connection::withForwarding, QString(), nullptr,
                   true},
        BannerCase{"DisconnectedInEnglish", BannerCase::Connection::none,
                   QStringLiteral("network.slash"),
                   "连接主机后可启动端口映射。已保存的配置会保留。", false, "en"},
        BannerCase{"WithoutForwardingInEnglish", BannerCase::Connection::withoutForwarding,
                   QStringLiteral("info.circle"),
                   "此服务器尚未启用端口映射。可以先保存配置，支持此功能后再启动。", false, "en"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DetailTab, AStartInFlightShowsStartingAndItsStopButtonStops) {
    auto plain = rule("plain", target_.port());
    storeRules({plain});
    makeModel();
    auto& tab = showTab(plain.id);
    connectModel();
    // The click starts; its task has not run before the next turn of the event loop.
    tab.toggle()->setFocus();
    // Status and name are read straight after the key press, with no wait between, so they show
    // the state while the start is pending.
    QTest::keyClick(tab.toggle(), Qt::Key_Space);
    EXPECT_EQ(tab.status()->text(), qtext("正在启动…"));
    EXPECT_EQ(tab.toggle()->accessibleName(), qtext("停止映射"));
    // The button changes its role under the user's finger; it must keep the focus or the next
    // Space would go elsewhere.
    EXPECT_EQ(tab.window()->focusWidget(), tab.toggle());
    QTest::keyClick(tab.toggle(), Qt::Key_Space);
    EXPECT_EQ(tab.status()->text(), qtext("已停止"));
    EXPECT_EQ(tab.toggle()->accessibleName(), qtext("启动映射"));
    // Gives the stopped start time to run on, so that a listener it wrongly left behind would be
    // seen.
    QTest::qWait(200);
    EXPECT_EQ(model_->listener(plain.id), nullptr);
    EXPECT_EQ(tab.status()->text(), qtext("已停止"));

    click(tab.toggle());
    ASSERT_TRUE(QTest::qWaitFor([&] { return tab.status()->text() == qtext("正在监听"); }));
    EXPECT_EQ(tab.toggle()->toolTip(), qtext("停止转发并断开此映射的连接"));
    // Taking the client away must stop the rule and disable the button at once: the checks follow
    // without a turn of the event loop.
    model_->setClient(nullptr);
    EXPECT_EQ(tab.status()->text(), qtext("已停止"));
    EXPECT_FALSE(tab.toggle()->isEnabled());
}

TEST_F(DetailTab, ADeletedRuleLeavesTheTabEmpty) {
    auto plain = rule("plain", target_.port());
    storeRules({plain});
    makeModel();
    auto& tab = showTab(plain.id);
    EXPECT_FALSE(tab.isEmpty());
    // Deletes through the model, not the tab's button, so the tab has to notice a change made
    // elsewhere.
    model_->deleteRule(plain.id);
    EXPECT_TRUE(tab.isEmpty());
}

} // namespace
} // namespace nerim

#include "detail_view_test.moc"
