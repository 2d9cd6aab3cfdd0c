/*
 * Drives the relauncher from the keyboard shortcut to each of its ends: cancelled, restarted and
 * failed to start. Every test that opens the box builds the app through makeApp, whose quit hook
 * only counts in quits_, so the test process outlives a successful restart. That restart launches
 * the real program as a detached process, and its id goes into started_ so that TearDown can end
 * it.
 */
#include <QLocalSocket>
#include <QPushButton>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>

#include <signal.h>

#include "app_fixture.h"

namespace nerim {
namespace {

using test::AppFixture;

class RelaunchTest : public AppFixture {
protected:
    // The check for a positive id matters: kill with 0 would signal the test's own process group.
    void TearDown() override {
        if (started_ > 0) {
            // The detached process this test started.
            kill(static_cast<pid_t>(started_), SIGTERM);
        }
        AppFixture::TearDown();
    }

    // Uses EXPECT because ASSERT cannot be used in a function that returns a value. The result may
    // therefore be null after the wait runs out, and callers assert on it before sending keys.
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
    // Leaves time for a late start or quit to show up, since the checks below are for things that
    // must not happen.
    QTest::qWait(100);
    EXPECT_FALSE(app.relauncher().startedProcess());
    EXPECT_EQ(quits_, 0);
    EXPECT_EQ(app.relauncher().failure(), nullptr);
}

// The first word of a process's command line, and the name the system lists it under.
std::pair<std::string, std::string> processNames(qint64 pid) {
    const auto proc = "/proc/" + std::to_string(pid);
    // The kernel separates the arguments in cmdline with NUL bytes, so reading up to the first one
    // gives argv[0]. If the process is gone, both reads leave their strings empty.
    std::string argv0;
    std::getline(std::ifstream(proc + "/cmdline"), argv0, '\0');
    std::string comm;
    std::getline(std::ifstream(proc + "/comm"), comm);
    return {argv0, comm};
}

TEST_F(RelaunchTest, TheTargetIsTheResolvedProgramUnderItsOwnArgvZero) {
    const auto target = NerimRelaunchTarget::current();
    EXPECT_EQ(target.program.toStdString(),
              std::filesystem::read_symlink("/proc/self/exe").string());
    // The name comes from the argv the fixture handed to QApplication, "app_tests", and not from
    // the file name of the binary.
    EXPECT_EQ(target.name, QString::fromLatin1(name_));
    EXPECT_EQ(target.arguments, QStringList{QString::fromLatin1(relaunchArgument)});
}

TEST_F(RelaunchTest, RestartStartsANewProcessAndQuitsOnlyThen) {
    NerimAppOptions options;
    // As an installed copy started from PATH.
    options.relaunch = {QStringLiteral(NERIM_SHELL_PATH),
                        {QString::fromLatin1(relaunchArgument)},
                        QStringLiteral("nerim-shell")};
    auto& app = makeApp(std::move(options));
    auto* box = openConfirmation(app);
    ASSERT_NE(box, nullptr);
    QTest::keyClick(box, Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return app.relauncher().startedProcess().has_value(); }));
    started_ = *app.relauncher().startedProcess();
    EXPECT_EQ(quits_, 1);
    // What pgrep and the desktop match it by.
    const auto [argv0, listed] = processNames(started_);
    EXPECT_EQ(argv0, "nerim-shell");
    // Linux cuts this name to 15 characters; "nerim-shell" has 11 and so appears whole.
    EXPECT_EQ(listed, "nerim-shell");
    EXPECT_EQ(app.relauncher().failure(), nullptr);
    // The new process is up once it answers on the instance socket.
    auto socket = QString::fromStdString((runtime_ / "nerim-shell" / "instance.socket").string());
    // Each poll uses a fresh socket and waits at most 200 ms, repeated for up to ten seconds while
    // the program starts. The child inherits XDG_RUNTIME_DIR, so its socket lies under this test's
    // own runtime_.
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
    // The temporary stream closes at the end of this statement, so the file is complete on disk.
    // It is created without execute permission, which makes the start fail although the path
    // exists.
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
