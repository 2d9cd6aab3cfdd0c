/*
 * Connects to local servers and checks how a host key is stored on first contact, compared later
 * and kept when something fails. Stored keys are looked up by endpoint, the host as written plus
 * the port, so the tests change the server, the spelling or the stored value behind one endpoint
 * and look at both the result of connect and the store. Other tests cover refused and silent
 * servers with their time limits, and the user's own OpenSSH files, which must have no influence.
 */
#include <cstdlib>
#include <fstream>
#include <thread>

#include <unistd.h>

#include <support/case_names.h>
#include <support/loopback_port.h>

#include "ssh_fixture.h"

namespace nerim::testing {
namespace {

using nerim::test::PrintTo; // NOLINT(misc-unused-using-decls): GoogleTest finds it by ADL

using Kind = NerimSSHError::Kind;
using test::LocalSSHD;
using test::LocalSSHDOptions;
using test::SSHHostKeyKind;

class SSHConnectTest : public SSHTest {
protected:
    // The client's own key is authorized, so a failure with these options is not due to
    // authentication. Another variant gives a different host key of the same kind.
    LocalSSHDOptions options(SSHHostKeyKind kind = SSHHostKeyKind::ed25519, int variant = 0) {
        LocalSSHDOptions result;
        result.hostKey = kind;
        result.hostKeyVariant = variant;
        result.authorizedKeys = {identity_.authorizedKey()};
        return result;
    }

    // Hosts are not bracketed, so "::1" and port 2222 give "::1:2222".
    std::string endpoint(const std::string& host, std::uint16_t port) {
        return host + ":" + std::to_string(port);
    }

    // The ASSERT leaves this helper but not the calling test, so a caller that goes on to read the
    // failure has to allow for a connection that succeeded.
    static void expectFailure(const Attempt<std::shared_ptr<NerimSSHClient>>& attempt,
                              const std::string& type, std::optional<Kind> kind = std::nullopt) {
        const auto* failure = std::get_if<SSHFailure>(&attempt);
        ASSERT_NE(failure, nullptr) << "connect succeeded";
        EXPECT_EQ(failure->type, type) << failure->text;
        if (kind) {
            EXPECT_EQ(failure->kind, kind) << failure->text;
        }
    }
};

TEST_F(SSHConnectTest, FirstContactStoresTheHostKeyAndTheSameKeyConnectsAgain) {
    LocalSSHD sshd(options());
    auto client = connected(sshd.port(), identity_);
    ASSERT_TRUE(client);
    EXPECT_EQ(client->endpoint(), endpoint("127.0.0.1", sshd.port()));
    close(client);
    const auto stored = storedHostKey(endpoint("127.0.0.1", sshd.port()));
    EXPECT_EQ(stored, sshd.hostKeyLine());

    // The second connection finds a stored key and must accept it without rewriting it.
    auto again = connected(sshd.port(), identity_);
    EXPECT_TRUE(again);
    close(again);
    EXPECT_EQ(storedHostKey(endpoint("127.0.0.1", sshd.port())), stored);
}

TEST_F(SSHConnectTest, AChangedHostKeyIsRefusedEveryTimeAndTheStoredOneStays) {
    LocalSSHD sshd(options());
    close(connected(sshd.port(), identity_));
    const auto stored = storedHostKey(endpoint("127.0.0.1", sshd.port()));
    // A new key at the same endpoint. The port has to stay the same, or the next connection would
    // be a first contact.
    sshd.restart(options(SSHHostKeyKind::ed25519, 1));
    // The second round shows that the first refusal did not store the new key.
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto result = connect("127.0.0.1", sshd.port(), identity_);
        expectFailure(result, "NerimSSHError", Kind::hostKeyChanged);
        if (auto* failure = std::get_if<SSHFailure>(&result)) {
            EXPECT_EQ(failure->text,
                      "SSH 主机密钥已改变：127.0.0.1:" + std::to_string(sshd.port()));
        }
    }
    EXPECT_EQ(storedHostKey(endpoint("127.0.0.1", sshd.port())), stored);
}

TEST_F(SSHConnectTest, EachSpellingOfTheHostIsAnEndpointOfItsOwn) {
    LocalSSHD sshd(options());
    // "localhost" and "LocalHost" reach the same server but count as two endpoints: the case is
    // not folded and the name is not resolved before the lookup.
    std::vector<std::string> hosts{"127.0.0.1", "localhost", "LocalHost"};
    if (sshd.listensOnIPv6()) {
        hosts.push_back("::1");
    }
    for (const auto& host : hosts) {
        auto attempt = connect(host, sshd.port(), identity_);
        ASSERT_EQ(attempt.index(), 0u) << host << ": " << std::get<1>(attempt).text;
        close(std::get<0>(attempt));
        EXPECT_EQ(storedHostKey(endpoint(host, sshd.port())), sshd.hostKeyLine()) << host;
    }
}

TEST_F(SSHConnectTest, AStoredEmptyStringIsAnotherKey) {
    LocalSSHD sshd(options());
    const auto key = NerimSSHKnownHostKeys::defaultsKey(endpoint("127.0.0.1", sshd.port()));
    // An empty value is a stored key that matches nothing. Treating it like a missing one would
    // accept whatever key the server shows.
    defaults_->setValue(key, "");
    expectFailure(connect("127.0.0.1", sshd.port(), identity_), "NerimSSHError",
                  Kind::hostKeyChanged);
    // The refusal leaves the entry as it was.
    EXPECT_EQ(storedHostKey(endpoint("127.0.0.1", sshd.port())), "");
}

struct HostKeyCase {
    const char* name;
    SSHHostKeyKind kind;
    const char* storedPrefix;
};

class SSHHostKeyKindTest : public SSHConnectTest,
                           public ::testing::WithParamInterface<HostKeyCase> {};

TEST_P(SSHHostKeyKindTest, StoresTheKeyUnderItsAlgorithmName) {
    LocalSSHD sshd(options(GetParam().kind));
    close(connected(sshd.port(), identity_));
    const auto stored = storedHostKey(endpoint("127.0.0.1", sshd.port()));
    ASSERT_TRUE(stored);
    const auto line = sshd.hostKeyLine();
    // Only the part after the first space is compared with the server's line. An RSA public key
    // file calls its key ssh-rsa, whereas the client stores it as rsa-sha2-512.
    const auto blob = line.substr(line.find(' ') + 1);
    EXPECT_EQ(*stored, std::string(GetParam().storedPrefix) + " " + blob);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, SSHHostKeyKindTest,
    ::testing::Values(HostKeyCase{"ed25519", SSHHostKeyKind::ed25519, "ssh-ed25519"},
                      HostKeyCase{"ecdsa256", SSHHostKeyKind::ecdsa256, "ecdsa-sha2-nistp256"},
                      HostKeyCase{"ecdsa384", SSHHostKeyKind::ecdsa384, "ecdsa-sha2-nistp384"},
                      HostKeyCase{"ecdsa521", SSHHostKeyKind::ecdsa521, "ecdsa-sha2-nistp521"},
                      HostKeyCase{"rsa", SSHHostKeyKind::rsa, "rsa-sha2-512"}),
    [](const auto& info) { return std::string(info.param.name); });

// Two servers with different host keys stand behind one relay port, so both connections look up
// the same endpoint and may both find it empty. Storing a key must therefore be a single
// check-and-store step: the later connection has to compare with the key that won.
TEST_F(SSHConnectTest, ConcurrentFirstContactsToOneEndpointTrustOneKey) {
    LocalSSHD first(options(SSHHostKeyKind::ed25519, 0));
    LocalSSHD second(options(SSHHostKeyKind::ed25519, 1));
    test::TCPRelay relay({first.port(), second.port()});
    // Sized before the threads start, so each writes to its own element and none of them moves.
    std::vector<Attempt<std::shared_ptr<NerimSSHClient>>> results(2);
    {
        std::vector<std::thread> threads;
        threads.reserve(results.size());
        for (auto& result : results) {
            // The loop variable is a reference, so the capture leads to the vector's element and
            // remains valid after the iteration ends.
            threads.emplace_back([&] { result = connect("127.0.0.1", relay.port(), identity_); });
        }
        for (auto& thread : threads) {
            thread.join();
        }
    }
    int succeeded = 0;
    for (auto& result : results) {
        if (result.index() == 0) {
            ++succeeded;
            close(std::get<0>(result));
        } else {
            // The loser is refused because of the key, not by some other error of the race.
            EXPECT_EQ(std::get<1>(result).kind, Kind::hostKeyChanged) << std::get<1>(result).text;
        }
    }
    EXPECT_EQ(succeeded, 1);
    const auto stored = storedHostKey(endpoint("127.0.0.1", relay.port()));
    // Either server may win.
    EXPECT_TRUE(stored == first.hostKeyLine() || stored == second.hostKeyLine());
}

TEST_F(SSHConnectTest, ARefusedConnectionFailsWithTheSystemsText) {
    // Nothing listens on this port, so the system refuses at once and no time limit is involved.
    const auto port = test::freeLoopbackPort(test::LoopbackProtocol::tcp);
    auto attempt = connect("127.0.0.1", port, identity_);
    expectFailure(attempt, "NerimSSHTransportError");
    EXPECT_EQ(std::get<1>(attempt).text, "Connection refused");
    // Names under "invalid" are reserved and never resolve. A failed lookup has the same type as a
    // failed connection.
    expectFailure(connect("no-such-host.invalid", 22, identity_), "NerimSSHTransportError");
}

TEST_F(SSHConnectTest, AServerThatNeverSpeaksTimesOut) {
    // The TCP connection succeeds, but no SSH greeting follows, so it is the wait for the server's
    // first bytes that has to end.
    test::SilentListener silent;
    const auto started = std::chrono::steady_clock::now();
    auto attempt = connect("127.0.0.1", silent.port(), identity_, quickTimings());
    expectFailure(attempt, "NerimSSHError", Kind::timedOut);
    EXPECT_EQ(std::get<1>(attempt).text, "SSH 连接超时");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
}

TEST_F(SSHConnectTest, ATCPConnectThatNeverCompletesTimesOut) {
    // With its queue full the listener leaves the connection attempt unanswered, so the TCP
    // connect itself hangs. This is covered by the separate lookupAndTCP limit, set to half a
    // second here.
    test::SilentListener full(test::SilentListener::Queue::full);
    auto timings = quickTimings();
    timings.lookupAndTCP = std::chrono::milliseconds(500);
    const auto started = std::chrono::steady_clock::now();
    auto attempt = connect("127.0.0.1", full.port(), identity_, timings);
    expectFailure(attempt, "NerimSSHError", Kind::timedOut);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
}

TEST_F(SSHConnectTest, AFirstContactWhoseAuthenticationFailsKeepsTheHostKey) {
    LocalSSHD sshd(options());
    const auto stranger = NerimIdentity::generate(NerimKeyAlgorithm::ed25519);
    // The host key is checked and stored before the user authenticates, so a refused login does
    // not undo it, and the next attempt is no longer a first contact.
    expectFailure(connect("127.0.0.1", sshd.port(), stranger), "NerimSSHLibraryError");
    EXPECT_EQ(storedHostKey(endpoint("127.0.0.1", sshd.port())), sshd.hostKeyLine());
}

TEST_F(SSHConnectTest, NothingOfTheUsersOpenSSHSetupIsUsed) {
    LocalSSHD sshd(options());
    // A HOME whose configuration would send the connection elsewhere as someone else, and whose
    // known_hosts holds another key for the server; an agent socket that does not exist.
    const auto home = folder_ / "home";
    std::filesystem::create_directories(home / ".ssh");
    // The stream is a temporary, closed at the end of the statement, so the file is complete
    // before the client could read it. Any one of several entries would be enough to stop the
    // connection, such as a proxy command that exits at once.
    std::ofstream(home / ".ssh" / "config")
        << "Host *\n  HostName 192.0.2.1\n  Port 1\n  User nobody\n  HostKeyAlgorithms ssh-dss\n"
           "  IdentityFile /nonexistent\n  ProxyCommand false\n";
    // OpenSSH writes a host with a port other than 22 as "[host]:port", so this entry would match
    // if the file were read.
    std::ofstream(home / ".ssh" / "known_hosts")
        << "[127.0.0.1]:" << sshd.port()
        << " ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOMqqnkVzrm0SdG6UOoqKLsabgH5C9okWi0dh2l9GKJl\n";
    const char* oldHome = std::getenv("HOME");
    // Copied because the pointer from getenv may no longer be valid after setenv.
    const std::string savedHome = oldHome ? oldHome : "";
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("SSH_AUTH_SOCK", (folder_ / "no-agent").c_str(), 1);
    auto client = connected(sshd.port(), identity_);
    ::setenv("HOME", savedHome.c_str(), 1);
    // Checked after HOME has been put back, so a failure here does not leave the changed value to
    // later tests.
    EXPECT_TRUE(client);
    close(client);
}

} // namespace
} // namespace nerim::testing
