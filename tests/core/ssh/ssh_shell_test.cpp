/*
 * Checks what a remote shell shows to its user: exit reports, output, terminal size, detaching,
 * and a refused pseudo-terminal. `SetUp` starts a local sshd and connects one client, the tests
 * open shells on that connection, and `TearDown` closes it. Derived fixtures change the server by
 * overriding `extraConfig`, which is read before the server starts. Commands that end in `exit`
 * let a test read the event stream to its natural end.
 */
#include <support/case_names.h>

#include "ssh_fixture.h"

namespace nerim::testing {
namespace {

using nerim::test::PrintTo; // NOLINT(misc-unused-using-decls): GoogleTest finds it by ADL

using Kind = NerimSSHError::Kind;
using test::LocalSSHD;
using test::LocalSSHDOptions;

class SSHShellTest : public SSHTest {
protected:
    void SetUp() override {
        LocalSSHDOptions options;
        options.authorizedKeys = {identity_.authorizedKey()};
        options.extraConfig = extraConfig();
        sshd_.emplace(options);
        client_ = connected(sshd_->port(), identity_);
        // A failure here skips the test body, but `TearDown` still runs; `close` accepts the null
        // client it then finds.
        ASSERT_TRUE(client_);
    }
    void TearDown() override { close(client_); }
    // Called from `SetUp` rather than from a constructor, so the override of a derived fixture
    // takes effect.
    virtual std::vector<std::string> extraConfig() const { return {}; }

    std::optional<SSHFailure> resize(const std::shared_ptr<NerimSSHTerminalAttachment>& shell,
                                     NerimTerminalSize size) {
        return attempt([shell, size]() { return shell->resize(size); });
    }

    void detach(const std::shared_ptr<NerimSSHTerminalAttachment>& shell) {
        runSync(core_.executor(), [shell]() { return shell->detach(); });
    }

    // Declared before `client_`, so the client is released first and the server goes after it.
    std::optional<LocalSSHD> sshd_;
    std::shared_ptr<NerimSSHClient> client_;
};

// `name` becomes part of the test's name, where GoogleTest allows only letters, digits and
// underscores. `last` is the event that must close the stream.
struct ExitCase {
    const char* name;
    const char* command;
    NerimTerminalEvent last;
};

class SSHShellExitTest : public SSHShellTest, public ::testing::WithParamInterface<ExitCase> {};

TEST_P(SSHShellExitTest, TheExitReportIsTheLastEventAndTheStreamEndsNormally) {
    auto shell = this->shell(client_);
    ASSERT_TRUE(shell);
    EXPECT_FALSE(send(shell, std::string("echo before-exit; ") + GetParam().command + "\n"));
    const auto transcript = readToEnd(shell);
    EXPECT_FALSE(transcript.end) << transcript.end->text;
    ASSERT_FALSE(transcript.events.empty());
    EXPECT_EQ(transcript.events.back(), GetParam().last);
    EXPECT_NE(transcript.output.find("before-exit"), std::string::npos) << transcript.output;
}

// The first shell leaves with status 3 and is reported as `Exited{3}`. The second kills itself,
// `$$` being its own process ID; it has no exit status, so the report is an `Error` naming the
// signal.
INSTANTIATE_TEST_SUITE_P(
    Exits, SSHShellExitTest,
    ::testing::Values(ExitCase{"status", "exit 3", NerimTerminalEvents::Exited{3}},
                      ExitCase{"signal", "kill -9 $$",
                               NerimTerminalEvents::Error{"process exited with signal KILL"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SSHShellTest, StandardErrorAndTheTerminalTypeArriveAsOutput) {
    auto shell = this->shell(client_);
    ASSERT_TRUE(shell);
    // The echoed line shows `term=$TERM` unexpanded, so the full value can only come from the
    // shell's environment.
    send(shell, "echo term=$TERM; echo to-stderr >&2; exit 0\n");
    const auto transcript = readToEnd(shell);
    EXPECT_NE(transcript.output.find("term=xterm-256color"), std::string::npos)
        << transcript.output;
    EXPECT_NE(transcript.output.find("to-stderr"), std::string::npos) << transcript.output;
}

TEST_F(SSHShellTest, TheShellSeesTheRequestedSizesWhileTheSummaryKeepsItsOwn) {
    auto shell = this->shell(client_, 40, 120);
    ASSERT_TRUE(shell);
    // The marker is computed, so the terminal's echo of the command does not match it.
    send(shell, "stty size; echo size-$((6*7))\n");
    // `stty size` prints rows before columns, so a shell opened with 40 rows and 120 columns
    // answers "40 120".
    EXPECT_NE(readUntil(shell, "size-42").find("40 120"), std::string::npos);
    EXPECT_FALSE(resize(shell, {30, 100, 0, 0}));
    EXPECT_FALSE(resize(shell, {0, 90, 0, 0})); // sends nothing
    // A zero in either dimension is accepted without an error but leaves the size alone, so the
    // shell must still report "30 100" from the first call.
    EXPECT_FALSE(resize(shell, {20, 0, 0, 0}));
    send(shell, "stty size; exit 0\n");
    EXPECT_NE(readToEnd(shell).output.find("30 100"), std::string::npos);

    const auto& summary = shell->terminal();
    EXPECT_EQ(summary.rows, 24u);
    EXPECT_EQ(summary.columns, 80u);
    EXPECT_EQ(summary.status, "running");
    EXPECT_EQ(summary.name, "shell");
    EXPECT_TRUE(summary.interactive);
    ASSERT_TRUE(UUID::parse(summary.id));
    // The ID has to be in upper case already: parsing it and writing it out in capitals must give
    // the same string.
    EXPECT_EQ(UUID::parse(summary.id)->uppercaseString(), summary.id);
    auto other = this->shell(client_);
    ASSERT_TRUE(other);
    EXPECT_NE(other->terminal().id, summary.id);
    detach(other);
}

TEST_F(SSHShellTest, DetachEndsTheEventsOnceAndLaterCallsDoNothing) {
    auto shell = this->shell(client_);
    ASSERT_TRUE(shell);
    send(shell, "echo ready-$((6*7))\n");
    readUntil(shell, "ready-42");
    detach(shell);
    // Detaching counts as an abnormal end for the reader: the events finish with `invalidChannel`,
    // not with an exit report.
    const auto transcript = readToEnd(shell);
    ASSERT_TRUE(transcript.end);
    EXPECT_EQ(transcript.end->kind, Kind::invalidChannel);
    EXPECT_EQ(transcript.end->text, "SSH 服务端返回了无效的 Session channel");
    detach(shell);
    runSync(core_.executor(), [shell]() { return shell->cancel(); });
    // Sending and resizing after a detach report no failure, so callers need not check whether the
    // shell is still attached.
    EXPECT_FALSE(send(shell, "echo after\n"));
    EXPECT_FALSE(resize(shell, {30, 100, 0, 0}));
    // The connection carries on.
    auto next = this->shell(client_);
    ASSERT_TRUE(next);
    send(next, "exit 7\n");
    EXPECT_EQ(readToEnd(next).events.back(), NerimTerminalEvent(NerimTerminalEvents::Exited{7}));
}

// The server lets the client log in but refuses terminals, so the failure appears in `openShell`
// and not in `SetUp`.
class SSHNoTTYTest : public SSHShellTest {
    std::vector<std::string> extraConfig() const override { return {"PermitTTY no"}; }
};

TEST_F(SSHNoTTYTest, ARefusedPseudoTerminalFailsOpenShellAtOnce) {
    auto attempt = openShell(client_);
    ASSERT_EQ(attempt.index(), 1u);
    EXPECT_EQ(std::get<1>(attempt).type, "NerimSSHLibraryError") << std::get<1>(attempt).text;
}

} // namespace
} // namespace nerim::testing
