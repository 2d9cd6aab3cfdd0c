/*
 * Exercises the rule that one primary instance holds a runtime folder, while a later start either
 * hands over to it or waits for it to go. Some tests build NerimSingleInstance objects in this
 * process, others launch the real shell binary as a child against an instance held here. Both
 * sides must resolve the same private folder, because they meet at its lock and at the
 * instance.socket inside it.
 */
#include <QLocalSocket>
#include <QProcess>
#include <optional>

#include <app/nerim_single_instance.h>

#include "app_fixture.h"

namespace nerim {
namespace {

using test::AppFixture;

class SingleInstanceTest : public AppFixture {
protected:
    // A missing folder is recorded as a failure and runtime_ is used instead, so callers never
    // read an empty optional.
    std::filesystem::path folder() {
        auto folder = privateRuntimeFolder();
        EXPECT_TRUE(folder);
        return folder.value_or(runtime_);
    }

    // A real nerim-shell with this test's runtime folder.
    std::unique_ptr<QProcess> start(QStringList arguments) {
        auto process = std::make_unique<QProcess>();
        process->setProgram(QStringLiteral(NERIM_SHELL_PATH));
        process->setArguments(arguments);
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process->start();
        EXPECT_TRUE(process->waitForStarted());
        return process;
    }

    // Makes a new socket on each call and gives it 200 ms, so it can be polled. True means that
    // something listens there, not which process it is.
    bool answers() {
        QLocalSocket probe;
        probe.connectToServer(QString::fromStdString((folder() / "instance.socket").string()));
        return probe.waitForConnected(200);
    }
};

TEST_F(SingleInstanceTest, RuntimeFolderIsPrivate) {
    auto path = folder();
    struct stat info {};
    // lstat does not follow links, so a symbolic link in the folder's place would fail the
    // directory check.
    ASSERT_EQ(lstat(path.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    chmod(path.c_str(), 0755);
    ASSERT_TRUE(privateRuntimeFolder());
    ASSERT_EQ(lstat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u) << "a wider mode is narrowed";
}

TEST_F(SingleInstanceTest, SecondStartRaisesTheFirstWindowAndExitsZero) {
    auto& app = makeApp();
    NerimSingleInstance first(folder(), std::chrono::milliseconds(0));
    ASSERT_EQ(first.role(), NerimSingleInstance::Role::primary);
    int raised = 0;
    first.onRaiseRequested([&] {
        ++raised;
        app.activate();
    });
    app.window().showMinimized();

    auto second = start({});
    ASSERT_TRUE(waitFor([&] { return second->state() == QProcess::NotRunning; }, 10000));
    EXPECT_EQ(second->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second->exitCode(), 0);
    EXPECT_TRUE(waitFor([&] { return raised == 1; }));
    EXPECT_TRUE(waitFor([&] { return !app.window().isMinimized(); }));
}

TEST_F(SingleInstanceTest, RelaunchedStartWaitsForTheLockThenRuns) {
    std::optional<NerimSingleInstance> old;
    old.emplace(folder(), std::chrono::milliseconds(0));
    ASSERT_EQ(old->role(), NerimSingleInstance::Role::primary);
    int raised = 0;
    old->onRaiseRequested([&] { ++raised; });

    auto relaunched = start({QString::fromLatin1(relaunchArgument)});
    QTest::qWait(700);
    EXPECT_EQ(relaunched->state(), QProcess::Running) << "it waits instead of handing over";
    EXPECT_EQ(raised, 0);

    // Gives up what the child waits for. With this object gone, an answer on the socket has to
    // come from the child.
    old.reset(); // the old instance exits
    EXPECT_TRUE(waitFor([&] { return answers(); }, 10000));
    EXPECT_EQ(relaunched->state(), QProcess::Running);
    // Ends the child in an orderly way; a QProcess destroyed while its process still runs kills
    // it.
    relaunched->terminate();
    EXPECT_TRUE(relaunched->waitForFinished(5000));
}

TEST_F(SingleInstanceTest, LockIsFreeAgainWhenTheFirstGoes) {
    {
        NerimSingleInstance first(folder(), std::chrono::milliseconds(0));
        EXPECT_EQ(first.role(), NerimSingleInstance::Role::primary);
        // Both objects live in one process and must still exclude each other, which a classic
        // per-process fcntl record lock would not do.
        NerimSingleInstance second(folder(), std::chrono::milliseconds(0));
        EXPECT_EQ(second.role(), NerimSingleInstance::Role::secondary);
    }
    NerimSingleInstance again(folder(), std::chrono::milliseconds(0));
    EXPECT_EQ(again.role(), NerimSingleInstance::Role::primary);
    EXPECT_TRUE(answers());
}

} // namespace
} // namespace nerim
