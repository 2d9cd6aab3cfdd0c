// The connection form over a made-up /dev: the chosen port follows the port list, the line
// settings survive refreshes, and "连接" hands over exactly what is shown.
#include <QComboBox>
#include <QPushButton>
#include <QSignalSpy>

#include "serial_fixture.h"

namespace nerim::test {
namespace {

// Drives the connection dialog through its widgets and checks both what the pickers show and what
// configuration() returns. The first fixture makes its workspace and screen on the first
// openForm() and reuses them, so a test sets language and initial ports before that call; each
// later setPorts() is followed by a refresh click or a workspace rescan before anything is
// checked. The second fixture, run once per language, builds both itself and follows bytes through
// a socat pair from the device to the terminal and back.
class ConnectionForm : public SerialFixture {
protected:
    // The reference is good for one showing of the dialog. After connecting or cancelling, wait
    // until connector() is null and call this again instead of keeping the old reference. Waiting
    // for exposure means that key clicks go to a window already on screen.
    NerimSerialConnectionView& openForm() {
        makeWorkspaceOnce();
        if (screen_ == nullptr) {
            showScreen();
        }
        screen_->openConnector();
        NerimSerialConnectionView* form = screen_->connector();
        EXPECT_NE(form, nullptr);
        EXPECT_TRUE(QTest::qWaitForWindowExposed(form));
        return *form;
    }
    void makeWorkspaceOnce() {
        if (!workspace_) {
            makeWorkspace();
        }
    }
    // Copies the item texts in display order, so one comparison checks content, order and count
    // together. An empty picker gives an empty list.
    static QStringList rows(const QComboBox& picker) {
        QStringList rows;
        for (int i = 0; i < picker.count(); ++i) {
            rows << picker.itemText(i);
        }
        return rows;
    }
};

TEST_F(ConnectionForm, TwoPortsChooseTheFirstWithTheDefaultSettings) {
    // Given in reverse name order: the rows expected below, with ttyACM0 first, cannot come from
    // the order of this list.
    setPorts({"ttyUSB1", "ttyACM0"});
    NerimSerialConnectionView& form = openForm();
    EXPECT_GE(form.width(), 500);
    EXPECT_GE(form.height(), 480);
    EXPECT_TRUE(form.isModal());
    EXPECT_EQ(rows(form.portPicker()), (QStringList{QString::fromStdString(port("ttyACM0")),
                                                    QString::fromStdString(port("ttyUSB1"))}));
    EXPECT_EQ(form.configuration().devicePath, port("ttyACM0"));
    EXPECT_EQ(form.baudRatePicker().currentText(), "115200");
    EXPECT_EQ(form.dataBitsPicker().currentText(), "8");
    EXPECT_EQ(form.parityPicker().currentText(), "无");
    EXPECT_EQ(form.stopBitsPicker().currentText(), "1");
    EXPECT_EQ(form.flowControlPicker().currentText(), "无");
    EXPECT_EQ(rows(form.baudRatePicker()), (QStringList{"1200", "2400", "4800", "9600", "19200",
                                                        "38400", "57600", "115200", "230400"}));
    EXPECT_EQ(rows(form.parityPicker()), (QStringList{"无", "偶校验", "奇校验"}));
    EXPECT_EQ(rows(form.flowControlPicker()), (QStringList{"无", "RTS/CTS", "XON/XOFF"}));
    EXPECT_TRUE(form.connectButton().isEnabled());
    saveShots(form, "serial-form-dark");
    // A widget with a palette of its own keeps it when the application's changes, so the form is
    // given the new one explicitly. This comes last because the switch reaches the whole
    // application.
    QApplication::setPalette(QApplication::style()->standardPalette());
    form.setPalette(QApplication::palette());
    saveShots(form, "serial-form-light");
}

TEST_F(ConnectionForm, NoPortShowsThePlaceholderRowAndCannotConnect) {
    NerimSerialConnectionView& form = openForm();
    // The placeholder is a real row: the picker has one item and index 0 even without a port.
    // Whether a port is chosen shows in the empty devicePath, not in the index or the text.
    EXPECT_EQ(rows(form.portPicker()), QStringList{"没有发现串口"});
    EXPECT_EQ(form.portPicker().currentIndex(), 0);
    EXPECT_EQ(form.configuration().devicePath, "");
    EXPECT_FALSE(form.connectButton().isEnabled());
    // Return does nothing while "连接" is disabled; Escape still closes.
    QSignalSpy finished(&form, &QDialog::finished);
    QTest::keyClick(&form, Qt::Key_Return);
    EXPECT_TRUE(workspace_->sessions().empty());
    QTest::keyClick(&form, Qt::Key_Escape);
    // The spy has been listening since before Return, so the count covers both keys: one finish in
    // total.
    EXPECT_EQ(finished.count(), 1);
    EXPECT_TRUE(workspace_->sessions().empty());
}

TEST_F(ConnectionForm, RefreshKeepsAPresentChoiceAndMovesOffAVanishedOne) {
    setPorts({"ttyACM0", "ttyUSB0", "ttyUSB1"});
    NerimSerialConnectionView& form = openForm();
    form.portPicker().setCurrentIndex(1);
    ASSERT_EQ(form.configuration().devicePath, port("ttyUSB0"));
    // Still there among other changes: the choice stays.
    setPorts({"ttyUSB0", "ttyUSB1", "ttyUSB2"});
    // With ttyACM0 gone, ttyUSB0 moves from row 1 to row 0. A form that kept the index instead of
    // the path would now report ttyUSB1.
    form.refreshButton().click();
    EXPECT_EQ(form.configuration().devicePath, port("ttyUSB0"));
    EXPECT_EQ(form.portPicker().currentText(), QString::fromStdString(port("ttyUSB0")));
    // Gone: the first remaining port.
    setPorts({"ttyUSB1", "ttyUSB2"});
    form.refreshButton().click();
    EXPECT_EQ(form.configuration().devicePath, port("ttyUSB1"));
    EXPECT_EQ(form.portPicker().currentText(), QString::fromStdString(port("ttyUSB1")));
    // Another part of the application rescans: the form follows.
    setPorts({});
    // No click on the form here: the rescan goes through the workspace, and the open dialog must
    // still empty its choice and disable its button.
    workspace_->rescanPorts();
    EXPECT_EQ(form.configuration().devicePath, "");
    EXPECT_EQ(rows(form.portPicker()), QStringList{"没有发现串口"});
    EXPECT_FALSE(form.connectButton().isEnabled());
}

TEST_F(ConnectionForm, LineSettingsSurviveARefresh) {
    setPorts({"ttyUSB0"});
    NerimSerialConnectionView& form = openForm();
    // Each value differs from its default (115200, 8, 无, 1, 无), so a refresh that reset any one
    // picker would break the comparison below.
    form.baudRatePicker().setCurrentText("9600");
    form.dataBitsPicker().setCurrentText("7");
    form.parityPicker().setCurrentText("偶校验");
    form.stopBitsPicker().setCurrentText("2");
    form.flowControlPicker().setCurrentText("RTS/CTS");
    // The only port is replaced, so the path must move to ttyACM3 while the other five members
    // stay. Comparing the whole struct also checks how texts map to values, such as 偶校验 to even
    // and RTS/CTS to hardware.
    NerimSerialConfiguration expected{
        port("ttyACM3"),         NerimSerialBaudRate::b9600, NerimSerialDataBits::seven,
        NerimSerialParity::even, NerimSerialStopBits::two,   NerimSerialFlowControl::hardware};
    setPorts({"ttyACM3"});
    form.refreshButton().click();
    EXPECT_EQ(form.configuration(), expected);
    EXPECT_EQ(form.baudRatePicker().currentText(), "9600");
    EXPECT_EQ(form.flowControlPicker().currentText(), "RTS/CTS");
}

TEST_F(ConnectionForm, ConnectHandsOverOnceCancelNothingAndReopeningStartsAfresh) {
    setPorts({"ttyUSB0", "ttyUSB1"});
    {
        NerimSerialConnectionView& form = openForm();
        form.portPicker().setCurrentIndex(1);
        form.baudRatePicker().setCurrentText("57600");
        QTest::keyClick(&form, Qt::Key_Return);
        // An assertion that stops the test, since the next line indexes the first session.
        ASSERT_EQ(workspace_->sessions().size(), 1u);
        const NerimSerialConfiguration& handed = workspace_->sessions()[0]->configuration();
        EXPECT_EQ(handed.devicePath, port("ttyUSB1"));
        EXPECT_EQ(handed.baudRate, NerimSerialBaudRate::b57600);
        // The dialog must be gone from the screen before the next block opens another, or the
        // check for a fresh start could meet the old form.
        EXPECT_TRUE(waitFor([&] { return screen_->connector() == nullptr; }));
    }
    {
        NerimSerialConnectionView& form = openForm();
        // Back to the first port and 115200, not the ttyUSB1 and 57600 just connected with.
        EXPECT_EQ(form.configuration().devicePath, port("ttyUSB0"));
        EXPECT_EQ(form.baudRatePicker().currentText(), "115200");
        // Changed only to be thrown away: the third form must show 1 again.
        form.stopBitsPicker().setCurrentText("2");
        form.cancelButton().click();
        EXPECT_EQ(workspace_->sessions().size(), 1u);
        EXPECT_TRUE(waitFor([&] { return screen_->connector() == nullptr; }));
    }
    NerimSerialConnectionView& form = openForm();
    // Only the path is given, so the other members take the struct's own defaults; the form's
    // initial settings have to agree with them.
    EXPECT_EQ(form.configuration(), NerimSerialConfiguration{port("ttyUSB0")});
    EXPECT_EQ(form.stopBitsPicker().currentText(), "1");
}

TEST_F(ConnectionForm, EnglishLabelsAndTheLinuxHint) {
    setLanguage("en");
    NerimSerialConnectionView& form = openForm();
    EXPECT_EQ(form.windowTitle(), "Connect Serial Port");
    EXPECT_EQ(rows(form.portPicker()), QStringList{"No serial ports found"});
    EXPECT_EQ(rows(form.parityPicker()), (QStringList{"None", "Even", "Odd"}));
    EXPECT_EQ(form.connectButton().text(), "Connect");
    EXPECT_EQ(form.cancelButton().text(), "Cancel");
    EXPECT_EQ(form.refreshButton().text(), "Refresh");
    saveShots(form, "serial-form-english");
}

} // namespace
} // namespace nerim::test

namespace nerim::test {
namespace {

// From the plus button to a working console, by keyboard, in each language.
class ConsoleFromTheForm : public SerialFixture,
                           public ::testing::WithParamInterface<const char*> {};

TEST_P(ConsoleFromTheForm, ShowsTheDeviceOutputAndSendsKeys) {
    setLanguage(GetParam());
    // The application opens deviceA() through the link below while the test plays the device on
    // deviceB(); what one end writes, the other reads.
    SocatPair pair;
    ASSERT_TRUE(pair.started());
    DeviceEnd device(pair.deviceB());
    // The made-up /dev offers the pair's end as an adapter.
    std::filesystem::create_symlink(pair.deviceA(), devRoot_ / "ttyUSB0");
    makeWorkspace();
    // A first session, so that the tab row with the plus button shows.
    workspace_->connect(NerimSerialConfiguration{port("missing")});
    showScreen();
    screen_->plusButton().setFocus();
    QTest::keyClick(&screen_->plusButton(), Qt::Key_Space);
    NerimSerialConnectionView* form = screen_->connector();
    ASSERT_NE(form, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form));
    EXPECT_EQ(form->configuration().devicePath, port("ttyUSB0"));
    QTest::keyClick(form, Qt::Key_Return);
    // One session from the setup and one from the form. The new one is expected at the end of the
    // list and selected.
    ASSERT_EQ(workspace_->sessions().size(), 2u);
    NerimSerialSession& session = *workspace_->sessions().back();
    EXPECT_EQ(workspace_->selectedSession(), &session);
    EXPECT_EQ(session.title(), "ttyUSB0");
    // The connection comes up some time after Return, so the status is polled, and the device
    // writes only once it is reached.
    ASSERT_TRUE(waitFor([&] { return session.status() == "connected"; }));
    device.write("U-Boot 2024.01\r\n=> ");
    ASSERT_TRUE(waitForText(session.terminalView(), "U-Boot 2024.01"));
    // Back from the form, the terminal has the focus: typed keys go to the device. (The test
    // display has no window manager to hand the activation back.)
    ASSERT_TRUE(waitFor([&] { return screen_->connector() == nullptr; }));
    window_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
    ASSERT_TRUE(waitFor([&] { return session.terminalView().hasFocus(); }));
    QTest::keyClicks(&session.terminalView(), "help");
    QTest::keyClick(&session.terminalView(), Qt::Key_Return);
    // Four letters and the Return key make five bytes; Return must arrive as a lone carriage
    // return.
    EXPECT_EQ(device.readAtLeast(5), "help\r");
    saveShots(*window_, std::string("serial-console-") + GetParam());
}

INSTANTIATE_TEST_SUITE_P(Languages, ConsoleFromTheForm, ::testing::Values("zh-Hans", "en"),
                         [](const auto& info) {
                             // GoogleTest allows no hyphen in a test name, so "zh-Hans" cannot
                             // serve as one. Wrapping the parameter in std::string compares text,
                             // not pointers. Any value but "en" becomes "Chinese", so a third
                             // language needs its own branch to keep the names unique.
                             return std::string(info.param) == "en" ? "English" : "Chinese";
                         });

} // namespace
} // namespace nerim::test
