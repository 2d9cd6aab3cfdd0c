// Sessions with real shells: tab values, ends, the environment and closing.
#include <csignal>
#include <filesystem>

#include <terminal/process/child_environment.h>

#include "local_shell_fixture.h"

namespace nerim::test {
namespace {

using Session = NerimLocalShellSession;

class LocalShellSessionTest : public LocalShellFixture {};

// Feeds escape sequences straight into the view, so no shell is needed. The rows share one session
// and build on each other: the "t" expected in the later rows is the title set by the first, and
// the last row expects the "/tmp" left by the row before it.
TEST_F(LocalShellSessionTest, TitleAndDirectoryFollowTheShellsReports) {
    NerimLocalShellWorkspace& workspace = makeWorkspace();
    Session& session = workspace.newSession();
    EXPECT_EQ(session.title(), QStringLiteral("Local 1"));
    EXPECT_EQ(session.status(), QStringLiteral("ready"));
    EXPECT_EQ(session.currentDirectory(), QString::fromStdString(home_.string()));
    struct Case {
        const char* name;
        const char* sequence;
        const char* title;
        const char* directory;
    };
    // The rows keep only a pointer to these characters, so the string must live as long as the
    // table.
    const std::string home = home_.string();
    // Sequence 2 sets the title, sequence 7 reports the directory, and \x07 ends both. In the URL
    // row the host is dropped and %20 becomes a space.
    const std::vector<Case> cases = {
        {"title trimmed", "\x1b]2;  t  \x07", "t", home.c_str()},
        {"title of spaces keeps the last", "\x1b]2;    \x07", "t", home.c_str()},
        {"file URL with a host, decoded", "\x1b]7;file://host/tmp/My%20Dir\x07", "t",
         "/tmp/My Dir"},
        {"plain path kept as it is", "\x1b]7;/tmp\x07", "t", "/tmp"},
        {"empty report changes nothing", "\x1b]7;\x07", "t", "/tmp"},
    };
    for (const Case& c : cases) {
        session.terminalView().receiveText(c.sequence);
        EXPECT_EQ(session.title().toStdString(), c.title) << c.name;
        EXPECT_EQ(session.currentDirectory().toStdString(), c.directory) << c.name;
    }
    EXPECT_FALSE(session.started()) << "reports never start the shell";
}

TEST_F(LocalShellSessionTest, PreferenceChangesReachTheViewAtOnce) {
    NerimLocalShellWorkspace& workspace = makeWorkspace();
    Session& session = workspace.newSession();
    brisel::TerminalView& view = session.terminalView();
    EXPECT_FALSE(fontNeedsReplacing(view.font(), preferences_->font())) << "made with them";
    // Taken before the theme changes, because the last check only asks that the colour differs
    // from this one.
    const QColor before = view.nativeBackgroundColor();
    preferences_->setFontSize(21);
    preferences_->setColorTheme(NerimTerminalColorTheme::light);
    EXPECT_TRUE(waitFor([&] { return !fontNeedsReplacing(view.font(), preferences_->font()); }));
    EXPECT_EQ(view.font().pixelSize(), preferences_->font().pixelSize());
    EXPECT_TRUE(waitFor([&] { return view.nativeBackgroundColor() != before; }));
}

// One way for a shell to end. An empty input means nothing is typed, and a null notice means the
// screen is not checked. The stream operator makes failure messages show the row's name.
struct EndCase {
    const char* name;
    std::string shell; // SHELL of the application
    std::string input; // typed once the shell runs
    const char* status;
    const char* notice; // on the screen afterwards, if any
    friend std::ostream& operator<<(std::ostream& out, const EndCase& c) { return out << c.name; }
};

class LocalShellEndTest : public LocalShellFixture,
                          public ::testing::WithParamInterface<EndCase> {};

TEST_P(LocalShellEndTest, StatusShowsHowTheShellEnded) {
    const EndCase& c = GetParam();
    NerimLocalShellWorkspace& workspace = makeWorkspace(applicationEnvironment(c.shell));
    Session& session = workspace.newSession();
    session.start();
    // Holds even for a shell path that does not exist: the failure to run it arrives later, as an
    // exit status.
    EXPECT_EQ(session.status(), QStringLiteral("running"));
    // Typed without waiting for a prompt. The pseudo-terminal keeps the bytes until the shell
    // reads them.
    if (!c.input.empty()) {
        type(session.terminalView(), c.input);
    }
    // Waits for any change from "running", not for the expected value, so a wrong status fails at
    // the next line with its text instead of running into the timeout.
    ASSERT_TRUE(waitFor([&] { return session.status() != QStringLiteral("running"); }));
    EXPECT_EQ(session.status().toStdString(), c.status);
    if (c.notice != nullptr) {
        const std::string text = screenText(session.terminalView());
        EXPECT_NE(text.find(c.notice), std::string::npos) << text;
    }
    // The second start must leave the final status as it is; a new shell would put it back to
    // "running".
    session.start();
    EXPECT_EQ(session.status().toStdString(), c.status) << "a session is never restarted";
}

// The \r stands for the Enter key. An exit code appears in the status, as in "exited 3", while a
// shell killed by a signal has none and shows a bare "exited". 127 is the usual shell code for a
// command that cannot be found. The lambda turns each row's name into the test's name, so names
// must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Ends, LocalShellEndTest,
    ::testing::Values(EndCase{"exit_code", "/bin/bash", "exit 3\r", "exited 3", nullptr},
                      EndCase{"dash_exit_code", "/bin/dash", "exit 1\r", "exited 1", nullptr},
                      EndCase{"killed", "/bin/bash", "kill -9 $$\r", "exited", nullptr},
                      EndCase{"missing_shell", "/nonexistent", "", "exited 127",
                              "[Nerim: cannot run /nonexistent"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LocalShellSessionTest, WithoutShellTheUsersLoginShellRunsWithDashL) {
    NerimLocalShellWorkspace& workspace = makeWorkspace(applicationEnvironment(""));
    Session& session = workspace.newSession();
    session.start();
    const pid_t pid = session.terminalView().process().shellPid();
    ASSERT_GT(pid, 0);
    // The kernel lists a process's arguments with a NUL after each, so the shell path is followed
    // by NUL, "-l" and NUL. The explicit length 4 is needed because a plain C string would end at
    // the first NUL.
    const std::string expected = brisel::defaultShell() + std::string("\0-l\0", 4);
    const auto cmdline = std::filesystem::path("/proc") / std::to_string(pid) / "cmdline";
    // Polled because a forked child shows the test program's own command line until it has
    // executed the shell.
    EXPECT_TRUE(waitFor([&] { return readFile(cmdline) == expected; })) << readFile(cmdline);
}

TEST_F(LocalShellSessionTest, TheShellGetsTheCleanedEnvironmentInItsHome) {
    std::vector<std::string> environment = applicationEnvironment("/bin/sh");
    // TERM=dumb is expected to be replaced, and the other five entries to be gone from the shell's
    // environment.
    for (const char* entry : {"PAGER=less", "NO_COLOR=1", "TERM=dumb", "COLUMNS=132",
                              "DESKTOP_STARTUP_ID=start_TIME1", "XDG_ACTIVATION_TOKEN=t"}) {
        environment.emplace_back(entry);
    }
    NerimLocalShellWorkspace& workspace = makeWorkspace(environment);
    Session& session = workspace.newSession();
    session.start();
    const auto out = folder_.path() / "env.txt";
    // The braces send the output of both commands to one file. The shell exits only after writing
    // it, so once "exited 0" is seen the file is complete.
    type(session.terminalView(), "{ env; pwd; } > '" + out.string() + "'; exit 0\r");
    ASSERT_TRUE(waitFor([&] { return session.status() == QStringLiteral("exited 0"); }))
        << session.status().toStdString();
    std::vector<std::string> lines;
    std::istringstream in(readFile(out));
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    // Compares whole lines, so a right name with a wrong value does not count.
    const auto has = [&](const std::string& line) {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    };
    // Matches only at the start of a line and includes the equals sign, so asking for TERM would
    // not find TERM_PROGRAM.
    const auto hasName = [&](const std::string& name) {
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string& line) { return line.rfind(name + "=", 0) == 0; });
    };
    for (const char* gone :
         {"PAGER", "NO_COLOR", "COLUMNS", "DESKTOP_STARTUP_ID", "XDG_ACTIVATION_TOKEN"}) {
        EXPECT_FALSE(hasName(gone)) << gone;
    }
    EXPECT_TRUE(has("TERM=xterm-256color"));
    EXPECT_TRUE(has("COLORTERM=truecolor"));
    EXPECT_TRUE(has("TERM_PROGRAM=Nerim"));
    // The bare path can only come from pwd, because env prints it behind "HOME=", which is a
    // different line.
    EXPECT_TRUE(has(home_.string())) << "the shell starts in the home directory";
}

TEST_F(LocalShellSessionTest, ClosingARunningShellEndsAndReapsItWithoutAReport) {
    NerimLocalShellWorkspace& workspace = makeWorkspace();
    Session& session = workspace.newSession();
    session.start();
    // Read while the shell still runs; after closing, the test needs the number to follow the
    // process in /proc.
    const pid_t pid = session.terminalView().process().shellPid();
    ASSERT_GT(pid, 0);
    // This extra owner keeps the session alive after the workspace drops it, so its status can
    // still be read at the end.
    std::shared_ptr<Session> kept = workspace.sessions().front();
    workspace.close(session.id());
    EXPECT_TRUE(workspace.sessions().empty());
    const auto proc = std::filesystem::path("/proc") / std::to_string(pid);
    // A zombie keeps its /proc entry until it is reaped.
    EXPECT_TRUE(waitFor([&] { return !std::filesystem::exists(proc); }));
    // Gives a late report of the end the chance to arrive; without this the check below could pass
    // too early.
    QCoreApplication::processEvents();
    EXPECT_EQ(kept->status(), QStringLiteral("running")) << "no end is reported";
}

} // namespace
} // namespace nerim::test
