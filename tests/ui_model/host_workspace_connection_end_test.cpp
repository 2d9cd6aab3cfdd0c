// The end of a Nerim host's connection, learned by the workspace itself while no terminal is
// attached (only the home tab is shown): the test server program is killed, stopped or
// restarted under a connected workspace.
#include <csignal>
#include <fstream>

#include <quic/testing.h>
#include <support/loopback_port.h>
#include <support/loopback_tcp.h>
#include <support/nerim_test_server_process.h>

#include "forwarding_model_mixin.h"
#include "workspace_fixture.h"

namespace nerim::testing {
namespace {

using namespace std::chrono_literals;
using test::NerimTestServerProcess;

class ServerProgram : public WorkspaceFixture {
protected:
    void SetUp() override {
        WorkspaceFixture::SetUp();
        // The library's 30 s idle timeout and 5 s keep-alive become 6 s and 1 s.
        previousOptions_ = quic::testing::configure_runtime({.time_scale = 0.2});
        folder_ = std::filesystem::temp_directory_path() /
                  ("nerim-server-program-" + std::to_string(::getpid()) + "-" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(folder_);
        keys_ = folder_ / "authorized_keys";
        std::ofstream(keys_) << identity.authorizedKey() << "\n"
                             << probeIdentity.authorizedKey() << "\n";
        hostPort = test::freeLoopbackPort(test::LoopbackProtocol::udp);
        ASSERT_NE(hostPort, 0);
        startProgram(folder_ / "state");
        trustServer();
        // Real waits between attempts: the program comes back on its own time.
        workspaceClock = &core.continuousClock();
        makeWorkspace(false);
        connectWorkspace();
    }
    void TearDown() override {
        WorkspaceFixture::TearDown();
        program.reset();
        quic::testing::configure_runtime(previousOptions_);
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

public:
    // Used by the cases of the table below.
    void startProgram(const std::filesystem::path& state) {
        program = std::make_unique<NerimTestServerProcess>(
            std::vector<std::string>{"--authorized-keys", keys_.string(), "--port",
                                     std::to_string(hostPort), "--state-dir", state.string()});
        ASSERT_EQ(program->line(), "port " + std::to_string(hostPort));
    }

    std::filesystem::path stateFolder(const std::string& name) const { return folder_ / name; }
    std::unique_ptr<NerimTestServerProcess> program;

protected:
    // How long the workspace took to leave connected, once it did.
    std::optional<std::chrono::milliseconds> timeToLeaveConnected(std::chrono::milliseconds limit) {
        const auto start = std::chrono::steady_clock::now();
        if (!eventually([&] { return status() != NerimWorkspaceStatus(NerimWorkspaceConnected{}); },
                        limit)) {
            return std::nullopt;
        }
        return std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - start);
    }

private:
    quic::testing::RuntimeTestOptions previousOptions_;
    std::filesystem::path folder_;
    std::filesystem::path keys_;
};

struct EndCase {
    std::string name;
    // How the server goes away, how it comes back, and how soon the loss must be noticed.
    std::function<void(ServerProgram&)> end;
    std::function<void(ServerProgram&)> back;
    std::chrono::milliseconds noticedWithin;
    friend void PrintTo(const EndCase& c, std::ostream* out) { *out << c.name; }
};

class ConnectionEnd : public ServerProgram, public ::testing::WithParamInterface<EndCase> {};

// Whatever is shown, the end reaches the workspace and starts the reconnect, which comes back
// to the same host without asking for trust again.
TEST_P(ConnectionEnd, StartsTheReconnectAndComesBackWithoutATrustPrompt) {
    const auto before = read([&] {
        EXPECT_TRUE(workspace->sessions().empty());
        return workspace->client();
    });
    GetParam().end(*this);
    const auto noticed = timeToLeaveConnected(20s);
    ASSERT_TRUE(noticed) << "still connected";
    EXPECT_LT(*noticed, GetParam().noticedWithin);
    read([&] {
        EXPECT_TRUE(std::holds_alternative<NerimWorkspaceReconnecting>(workspace->status()))
            << ::testing::PrintToString(workspace->status());
        EXPECT_FALSE(workspace->client());
    });

    GetParam().back(*this);
    ASSERT_TRUE(eventuallyStatus(NerimWorkspaceConnected{}, 30s))
        << ::testing::PrintToString(status());
    read([&] {
        EXPECT_FALSE(workspace->hostTrustRequest());
        EXPECT_EQ(workspace->errorMessage(), std::nullopt);
        EXPECT_TRUE(workspace->client());
        EXPECT_NE(workspace->client(), before);
    });
}

INSTANTIATE_TEST_SUITE_P(
    Ways, ConnectionEnd,
    ::testing::Values(
        // The closed port answers the next keep-alive: no need to wait for the idle timeout.
        EndCase{"Killed", [](ServerProgram& t) { t.program->wait(SIGKILL); },
                [](ServerProgram& t) { t.startProgram(t.stateFolder("state")); }, 5s},
        // Silence: the keep-alives go unanswered until the idle timeout.
        EndCase{"Stopped", [](ServerProgram& t) { t.program->signal(SIGSTOP); },
                [](ServerProgram& t) { t.program->signal(SIGCONT); }, 15s},
        // The server's close, then the same server again at once.
        EndCase{"Restarted",
                [](ServerProgram& t) {
                    EXPECT_EQ(t.program->wait(SIGTERM), 0);
                    t.startProgram(t.stateFolder("state"));
                },
                [](ServerProgram&) {}, 3s}),
    [](const auto& info) { return info.param.name; });

// The server comes back with another certificate while nothing is attached: the workspace asks
// as a connect does, and a forward started on connect does not listen while the host is not
// connected; trusting the new certificate brings both back.
using NewCertificate = WithForwardingModel<ServerProgram>;

TEST_F(NewCertificate, AsksForTrustAndKeepsForwardsStoppedUntilItIsGiven) {
    test::LoopbackTarget hello([](int fd) {
        test::loopback::writeAll(fd, "hello");
        test::loopback::readToEnd(fd);
    });
    const NerimTCPForwardRule rule{UUID::random(), "web", "127.0.0.1", hello.port(),
                                   std::nullopt,   true,  std::nullopt};
    ASSERT_TRUE(eventually([&] { return read([&] { return model_ && model_->supported(); }); }));
    read([&] {
        model_->save(rule);
        model_->start(rule.id);
    });
    const auto listening = [&] {
        return read([&] { return model_->listener(rule.id) != nullptr; });
    };
    ASSERT_TRUE(eventually(listening));

    EXPECT_EQ(program->wait(SIGTERM), 0);
    startProgram(stateFolder("another"));
    ASSERT_TRUE(eventually(
        [&] { return read([&] { return workspace->hostTrustRequest().has_value(); }); }, 20s))
        << ::testing::PrintToString(status());
    const auto request = read([&] {
        EXPECT_EQ(workspace->status(), NerimWorkspaceStatus(NerimWorkspaceDisconnected{}));
        EXPECT_FALSE(model_->connected());
        EXPECT_TRUE(model_->listeners().empty());
        return *workspace->hostTrustRequest();
    });
    EXPECT_FALSE(listening());

    onMain([&] { return workspace->acceptHostTrust(request); });
    ASSERT_EQ(status(), NerimWorkspaceStatus(NerimWorkspaceConnected{}));
    ASSERT_TRUE(eventually(listening));
}

} // namespace
} // namespace nerim::testing
