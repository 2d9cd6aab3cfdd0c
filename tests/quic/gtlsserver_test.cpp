// The handshake and the certificate hand-off against an independent server:
// Debian's ngtcp2 example server gtlsserver, speaking ALPN "h3".

#include <csignal>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "quic_test_support.h"

extern char** environ;

namespace nerim::quic::test {
namespace {

constexpr const char* gtlsserver = "/usr/sbin/gtlsserver";

std::uint16_t free_udp_port() {
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// gtlsserver on 127.0.0.1 at a free port, stopped with the object.
class GtlsServer {
public:
    GtlsServer(const nerim::test::TestKeyFiles& keys, std::uint16_t port) {
        std::string port_text = std::to_string(port);
        std::vector<std::string> arguments = {gtlsserver, "--quiet",       "127.0.0.1",
                                              port_text,  keys.key_path(), keys.certificate_path()};
        std::vector<char*> argv;
        for (auto& argument : arguments) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        started_ = posix_spawn(&pid_, gtlsserver, &actions, nullptr, argv.data(), environ) == 0;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~GtlsServer() {
        if (started_) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
    }
    bool started() const { return started_; }

private:
    pid_t pid_ = 0;
    bool started_ = false;
};

TEST(QuicGtlsServer, HandsBackTheCertificateOfAnIndependentServer) {
    if (::access(gtlsserver, X_OK) != 0) {
        GTEST_SKIP() << "gtlsserver (package ngtcp2-server) is not installed";
    }
    nerim::test::TestKeyFiles keys;
    auto port = free_udp_port();
    GtlsServer server(keys, port);
    ASSERT_TRUE(server.started());
    QuicResult result;
    // An HTTP/3 server insists on opening its three unidirectional streams.
    set_test_peer_unidirectional_streams(3);
    // The server needs a moment to bind; until then the handshake gets no answer.
    ScopedTimeScale scale(0.05);
    for (int attempt = 0; attempt < 40; ++attempt) {
        Expected done;
        QuicConnection::connect("127.0.0.1", port, "localhost", "h3", done.handler());
        result = done.get();
        if (result.code == 0) {
            break;
        }
        std::this_thread::sleep_for(50ms);
    }
    set_test_peer_unidirectional_streams(0);
    ASSERT_EQ(result.code, 0) << result.text();
    EXPECT_EQ(result.data, keys.certificate_der());
    QuicConnection connection(result.value);
    EXPECT_EQ(connection.accept(), 0);
}

} // namespace
} // namespace nerim::quic::test
