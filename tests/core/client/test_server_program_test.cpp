// The Nerim test server as a program: it serves on the port it is given, and refuses bad
// options with a message.

#include <csignal>
#include <cstdio>
#include <fstream>

#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <support/loopback_port.h>

#include "client_fixture.h"

extern char** environ;

namespace nerim {
namespace {

using testing::ClientFixture;

// The program is built next to this test program.
std::string programPath() {
    char self[4096] = {};
    const auto length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    EXPECT_GT(length, 0);
    return (std::filesystem::path(std::string(self, static_cast<std::size_t>(length)))
                .parent_path() /
            "nerim_test_server")
        .string();
}

// One run of the program with its standard output and error on pipes.
class Program {
public:
    explicit Program(std::vector<std::string> arguments) {
        int out[2];
        int err[2];
        EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
        EXPECT_EQ(::pipe2(err, O_CLOEXEC), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        const std::string path = programPath();
        std::vector<char*> argv{const_cast<char*>(path.c_str())};
        for (auto& argument : arguments) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        EXPECT_EQ(::posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv.data(), environ), 0)
            << path;
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        ::close(err[1]);
        out_ = ::fdopen(out[0], "r");
        err_ = err[0];
    }
    ~Program() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (out_ != nullptr) {
            std::fclose(out_);
        }
        ::close(err_);
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    // The next line of standard output, without its newline; empty at the end.
    std::string line() {
        char buffer[4096];
        if (std::fgets(buffer, sizeof buffer, out_) == nullptr) {
            return {};
        }
        std::string text(buffer);
        if (!text.empty() && text.back() == '\n') {
            text.pop_back();
        }
        return text;
    }

    // Sends `signal` (none: 0) and waits for the exit; the exit status, or -1.
    int wait(int signal = 0) {
        if (signal != 0) {
            ::kill(pid_, signal);
        }
        int status = 0;
        ::waitpid(std::exchange(pid_, -1), &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::string errorOutput() const {
        std::string text;
        char buffer[1024];
        ssize_t n = 0;
        while ((n = ::read(err_, buffer, sizeof buffer)) > 0) {
            text.append(buffer, static_cast<std::size_t>(n));
        }
        return text;
    }

private:
    pid_t pid_ = -1;
    FILE* out_ = nullptr;
    int err_ = -1;
};

std::uint16_t freeUdpPort() {
    const auto port = nerim::test::freeLoopbackPort(nerim::test::LoopbackProtocol::udp);
    EXPECT_NE(port, 0);
    return port;
}

class TestServerProgram : public ClientFixture {
protected:
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove(keys_, ignored);
        ClientFixture::TearDown();
    }

    std::string keysFile() {
        keys_ = std::filesystem::temp_directory_path() /
                ("nerim-program-keys-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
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

TEST_F(TestServerProgram, RefusesBadOptionsWithAMessage) {
    const std::string keys = keysFile();
    struct Case {
        std::vector<std::string> arguments;
        std::string message;
    };
    const Case cases[] = {
        {{}, "usage: nerim_test_server --authorized-keys FILE [--port N]\n"},
        {{"--port", "70000", "--authorized-keys", keys}, "nerim_test_server: not a port: 70000\n"},
        {{"--port", "12ab", "--authorized-keys", keys}, "nerim_test_server: not a port: 12ab\n"},
        {{"--authorized-keys", keys, "--port"},
         "usage: nerim_test_server --authorized-keys FILE [--port N]\n"},
        {{"--bind", "0.0.0.0", "--authorized-keys", keys},
         "nerim_test_server: unknown option --bind\n"
         "usage: nerim_test_server --authorized-keys FILE [--port N]\n"},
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
    ASSERT_EQ(first.line(), "port " + std::to_string(port));
    Program second({"--authorized-keys", keys, "--port", std::to_string(port)});
    EXPECT_EQ(second.wait(), 1);
    EXPECT_EQ(second.errorOutput(), "nerim_test_server: quic test server: cannot bind 127.0.0.1:" +
                                        std::to_string(port) + ": Address already in use\n");
    EXPECT_EQ(first.wait(SIGTERM), 0);
}

} // namespace
} // namespace nerim
