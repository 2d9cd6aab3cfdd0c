#include <QLocalSocket>
#include <QPushButton>
#include <fstream>

#include <signal.h>

#include "app_fixture.h"

namespace nerim {
namespace {

using test::AppFixture;

class RelaunchTest : public AppFixture {
protected:
    void TearDown() override {
        if (started_ > 0) {
            // The detached process this test started.
            kill(static_cast<pid_t>(started_), SIGTERM);
        }
        AppFixture::TearDown();
    }

    QMessageBox* openConfirmation(NerimApp& app) {
        QTest::keyClick(&app.window(), Qt::Key_R, Qt::ControlModifier | Qt::ShiftModifier);
        // keyClick returned with the box open: it was opened with open(), not exec().
        EXPECT_TRUE(waitFor([&] {
            return app.relauncher().confirmation() != nullptr &&
                   app.relauncher().confirmation()->isVisible();
        }));
        return app.relauncher().confirmation();
    }

    qint64 started_ = 0;
};

TEST_F(RelaunchTest, CancelOnEscapeStartsNothing) {
    auto& app = makeApp();
    auto* box = openConfirmation(app);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), "重新启动 Nerim Shell？");
    EXPECT_EQ(box->defaultButton()->text(), "重新启动");
    EXPECT_EQ(box->escapeButton()->text(), "取消");
    EXPECT_EQ(box->windowModality(), Qt::WindowModal);
    QTest::keyClick(box, Qt::Key_Escape);
    EXPECT_TRUE(waitFor([&] { return app.relauncher().confirmation() == nullptr; }));
    QTest::qWait(100);
    EXPECT_FALSE(app.relauncher().startedProcess());
    EXPECT_EQ(quits_, 0);
    EXPECT_EQ(app.relauncher().failure(), nullptr);
}

TEST_F(RelaunchTest, RestartStartsANewProcessAndQuitsOnlyThen) {
    NerimAppOptions options;
    options.relaunch = {QStringLiteral(NERIM_SHELL_PATH), {QString::fromLatin1(relaunchArgument)}};
    auto& app = makeApp(std::move(options));
    auto* box = openConfirmation(app);
    ASSERT_NE(box, nullptr);
    QTest::keyClick(box, Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return app.relauncher().startedProcess().has_value(); }));
    started_ = *app.relauncher().startedProcess();
    EXPECT_EQ(quits_, 1);
    EXPECT_EQ(app.relauncher().failure(), nullptr);
    // The new process is up once it answers on the instance socket.
    auto socket = QString::fromStdString((runtime_ / "nerim-shell" / "instance.socket").string());
    EXPECT_TRUE(waitFor(
        [&] {
            QLocalSocket probe;
            probe.connectToServer(socket);
            return probe.waitForConnected(200);
        },
        10000));
}

TEST_F(RelaunchTest, StartFailureShowsTheReasonAndKeepsThisInstance) {
    auto notExecutable = folder_.path() / "not-executable";
    std::ofstream(notExecutable) << "plain text\n";
    NerimAppOptions options;
    options.relaunch = {QString::fromStdString(notExecutable.string()), {}};
    auto& app = makeApp(std::move(options));
    auto* box = openConfirmation(app);
    ASSERT_NE(box, nullptr);
    QTest::keyClick(box, Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] {
        return app.relauncher().failure() != nullptr && app.relauncher().failure()->isVisible();
    }));
    auto* failure = app.relauncher().failure();
    EXPECT_EQ(failure->text(), "无法重新启动 Nerim Shell");
    EXPECT_FALSE(failure->informativeText().isEmpty());
    EXPECT_FALSE(app.relauncher().startedProcess());
    EXPECT_EQ(quits_, 0);
    EXPECT_TRUE(app.window().isVisible());
    QTest::keyClick(failure, Qt::Key_Return);
    EXPECT_TRUE(waitFor([&] { return app.relauncher().failure() == nullptr; }));
}

} // namespace
} // namespace nerim
