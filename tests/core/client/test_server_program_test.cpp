// The Nerim test server as a program: it serves on the port it is given, keeps its identity in
// the state folder it is given, and refuses bad options with a message.

#include <csignal>
#include <fstream>

#include <support/loopback_port.h>
#include <support/nerim_test_server_process.h>

#include "client_fixture.h"

namespace nerim {
namespace {

using testing::ClientFixture;

using Program = nerim::test::NerimTestServerProcess;

// Runs the server program as a separate process and judges it by its output lines, exit code and
// error text. Each test writes an authorized-keys file through the fixture and starts Program with
// command-line options. Start-up lines are read in a fixed order, port before fingerprint before
// files, because each line() call takes the next one. A running server is ended with wait(SIGTERM)
// and must exit with 0, while a refused start must end by itself, with 2 for bad options or state
// and 1 for a failed bind.
std::uint16_t freeUdpPort() {
    const auto port = nerim::test::freeLoopbackPort(nerim::test::LoopbackProtocol::udp);
    EXPECT_NE(port, 0);
    return port;
}

class TestServerProgram : public ClientFixture {
protected:
    void TearDown() override {
        // The error_code overload reports a failure instead of throwing, so the base class's
        // TearDown runs even if the file is already gone.
        std::error_code ignored;
        std::filesystem::remove(keys_, ignored);
        ClientFixture::TearDown();
    }

    std::string keysFile() {
        // The process id separates parallel runs and the test name separates tests of one process:
        // in process 4321 a name could be nerim-program-keys-4321-ATakenPortIsReported.
        keys_ = std::filesystem::temp_directory_path() /
                ("nerim-program-keys-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // The temporary stream closes at the end of this statement, so the file is fully written
        // before its path reaches the program.
        std::ofstream(keys_) << "# the test's identity\n" << identity.authorizedKey() << "\n";
        return keys_.string();
    }

private:
    std::filesystem::path keys_;
};

TEST_F(TestServerProgram, ServesOnTheGivenPortUntilTerminated) {
    const std::uint16_t port = freeUdpPort();
    Program program({"--authorized-keys", keysFile(), "--port", std::to_string(port)});
    ASSERT_EQ(program.line(), "port " + std::to_string(port));
    // With a start position of 0, rfind can match only at the beginning, so a result of 0 means
    // the line has this prefix.
    EXPECT_EQ(program.line().rfind("fingerprint ", 0), 0u);
    EXPECT_EQ(program.line().rfind("files ", 0), 0u);

    client = run([this, port]() {
        return connectWith({"127.0.0.1", port, "tester", NerimHostTrustPolicy::acceptNew});
    });
    EXPECT_FALSE(run([this]() { return client->listWorkspaces(); }).empty());
    run([this]() { return client->disconnect(); });
    client.reset();
    EXPECT_EQ(program.wait(SIGTERM), 0);
}

// Restarted on the same state folder it is the same host to its clients; another folder makes
// another host.
TEST_F(TestServerProgram, KeepsItsCertificateAndKeyInTheStateFolder) {
    const std::string keys = keysFile();
    const auto state = std::filesystem::temp_directory_path() /
                       ("nerim-program-state-" + std::to_string(::getpid()));
    // Process ids recur, and a folder left by an earlier run could already hold an identity.
    std::filesystem::remove_all(state);
    // Covers one whole server life and returns the fingerprint line with its prefix. Waiting for
    // the exit keeps two calls on the same folder from overlapping.
    const auto fingerprintOf = [&](const std::filesystem::path& folder) {
        Program program({"--authorized-keys", keys, "--state-dir", folder.string()});
        EXPECT_EQ(program.line().rfind("port ", 0), 0u);
        std::string fingerprint = program.line();
        EXPECT_EQ(program.wait(SIGTERM), 0);
        return fingerprint;
    };
    const std::string first = fingerprintOf(state);
    EXPECT_EQ(first.rfind("fingerprint ", 0), 0u);
    // The mask leaves the owner, group and other bits, which must be exactly 0600.
    EXPECT_EQ(std::filesystem::status(state / "key.pem").permissions() &
                  std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_EQ(fingerprintOf(state), first);
    // This folder lies inside the first one, so the final remove_all clears both.
    EXPECT_NE(fingerprintOf(state / "other"), first);

    // Half an identity is refused rather than replaced.
    std::filesystem::remove(state / "key.pem");
    Program halved({"--authorized-keys", keys, "--state-dir", state.string()});
    EXPECT_EQ(halved.wait(), 2);
    EXPECT_EQ(halved.errorOutput(), "nerim_test_server: " + state.string() +
                                        " holds only one of certificate.pem and key.pem\n");
    std::filesystem::remove_all(state);
}

TEST_F(TestServerProgram, RefusesBadOptionsWithAMessage) {
    const std::string keys = keysFile();
    struct Case {
        std::vector<std::string> arguments;
        std::string message;
    };
    // 70000 is above 65535, the highest port, and 12ab would pass as 12 if parsing stopped at the
    // first non-digit.
    const Case cases[] = {
        {{},
         "usage: nerim_test_server --authorized-keys FILE [--port N] [--state-dir DIR] "
         "[--raw-output]\n"},
        {{"--port", "70000", "--authorized-keys", keys}, "nerim_test_server: not a port: 70000\n"},
        {{"--port", "12ab", "--authorized-keys", keys}, "nerim_test_server: not a port: 12ab\n"},
        {{"--authorized-keys", keys, "--port"},
         "usage: nerim_test_server --authorized-keys FILE [--port N] [--state-dir DIR] "
         "[--raw-output]\n"},
        {{"--bind", "0.0.0.0", "--authorized-keys", keys},
         "nerim_test_server: unknown option --bind\n"
         "usage: nerim_test_server --authorized-keys FILE [--port N] [--state-dir DIR] "
         "[--raw-output]\n"},
        {{"--authorized-keys", "/nonexistent/keys"},
         "nerim_test_server: cannot read /nonexistent/keys\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        Program program(c.arguments);
        EXPECT_EQ(program.wait(), 2);
        EXPECT_EQ(program.errorOutput(), c.message);
    }
}

TEST_F(TestServerProgram, ATakenPortIsReported) {
    const std::uint16_t port = freeUdpPort();
    const std::string keys = keysFile();
    Program first({"--authorized-keys", keys, "--port", std::to_string(port)});
    // Reading this line before starting the second server keeps the two from racing for the port.
    ASSERT_EQ(first.line(), "port " + std::to_string(port));
    Program second({"--authorized-keys", keys, "--port", std::to_string(port)});
    EXPECT_EQ(second.wait(), 1);
    EXPECT_EQ(second.errorOutput(), "nerim_test_server: quic test server: cannot bind 127.0.0.1:" +
                                        std::to_string(port) + ": Address already in use\n");
    // The first server must have survived the clash and still end normally.
    EXPECT_EQ(first.wait(SIGTERM), 0);
}

} // namespace
} // namespace nerim
