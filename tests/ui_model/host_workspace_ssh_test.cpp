#include <core/ssh/nerim_ssh_environment.h>
#include <core/ssh/nerim_ssh_error.h>
#include <support/local_sshd.h>
#include <ui/model/nerim_ssh_connection.h>

#include "workspace_fixture.h"

namespace nerim::testing {
namespace {

// Stands in for the SSH client, whose own tests run against OpenSSH: records what the
// workspace asks of it.
class RecordingSSH final : public NerimSSHConnecting {
public:
    asio::awaitable<void> close() override {
        ++closes;
        co_return;
    }
    asio::awaitable<std::shared_ptr<NerimTerminalAttaching>> openShell(std::string, std::int32_t,
                                                                       std::int32_t) override {
        co_return nullptr;
    }
    // Finishes at once with a null exception_ptr, so whoever awaits it gets no cause of failure.
    asio::awaitable<std::exception_ptr> closed() override { co_return nullptr; }

    // Atomic because close() may run on another thread than the test body that reads the count.
    std::atomic<int> closes{0};
};

using SSHHost = WorkspaceFixture;

TEST_F(SSHHost, ConnectsWithoutSnapshotOrForwardingAndClosesOnDisconnect) {
    auto ssh = std::make_shared<RecordingSSH>();
    std::vector<std::string> asked;
    // The connector shares ownership of ssh but refers to the local asked, so it must not be
    // called after this test body has returned.
    sshConnector =
        [&, ssh](std::string host, std::uint16_t port, std::string user,
                 NerimIdentity key) -> asio::awaitable<std::shared_ptr<NerimSSHConnecting>> {
        asked = {host, std::to_string(port), user, key.authorizedKey()};
        co_return ssh;
    };
    auto& ws = makeWorkspace(false, {}, NerimHostProtocol::ssh);
    onMain([&] { return ws.ensureConnected(); });
    read([&] {
        EXPECT_EQ(ws.status(), NerimWorkspaceStatus(NerimWorkspaceConnected{}));
        EXPECT_EQ(ws.sshClient(), ssh);
        EXPECT_FALSE(ws.client());
        // The phase stays at connecting even though the status is connected: with no terminal list
        // to fetch, an SSH connect does not move on to loadingSessions.
        EXPECT_EQ(ws.connectionPhase(), NerimConnectionPhase::connecting);
        EXPECT_TRUE(ws.fileLifecycle().ssh);
        EXPECT_FALSE(ws.canUseNerimClient());
        // Port forwarding is given no client, while the text scope is still opened, once, as the
        // next check shows.
        EXPECT_TRUE(forwarding->clients.empty());
        EXPECT_EQ(textScope->scopes.size(), 1u);
    });
    // No server is started in this test. Port 1 is only passed through to the connector, which
    // never dials it.
    EXPECT_EQ(asked,
              (std::vector<std::string>{"127.0.0.1", "1", "tester", identity.authorizedKey()}));

    onMain([&] { return ws.disconnect(); });
    EXPECT_EQ(ssh->closes.load(), 1);
    read([&] { EXPECT_FALSE(ws.sshClient()); });
}

} // namespace
} // namespace nerim::testing

namespace nerim::testing {
namespace {

// An SSH host served by a private OpenSSH sshd; the workspace's SSH client is the real one.
class SSHShells : public WorkspaceFixture {
protected:
    // The order matters: the base SetUp comes first because its identity and knownHostsFile are
    // used here, sshd must exist before its port is read, and host, user and connector must be in
    // place before the workspace is made and connected.
    void SetUp() override {
        WorkspaceFixture::SetUp();
        test::LocalSSHDOptions options;
        options.authorizedKeys = {identity.authorizedKey()};
        sshd = std::make_unique<test::LocalSSHD>(options);
        // Accepted host keys go to a defaults file beside the fixture's known hosts file, so a run
        // does not touch the user's own settings.
        hostKeys = std::make_shared<NerimSSHKnownHostKeys>(
            std::make_shared<UserDefaults>(knownHostsFile.parent_path() / "ssh-defaults.json"));
        NerimSSHTimings timings;
        // Short timings let a lost connection be noticed in about a second, well inside the 10 s
        // the drop tests wait.
        timings.keepaliveAfter = std::chrono::milliseconds(200);
        timings.lossAfter = std::chrono::milliseconds(800);
        sshConnector = makeSSHConnector(NerimSSHEnvironment{core.executor(), hostKeys, timings});
        hostPort = sshd->port();
        hostUsername = test::LocalSSHD::userName();
        makeWorkspace(false, {}, NerimHostProtocol::ssh);
        connectWorkspace();
    }
    void TearDown() override {
        // The workspace goes first, while sshd still runs, so its teardown does not meet a
        // connection that has just been dropped.
        WorkspaceFixture::TearDown();
        sshd.reset();
    }

    std::unique_ptr<test::LocalSSHD> sshd;
    std::shared_ptr<NerimSSHKnownHostKeys> hostKeys;
};

TEST_F(SSHShells, NewShellsAreNamedFromTheVisibleCountAndListed) {
    auto first = createTerminal();
    auto second = createTerminal();
    ASSERT_TRUE(first && second);
    read([&] {
        EXPECT_EQ(first->terminal().name, "terminal-1");
        EXPECT_EQ(second->terminal().name, "terminal-2");
        EXPECT_FALSE(first->readOnly());
        EXPECT_EQ(first->status(), "running");
        ASSERT_EQ(workspace->remoteTerminals().size(), 2u);
        EXPECT_EQ(workspace->selectedSessionID(), second->id());
        EXPECT_TRUE(workspace->hiddenTerminalIDs().empty());
    });
    // A closed shell leaves the list; the next name may repeat one still in use.
    onMain([&] { return workspace->detachTerminal(first->terminal()); });
    // The name is one more than the number of visible shells. With first closed only second is
    // left, so 1 + 1 gives terminal-2 again; a shell is told apart by its id, not its name.
    auto third = createTerminal();
    ASSERT_TRUE(third);
    read([&] {
        EXPECT_EQ(third->terminal().name, "terminal-2");
        // Detaching a shell records nothing as hidden. A Nerim terminal is hidden because its
        // server goes on listing it, whereas a detached shell has already left the list.
        EXPECT_TRUE(workspace->hiddenTerminalIDs().empty());
        EXPECT_EQ(workspace->visibleTerminals().size(), 2u);
    });
}

// A shell holds its input alone and has no name on the host, and the connection is not
// recovered: renaming, claiming the input and the user's reconnect leave it as it is.
// Terminating closes its tab and takes it off the list.
TEST_F(SSHShells, OnlyTerminatingChangesAShell) {
    auto first = createTerminal();
    auto second = createTerminal();
    ASSERT_TRUE(first && second);
    onMain([&] { return workspace->renameTerminal(first->terminal(), "renamed"); });
    onMain([&] { return workspace->claimInput(first); });
    onMain([&] { return workspace->recoverConnection(); });
    read([&] {
        EXPECT_EQ(workspace->status(), NerimWorkspaceStatus(NerimWorkspaceConnected{}));
        EXPECT_FALSE(workspace->hasReconnectTask());
        EXPECT_FALSE(workspace->errorMessage());
        EXPECT_EQ(first->status(), "running");
        EXPECT_FALSE(first->customName());
        EXPECT_FALSE(first->claimingInput());
        EXPECT_FALSE(first->readOnly());
        EXPECT_EQ(workspace->remoteTerminals().size(), 2u);
    });
    onMain([&] { return workspace->terminateTerminal(first->terminal()); });
    read([&] {
        ASSERT_EQ(workspace->sessions().size(), 1u);
        EXPECT_EQ(workspace->sessions()[0], second);
        ASSERT_EQ(workspace->remoteTerminals().size(), 1u);
        EXPECT_EQ(workspace->remoteTerminals()[0].id, second->id());
        EXPECT_EQ(workspace->selectedSessionID(), second->id());
        EXPECT_TRUE(workspace->hiddenTerminalIDs().empty());
        EXPECT_EQ(workspace->status(), NerimWorkspaceStatus(NerimWorkspaceConnected{}));
    });
}

TEST_F(SSHShells, EndedShellFailsItsTabWithTheSSHText) {
    auto session = createTerminal();
    ASSERT_TRUE(session);
    auto bridge = giveBridge(session);
    read([&] {
        // The tab is put into reconnecting first, so that the move to disconnected checked below
        // must come from requestReconnect.
        session->applyStatus("reconnecting");
        session->requestReconnect(
            std::make_exception_ptr(NerimSSHLibraryError("Socket error: disconnected")));
    });
    read([&] {
        EXPECT_EQ(session->status(), "disconnected");
        EXPECT_EQ(
            workspace->errorMessage(),
            std::optional<std::string>("The SSH connection failed: Socket error: disconnected"));
        // The tab's own line says only that the session has ended, while the cause goes to the
        // workspace's errorMessage. The expected text is built through the same localization
        // object, so the check does not depend on the language in use.
        EXPECT_EQ(bridge->output,
                  NerimStatusLine::bytes(
                      localization->format("无法恢复 Terminal：%@",
                                           {localization->text("SSH Session 已结束，无法恢复")}),
                      true));
        // Only the tab fails; one ended shell does not take the connection down.
        EXPECT_EQ(workspace->status(), NerimWorkspaceStatus(NerimWorkspaceConnected{}));
    });
}

// The SSH library calls nothing back: the workspace learns of the drop from the client's end.
TEST_F(SSHShells, DroppedConnectionFailsTheWorkspaceWithItsCause) {
    // Ends the live sessions while sshd goes on accepting new ones, which the connect at the end
    // relies on.
    sshd->killSessions();
    ASSERT_TRUE(eventually([&] { return std::holds_alternative<NerimWorkspaceFailed>(status()); },
                           std::chrono::seconds(10)));
    read([&] {
        const auto& failed = std::get<NerimWorkspaceFailed>(workspace->status());
        EXPECT_FALSE(failed.message.empty());
        EXPECT_EQ(workspace->errorMessage(), failed.message);
        EXPECT_FALSE(workspace->sshClient());
    });
    // A later connect works again.
    onMain([&] { return workspace->ensureConnected(); });
    EXPECT_EQ(status(), NerimWorkspaceStatus(NerimWorkspaceConnected{}));
}

// Shells die with their connection, whether their tab was shown or not, and stay given up
// after the next connect.
TEST_F(SSHShells, DroppedConnectionGivesUpEveryShellOnce) {
    auto shown = createTerminal();
    auto unshown = createTerminal();
    ASSERT_TRUE(shown && unshown);
    // Only this shell gets a bridge. The other must be given up without one, which is why the wait
    // below watches unshown.
    auto bridge = giveBridge(shown);
    sshd->killSessions();
    ASSERT_TRUE(eventually([&] { return sessionStatus(unshown) == "disconnected"; },
                           std::chrono::seconds(10)));
    // A late report of the ended stream changes nothing more.
    read([&] {
        shown->requestReconnect(std::make_exception_ptr(std::runtime_error("channel closed")));
    });
    read([&] {
        EXPECT_TRUE(std::holds_alternative<NerimWorkspaceFailed>(workspace->status()));
        // The cause of the drop stays in place; had the late report been acted on, its own text
        // could have replaced it.
        EXPECT_NE(workspace->errorMessage(), std::optional<std::string>("channel closed"));
        EXPECT_EQ(shown->status(), "disconnected");
        EXPECT_EQ(bridge->output,
                  NerimStatusLine::bytes(
                      localization->format("无法恢复 Terminal：%@",
                                           {localization->text("SSH Session 已结束，无法恢复")}),
                      true));
        // One end, and the status line just once in the output: the late report neither repeated
        // the line nor ended the bridge a second time.
        EXPECT_EQ(bridge->ends, 1);
    });
    // The new connection brings the workspace back to connected, but a shell belonged to the old
    // one, so both tabs stay disconnected.
    onMain([&] { return workspace->ensureConnected(); });
    read([&] {
        EXPECT_EQ(workspace->status(), NerimWorkspaceStatus(NerimWorkspaceConnected{}));
        EXPECT_EQ(shown->status(), "disconnected");
        EXPECT_EQ(unshown->status(), "disconnected");
    });
}

} // namespace
} // namespace nerim::testing
