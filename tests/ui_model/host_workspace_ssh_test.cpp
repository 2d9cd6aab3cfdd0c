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
    asio::awaitable<std::exception_ptr> closed() override { co_return nullptr; }

    std::atomic<int> closes{0};
};

using SSHHost = WorkspaceFixture;

TEST_F(SSHHost, ConnectsWithoutSnapshotOrForwardingAndClosesOnDisconnect) {
    auto ssh = std::make_shared<RecordingSSH>();
    std::vector<std::string> asked;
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
        EXPECT_EQ(ws.connectionPhase(), NerimConnectionPhase::connecting);
        EXPECT_TRUE(ws.fileLifecycle().ssh);
        EXPECT_FALSE(ws.canUseNerimClient());
        EXPECT_TRUE(forwarding->clients.empty());
        EXPECT_EQ(textScope->scopes.size(), 1u);
    });
    EXPECT_EQ(asked,
              (std::vector<std::string>{"127.0.0.1", "1", "tester", identity.authorizedKey()}));

    onMain([&] { return ws.disconnect(); });
    EXPECT_EQ(ssh->closes.load(), 1);
    read([&] { EXPECT_FALSE(ws.sshClient()); });
}

} // namespace
} // namespace nerim::testing
