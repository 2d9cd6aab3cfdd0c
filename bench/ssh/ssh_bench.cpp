// Keystroke-to-echo round trips of a remote `cat` in raw mode, through the SSH shell attachment
// and through OpenSSH's `ssh -tt` on a pseudo-terminal, against the same private sshd in the
// same run (goal: our p50 within 1.2x of OpenSSH's).

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <core/platform/core_context.h>
#include <core/platform/user_defaults.h>
#include <core/ssh/nerim_ssh_client.h>
#include <support/local_sshd.h>

#include "../../tests/core/platform/run_sync.h"

namespace {

using namespace nerim;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// Both benchmarks take one sample per key: note the time, send the key, wait until it comes back,
// and only then send the next, so exactly one key is in flight. Each first makes sure the remote
// end answers, then collects times in microseconds and hands them to the same summary function.
// They share one lazily built environment, which holds the server and a key for each client, so
// both sides talk to the same sshd.
constexpr int keystrokes = 1000;
const std::string remoteCommand = "stty raw -echo; cat";

// Takes the samples by value because sorting reorders them. The percentiles are plain indexes into
// the sorted list: 1000 samples give index 500 for p50 and 990 for p99, and a single sample gives
// index 0 for both. An empty list has to return early, since even index 0 would be out of range.
void report(benchmark::State& state, std::vector<double> micros) {
    if (micros.empty()) {
        state.SkipWithError("no round trips");
        return;
    }
    std::sort(micros.begin(), micros.end());
    state.counters["p50_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[micros.size() * 99 / 100];
}

// Member order matters here: the sshd initializer reads `identity`, and `keyFile` is made by
// `sshd`, so each must be declared after what it uses.
struct Environment {
    NerimIdentity identity = NerimIdentity::generate(NerimKeyAlgorithm::ed25519);
    test::LocalSSHD sshd{[this] {
        test::LocalSSHDOptions options;
        options.authorizedKeys = {identity.authorizedKey()};
        return options;
    }()};
    fs::path keyFile = sshd.makeUserKey("openssh", "ed25519");
    // The OpenSSH key exists only once the server object has made it, so the first start could
    // authorize `identity` alone. The restart lists both keys.
    Environment() {
        sshd.restart([this] {
            test::LocalSSHDOptions options;
            options.authorizedKeys = {identity.authorizedKey(),
                                      std::string(readPublicKey(keyFile))};
            return options;
        }());
    }
    static std::string readPublicKey(const fs::path& key) {
        std::ifstream in(key.string() + ".pub");
        std::string line;
        std::getline(in, line);
        return line;
    }
};

// Built on first use and kept until exit. Both benchmarks call it before their timed loop, so
// starting sshd stays out of the figures.
Environment& environment() {
    static Environment shared;
    return shared;
}

void BM_AttachmentKeystrokeEcho(benchmark::State& state) {
    auto& env = environment();
    CoreContext core{ThreadCount{2}};
    auto defaults = std::make_shared<UserDefaults>(env.sshd.folder() / "bench-defaults.json");
    NerimSSHEnvironment ssh{core.executor(), std::make_shared<NerimSSHKnownHostKeys>(defaults), {}};
    auto client = testing::runSync(core.executor(), [&]() {
        return NerimSSHClient::connect("127.0.0.1", env.sshd.port(), test::LocalSSHD::userName(),
                                       env.identity, ssh);
    });
    auto shell = testing::runSync(core.executor(),
                                  [client]() { return client->openShell("bench", 24, 80); });
    // The warm-up and the measured run read from this one stream, so output taken by the first is
    // not seen again by the second.
    auto events = shell->events();
    // Waits for output containing `marker`.
    auto await = [&](const std::string& marker) {
        testing::runSync(core.executor(), [events, marker]() -> asio::awaitable<void> {
            // Output is accumulated because the marker may be split over several events.
            std::string seen;
            while (seen.find(marker) == std::string::npos) {
                auto event = co_await events.next();
                if (!event) {
                    co_return;
                }
                if (auto* output = std::get_if<NerimTerminalEvents::Output>(&*event)) {
                    seen += output->data;
                }
            }
        });
    };
    auto send = [&](const std::string& bytes) {
        testing::runSync(core.executor(), [shell, bytes]() { return shell->send(bytes); });
    };
    send(remoteCommand + "; echo cat-$((6*7))\n");
    send("ready\r");
    await("ready");
    // The whole run is one coroutine on the core context, as a consumer of the events would be.
    auto run = [shell, events]() -> asio::awaitable<std::vector<double>> {
        std::vector<double> micros;
        for (int i = 0; i < keystrokes; ++i) {
            // Keys cycle through a to z (i = 25 is 'z', i = 26 is 'a' again), so neighbours differ
            // and a late echo of the previous key can't pass for the current one.
            const std::string key(1, static_cast<char>('a' + i % 26));
            const auto start = Clock::now();
            co_await shell->send(key);
            bool echoed = false;
            while (!echoed) {
                auto event = co_await events.next();
                if (!event) {
                    // A stream that ends early still yields the samples gathered so far.
                    co_return micros;
                }
                if (auto* output = std::get_if<NerimTerminalEvents::Output>(&*event)) {
                    // One byte can't be split, so each event is searched on its own.
                    echoed = output->data.find(key) != std::string::npos;
                }
            }
            micros.push_back(
                std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        }
        co_return micros;
    };
    std::vector<double> micros;
    for (auto _ : state) {
        micros = testing::runSync(core.executor(), run, std::chrono::seconds(60));
    }
    report(state, std::move(micros));
    testing::runSync(core.executor(), [shell]() { return shell->detach(); });
    testing::runSync(core.executor(), [client]() { return client->close(); });
}
// One iteration is the whole run of 1000 keys, so the reported time covers all of them; the
// latency per key is in the counters.
BENCHMARK(BM_AttachmentKeystrokeEcho)->Iterations(1)->Unit(benchmark::kMillisecond);

// Reads from the pty until `marker` shows up or 5 s pass.
bool readUntil(int fd, char marker) {
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    char buffer[4096];
    while (Clock::now() < deadline) {
        pollfd pfd{fd, POLLIN, 0};
        // Waiting in slices of 100 ms lets the loop recheck its deadline. A timeout and an
        // interrupted poll both just go round again.
        if (::poll(&pfd, 1, 100) <= 0) {
            continue;
        }
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // poll also wakes on hang-up, where read returns 0 or an error: the child's side is gone,
        // so waiting longer is pointless.
        if (n <= 0) {
            return false;
        }
        if (std::find(buffer, buffer + n, marker) != buffer + n) {
            return true;
        }
    }
    return false;
}

void BM_OpenSSHKeystrokeEcho(benchmark::State& state) {
    auto& env = environment();
    int master = -1;
    // The child gets the pseudo-terminal as its stdin, stdout and stderr; the parent types and
    // reads through `master`.
    const pid_t child = ::forkpty(&master, nullptr, nullptr, nullptr);
    if (child == 0) {
        // No local echo: every byte read back comes from the remote cat.
        termios raw{};
        ::tcgetattr(STDIN_FILENO, &raw);
        ::cfmakeraw(&raw);
        ::tcsetattr(STDIN_FILENO, TCSANOW, &raw);
        const std::string port = std::to_string(env.sshd.port());
        const std::string target = test::LocalSSHD::userName() + "@127.0.0.1";
        ::execlp("ssh", "ssh", "-tt", "-o", "BatchMode=yes", "-o", "StrictHostKeyChecking=no", "-o",
                 "UserKnownHostsFile=/dev/null", "-o", "LogLevel=ERROR", "-i", env.keyFile.c_str(),
                 "-p", port.c_str(), target.c_str(), remoteCommand.c_str(),
                 static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // cat in raw mode echoes what it reads; wait until it does.
    bool ready = false;
    // Repeats the probe because early bytes may get no answer while ssh is still connecting. '!'
    // lies outside a to z, so a leftover probe echo can't be mistaken for a measured key.
    for (int attempt = 0; attempt < 50 && !ready; ++attempt) {
        [[maybe_unused]] auto n = ::write(master, "!", 1);
        ready = readUntil(master, '!');
    }
    std::vector<double> micros;
    for (auto _ : state) {
        if (!ready) {
            state.SkipWithError("ssh did not start");
            break;
        }
        for (int i = 0; i < keystrokes; ++i) {
            const char key = static_cast<char>('a' + i % 26);
            const auto start = Clock::now();
            [[maybe_unused]] auto n = ::write(master, &key, 1);
            // Leaves only the key loop; the samples taken before the lost echo are still reported.
            if (!readUntil(master, key)) {
                break;
            }
            micros.push_back(
                std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        }
    }
    report(state, std::move(micros));
    ::kill(child, SIGTERM);
    ::waitpid(child, nullptr, 0);
    ::close(master);
}
BENCHMARK(BM_OpenSSHKeystrokeEcho)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
