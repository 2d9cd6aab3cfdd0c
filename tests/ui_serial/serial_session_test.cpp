// Serial sessions against a socat pair: the device's output on screen, keys on the line in
// order, notices and statuses through the connection's life, links and the clipboard.
#include <QClipboard>
#include <QCursor>
#include <QDesktopServices>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPointingDevice>
#include <QStackedWidget>

#include "serial_fixture.h"

namespace nerim::test {
namespace {

// Stands in for the desktop's URL handlers (a browser or file manager cannot run here): the
// URLs that QDesktopServices hands to it.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    // Found by its name at run time: setUrlHandler gets the string "open", so a renamed slot would
    // still compile but catch no URL.
    void open(const QUrl& url) { opened.append(url); }
};

class SerialSession : public SerialFixture {
protected:
    // A session for A in the shown screen, waited on until connected.
    NerimSerialSession& connectedSession(SocatPair& pair) {
        // Replaces the fixture's workspace, so a test calls this once and opens further sessions
        // through workspace_->connect.
        makeWorkspace();
        showScreen();
        NerimSerialSession& session = workspace_->connect(NerimSerialConfiguration{pair.deviceA()});
        // ASSERT needs a function returning void. With EXPECT a timeout is recorded as a failure,
        // but the test goes on with a session that is not connected.
        EXPECT_TRUE(waitFor([&] { return session.status() == "connected"; }));
        return session;
    }

    // The link key held over a cell, then a click there.
    static void ctrlClick(brisel::TerminalView& view, int col, int row) {
        const auto size = *view.cellDimension();
        // The middle of the cell, clear of rounding at its edges: with cells 10 wide and 20 high,
        // column 3 of row 1 gives (35, 30).
        const QPointF at((col + 0.5) * size.width, (row + 0.5) * size.height);
        // The real pointer moves too, so code asking QCursor for the position gets the same place
        // as code reading it from the event.
        QCursor::setPos(view.mapToGlobal(at.toPoint()));
        QKeyEvent hold(QEvent::KeyPress, Qt::Key_Control, Qt::ControlModifier);
        QApplication::sendEvent(&view, &hold);
        for (auto type :
             {QEvent::MouseMove, QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
            // The fourth argument is the button that caused the event, the fifth the buttons still
            // down. A move has neither, a press has the left button in both, and a release names
            // it as the cause with nothing left down.
            QMouseEvent event(type, at, view.mapToGlobal(at),
                              type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                              type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton,
                              Qt::ControlModifier, QPointingDevice::primaryPointingDevice());
            QApplication::sendEvent(&view, &event);
        }
        // Lets go of the key, so that a second click in the same test starts from the same state
        // as the first.
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_Control, {});
        QApplication::sendEvent(&view, &release);
    }
};

TEST_F(SerialSession, OpeningShowsTheFileNameThenConnectsWithTheGreyNotice) {
    SocatPair pair;
    ASSERT_TRUE(pair.started());
    makeWorkspace();
    // No screen is shown in this test: the session has its terminal view and takes the notice
    // without one.
    NerimSerialSession& session = workspace_->connect(NerimSerialConfiguration{pair.deviceA()});
    EXPECT_EQ(session.title(), "A");
    // Checked before the event loop runs again; the wait below is what lets the connection's
    // result arrive.
    EXPECT_EQ(session.status(), "connecting");
    ASSERT_TRUE(waitFor([&] { return session.status() == "connected"; }));
    // A configuration made from a path alone connects at 115200 with 8N1; the last part of the
    // notice is the translated word for none.
    const std::string notice = "[Nerim: 已连接 " + pair.deviceA() + " · 115200 · 8N1 · 无]";
    ASSERT_TRUE(waitForText(session.terminalView(), notice)) << screenText(session.terminalView());
    // On a line of its own, after the line break the notice starts with.
    const brisel::ScreenReader screen = session.terminalView().emulator().screen();
    EXPECT_EQ(screen.screenRow(0).line.text(brisel::TrimRight::yes), "");
    EXPECT_TRUE(screen.screenRow(1).line.text(brisel::TrimRight::yes).starts_with("[Nerim: "));
    EXPECT_FALSE(session.errorMessage());
}

TEST_F(SerialSession, InEnglishTheNoticeIsTranslated) {
    // Switched before the workspace and its session exist, because the connection's texts are in
    // the language shown when the console opens.
    setLanguage("en");
    SocatPair pair;
    ASSERT_TRUE(pair.started());
    NerimSerialSession& session = connectedSession(pair);
    EXPECT_TRUE(waitForText(session.terminalView(),
                            "[Nerim: Connected " + pair.deviceA() + " · 115200 · 8N1 · None]"))
        << screenText(session.terminalView());
}

TEST_F(SerialSession, DeviceOutputAndTitleShowAndKeysReachTheDeviceInOrder) {
    SocatPair pair;
    ASSERT_TRUE(pair.started());
    DeviceEnd device(pair.deviceB());
    ASSERT_TRUE(device.isOpen());
    makeWorkspace();
    showScreen();
    NerimSerialSession& session = workspace_->connect(NerimSerialConfiguration{pair.deviceA()});
    int titles = 0;
    const auto titleSubscription = session.changes().title.connect([&] { ++titles; });
    // Typed while the device is still opening: they go after the opening work.
    session.terminalView().sendInput("ab");
    ASSERT_TRUE(waitFor([&] { return session.status() == "connected"; }));
    session.terminalView().sendInput("c\r");
    // Four bytes in typing order: the "ab" from before the connection was up, then "c" and the
    // carriage return.
    EXPECT_EQ(device.readAtLeast(4), "abc\r");

    // ESC ] 2 ; starts a window title and BEL ends it, so the screen gets "login: " alone. The
    // blanks around the title are trimmed, which makes "  board  " into "board".
    device.write("login: \x1b]2;  board  \a");
    ASSERT_TRUE(waitForText(session.terminalView(), "login:"));
    ASSERT_TRUE(waitFor([&] { return session.title() == "board"; }));
    EXPECT_EQ(titles, 1);
    // A title of nothing but blanks keeps the last one.
    device.write("\x1b]2; \n \a.");
    // The dot follows the title sequence in the stream, so once it is on screen the blank title
    // has been processed and the check below cannot come too early.
    ASSERT_TRUE(waitForText(session.terminalView(), "login: ."));
    EXPECT_EQ(session.title(), "board");
}

TEST_F(SerialSession, TheDeviceGoingAwayClosesOnceAndTheClosedTabWritesNothing) {
    // On the heap next to a copy of the path; stop() below ends socat in the middle of the test
    // while the object itself stays.
    auto pair = std::make_unique<SocatPair>();
    ASSERT_TRUE(pair->started());
    const std::string path = pair->deviceA();
    NerimSerialSession& session = connectedSession(*pair);
    pair->stop();
    // The vanished line can end the read with an end of input or with an error. Both outcomes are
    // accepted, and each has its own notice.
    ASSERT_TRUE(
        waitFor([&] { return session.status() == "closed" || session.status() == "error"; }));
    brisel::TerminalView& view = session.terminalView();
    if (session.status() == "closed") {
        ASSERT_TRUE(waitForText(view, "[Nerim: 串口已断开]"));
        EXPECT_FALSE(session.errorMessage());
    } else {
        // A read that fails: the red notice and the text in the corner.
        ASSERT_TRUE(session.errorMessage());
        EXPECT_TRUE(waitForText(view, "[Nerim: " + session.errorMessage()->toStdString() + "]"));
        EXPECT_TRUE(screen_->errorLabel().isVisible());
    }
    const std::string text = joinedText(view);
    // Each notice has one opening bracket and nothing else on this screen has any, so two brackets
    // mean that the end was announced once.
    EXPECT_EQ(std::count(text.begin(), text.end(), '['), 2) << text; // open notice + this one

    // Copied because the click below destroys the session. After it the references session and
    // view are dangling, and the checks go by id.
    const QUuid id = session.id();
    int sessions = 0;
    const auto sessionsSubscription = workspace_->changes().sessions.connect([&] { ++sessions; });
    screen_->tab(id)->closeButton().click();
    EXPECT_EQ(workspace_->session(id), nullptr);
    EXPECT_TRUE(workspace_->sessions().empty());
    EXPECT_EQ(sessions, 1);
    EXPECT_EQ(screen_->tab(id), nullptr);
}

TEST_F(SerialSession, KeysAfterDisconnectingAreDropped) {
    SocatPair pair;
    ASSERT_TRUE(pair.started());
    DeviceEnd device(pair.deviceB());
    NerimSerialSession& session = connectedSession(pair);
    session.terminalView().sendInput("1");
    EXPECT_EQ(device.readAtLeast(1), "1");
    // Takes effect before it returns: the status is checked on the next line without a wait.
    session.disconnect();
    EXPECT_EQ(session.status(), "closed");
    EXPECT_FALSE(session.hasConnection());
    session.terminalView().sendInput("2");
    // A second console on the same node: its key arrives, the first one's late key never did.
    NerimSerialSession& other = workspace_->connect(NerimSerialConfiguration{pair.deviceA()});
    ASSERT_TRUE(waitFor([&] { return other.status() == "connected"; }));
    other.terminalView().sendInput("3");
    // The result still includes the "1" read earlier, so a leaked second key would show up as "12"
    // or "123".
    EXPECT_EQ(device.readAtLeast(2), "13");
    // The first tab wrote no notice of its own on disconnecting.
    EXPECT_FALSE(shows(session.terminalView(), "串口已断开"));
}

TEST_F(SerialSession, AMissingDeviceFailsInRedAndTheCornerKeepsTheText) {
    makeWorkspace();
    showScreen();
    // setPorts was not called, so the made-up /dev is empty and opening the node gives ENOENT.
    NerimSerialSession& session = workspace_->connect(NerimSerialConfiguration{port("ttyUSB9")});
    ASSERT_TRUE(waitFor([&] { return session.status() == "error"; }));
    ASSERT_TRUE(session.errorMessage());
    // Copied so that the comparisons below do not rely on the session's own optional.
    const QString message = *session.errorMessage();
    EXPECT_EQ(message, QString::fromLocal8Bit(std::strerror(ENOENT)));
    EXPECT_TRUE(waitForText(session.terminalView(), "[Nerim: " + message.toStdString() + "]"));
    QLabel& corner = screen_->errorLabel();
    EXPECT_TRUE(corner.isVisible());
    EXPECT_EQ(corner.text(), message);
    EXPECT_EQ(corner.palette().color(QPalette::WindowText), QColor(Qt::red));
    // Top-right corner, 10 in from both edges.
    const QRect inContent = corner.geometry();
    EXPECT_EQ(inContent.top(), 10);
    // QRect::right() is the last column inside the rectangle, hence the extra 1: in a parent 720
    // wide, a label whose right() is 709 leaves 720 - 709 - 1 = 10.
    EXPECT_EQ(corner.parentWidget()->width() - inContent.right() - 1, 10);
    saveShots(*window_, "serial-open-failed");
    // Keys after the failure go nowhere; the text stays until the tab closes.
    session.terminalView().sendInput("x");
    // Runs the events already queued, so that any effect of the key would have happened by the
    // next check.
    QTest::qWait(0);
    EXPECT_TRUE(corner.isVisible());
    // Destroys the session; the corner label belongs to the screen and can still be asked.
    workspace_->close(session);
    EXPECT_FALSE(corner.isVisible());
    EXPECT_EQ(screen_->stack().currentWidget(), &screen_->placeholder());
}

TEST_F(SerialSession, OnlyWebAndMailLinksFromTheDeviceOpen) {
    SocatPair pair;
    ASSERT_TRUE(pair.started());
    DeviceEnd device(pair.deviceB());
    NerimSerialSession& session = connectedSession(pair);
    brisel::TerminalView& view = session.terminalView();
    // Clears the screen and moves the cursor home first, which removes the connection notice and
    // puts the web link on row 0 and the file link on row 1, where the clicks go.
    device.write("\x1b[2J\x1b[Hhttps://example.org\r\nfile:///etc/passwd\r\n");
    ASSERT_TRUE(waitForText(view, "file:///etc/passwd"));
    UrlCatcher catcher;
    // The schemes that must not open are caught as well: a wrongly opened file link then counts in
    // the catcher instead of starting a program on the desktop.
    for (const char* scheme : {"https", "file", "smb"}) {
        QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &catcher, "open");
    }
    // Column 3 lies inside both links, so the two clicks differ only in the scheme they hit.
    ctrlClick(view, 3, 0);
    ctrlClick(view, 3, 1);
    QTest::qWait(0);
    // Taken off before the ASSERT below, which can leave the test early; the handlers would then
    // point at a catcher that is gone.
    for (const char* scheme : {"https", "file", "smb"}) {
        QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
    }
    ASSERT_EQ(catcher.opened.size(), 1);
    EXPECT_EQ(catcher.opened[0], QUrl(QStringLiteral("https://example.org")));
}

TEST_F(SerialSession, TheDeviceWritesTheClipboardButNeverReadsIt) {
    SocatPair pair;
    ASSERT_TRUE(pair.started());
    DeviceEnd device(pair.deviceB());
    NerimSerialSession& session = connectedSession(pair);
    // A known text to start from: an answer to the query would carry it to the device in base64.
    QGuiApplication::clipboard()->setText(QStringLiteral("secret"));
    // The query, then a marker: once the marker shows, any answer would already be written.
    device.write("\x1b]52;c;?\a"
                 "after-query");
    ASSERT_TRUE(waitForText(session.terminalView(), "after-query"));
    session.terminalView().sendInput("Z");
    // An answer to the query would have been sent ahead of this key, so reading exactly "Z" shows
    // that there was none.
    EXPECT_EQ(device.readAtLeast(1), "Z");
    // "héllo" in base64, then writes at the cap of remote terminals and one byte beyond it.
    device.write("\x1b]52;c;aMOpbGxv\a");
    ASSERT_TRUE(
        waitFor([] { return QGuiApplication::clipboard()->text() == QString::fromUtf8("héllo"); }));
    // 256 times 1024 bytes. In base64 this text and the one a byte longer both take 349,528
    // characters and differ in their padding, so a limit on the encoded length could not tell them
    // apart; the decoded size has to be what counts.
    const std::string large(262'144, 'q');
    const QByteArray encoded = QByteArray::fromStdString(large).toBase64();
    device.write("\x1b]52;c;" + encoded.toStdString() + "\a");
    EXPECT_TRUE(waitFor(
        [&] { return QGuiApplication::clipboard()->text() == QString::fromStdString(large); }));
    const QByteArray beyond = QByteArray::fromStdString(large + "r").toBase64();
    device.write("\x1b]52;c;" + beyond.toStdString() + "\a" + "after-beyond");
    ASSERT_TRUE(waitForText(session.terminalView(), "after-beyond"));
    // The marker came after the oversized write, so that write has been handled by now, and the
    // clipboard still has the text of 262,144 characters.
    EXPECT_EQ(QGuiApplication::clipboard()->text().size(), 262'144);
}

TEST_F(SerialSession, SwitchingTabsKeepsEachTerminalAndItsOutput) {
    SocatPair first;
    SocatPair second;
    ASSERT_TRUE(first.started() && second.started());
    DeviceEnd firstDevice(first.deviceB());
    NerimSerialSession& one = connectedSession(first);
    firstDevice.write("first output");
    ASSERT_TRUE(waitForText(one.terminalView(), "first output"));
    const std::string before = screenText(one.terminalView());
    // Addresses are kept next to the text: a view rebuilt with the same content would pass the
    // text comparison but not the one of pointers.
    brisel::TerminalView* view = &one.terminalView();
    NerimTerminalPresentationHost* host = one.storedPresentationHost();
    ASSERT_NE(host, nullptr);

    // Connecting also selects the new tab, so the stack shows its host at once, whether or not the
    // device has opened yet.
    NerimSerialSession& two = workspace_->connect(NerimSerialConfiguration{second.deviceA()});
    EXPECT_EQ(screen_->stack().currentWidget(), two.storedPresentationHost());
    // Two rounds, so that each terminal is hidden and shown again more than once. The loop ends on
    // the second tab, and the click after it returns to the first.
    for (int round = 0; round < 2; ++round) {
        screen_->tab(one.id())->selectButton().click();
        EXPECT_EQ(screen_->stack().currentWidget(), host);
        screen_->tab(two.id())->selectButton().click();
    }
    screen_->tab(one.id())->selectButton().click();
    EXPECT_EQ(&one.terminalView(), view);
    EXPECT_EQ(one.storedPresentationHost(), host);
    EXPECT_EQ(view->parentWidget(), host);
    EXPECT_EQ(screenText(one.terminalView()), before);
}

} // namespace
} // namespace nerim::test

#include "serial_session_test.moc"
