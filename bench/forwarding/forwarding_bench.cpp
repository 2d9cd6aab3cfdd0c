// TCP forwarding through the in-process Nerim test server on loopback. In one run: 1 GiB over
// one forwarded connection to a discarding target and 1 GiB from a source, beside the same
// bytes over one QUIC stream of our library, over `ssh -L` of a local OpenSSH server (its
// default cipher, through an open master connection) and over direct loopback TCP (goal:
// forwarded at least half the QUIC stream's throughput and at least ssh -L's); eight forwarded
// connections at once; and a one-byte echo round trip over an open forward beside the library's
// request round trip (goal: p50 within twice the QUIC round trip).

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include <asio/strand.hpp>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <core/client/nerim_client.h>
#include <core/forwarding/nerim_tcp_forward_listener.h>
#include <core/platform/core_context.h>
#include <quic/quic_client.h>
#include <support/loopback_port.h>
#include <support/loopback_tcp.h>
#include <support/nerim_test_server.h>
#include <support/openssh_master.h>
#include <support/quic_test_server.h>

#include "../../tests/core/platform/run_sync.h"

namespace {

using namespace nerim;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::size_t gibibyte = 1024ull * 1024 * 1024;
constexpr std::size_t chunk = 256 * 1024;

double seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// A client socket without Nagle's delay, for the one-byte round trips.
int connectTo(std::uint16_t port) {
    const int fd = test::loopback::connectTo(port);
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}

void writeCount(int fd, std::size_t total) {
    const std::string block(chunk, 'f');
    for (std::size_t sent = 0; sent < total;) {
        const ssize_t wrote =
            ::send(fd, block.data(), std::min(block.size(), total - sent), MSG_NOSIGNAL);
        if (wrote <= 0) {
            return;
        }
        sent += static_cast<std::size_t>(wrote);
    }
}

std::size_t drain(int fd) {
    std::string buffer(chunk, '\0');
    std::size_t total = 0;
    for (;;) {
        const ssize_t got = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (got <= 0) {
            return total;
        }
        total += static_cast<std::size_t>(got);
    }
}

// One server, one client, targets and a listener per target for the whole run.
struct Environment {
    CoreContext core{ThreadCount{4}};
    asio::strand<asio::any_io_executor> owner = asio::make_strand(core.executor());
    NerimIdentity identity = NerimIdentity::generate(NerimKeyAlgorithm::ed25519);
    fs::path folder =
        fs::temp_directory_path() / ("nerim-bench-forwarding-" + std::to_string(::getpid()));
    std::shared_ptr<NerimKnownHosts> knownHosts;
    std::unique_ptr<test::NerimTestServer> server;
    std::shared_ptr<NerimClient> client;
    test::LoopbackTarget discard{[](int fd) { drain(fd); }};
    test::LoopbackTarget source{[](int fd) { writeCount(fd, gibibyte); }};
    test::LoopbackTarget echo{[](int fd) {
        const int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        char byte = 0;
        while (::recv(fd, &byte, 1, 0) == 1 && ::send(fd, &byte, 1, MSG_NOSIGNAL) == 1) {
        }
    }};

    Environment() {
        fs::create_directories(folder);
        knownHosts = std::make_shared<NerimKnownHosts>(core.executor(), folder / "known_hosts");
        test::NerimTestServerConfig config;
        config.support = test::NerimTestServer::fullSupport();
        config.authorizedKeys = {identity.authorizedKey()};
        config.quic.record_payloads = false;
        config.forwarding.recordFrames = false;
        server = std::make_unique<test::NerimTestServer>(std::move(config));
        client = testing::runSync(core.executor(), [this]() {
            return NerimClient::connect(
                {"127.0.0.1", server->port(), "bench", NerimHostTrustPolicy::acceptNew}, identity,
                knownHosts, NerimTransportBackends::current, NerimTerminalDatagramPolicy::automatic,
                DatagramExperiment::off, {core.executor(), &core.continuousClock(), nullptr});
        });
    }
    ~Environment() {
        testing::runSync(core.executor(), [this]() { return client->disconnect(); });
        client.reset();
        server.reset();
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }

    // A started listener forwarding to `port`; stopped when the returned holder goes.
    std::shared_ptr<NerimTCPForwardListener> forward(std::uint16_t port) {
        NerimTCPForwardRule rule{UUID::random(), "",    "127.0.0.1", port,
                                 std::nullopt,   false, std::nullopt};
        auto opener = client;
        auto listener = NerimTCPForwardListener::make(
            rule, [opener, rule] { return opener->openTCPForward(rule); },
            {core.executor(), owner, &core.continuousClock()});
        testing::runSync(owner, [listener] { return listener->start(); });
        return std::shared_ptr<NerimTCPForwardListener>(listener.get(), [this, listener](auto*) {
            testing::runSync(owner, [listener]() -> asio::awaitable<void> {
                listener->stop();
                co_return;
            });
        });
    }
};

Environment& environment() {
    static Environment shared;
    return shared;
}

double uploadSeconds(std::uint16_t port, std::size_t total) {
    const auto started = Clock::now();
    const int fd = connectTo(port);
    writeCount(fd, total);
    ::shutdown(fd, SHUT_WR);
    drain(fd); // the target's close: every byte arrived
    ::close(fd);
    return seconds(started);
}

double downloadSeconds(std::uint16_t port, std::size_t& received) {
    const auto started = Clock::now();
    const int fd = connectTo(port);
    ::shutdown(fd, SHUT_WR);
    received = drain(fd);
    ::close(fd);
    return seconds(started);
}

quic::QuicResult wait(const std::function<void(quic::QuicHandler)>& call) {
    auto promise = std::make_shared<std::promise<quic::QuicResult>>();
    auto future = promise->get_future();
    call([promise](quic::QuicResult result) { promise->set_value(std::move(result)); });
    return future.get();
}

quic::QuicConnection quicConnect(std::uint16_t port) {
    auto result = wait([&](auto handler) {
        quic::QuicConnection::connect("127.0.0.1", port, "localhost", "nerim/1",
                                      std::move(handler));
    });
    quic::QuicConnection connection(result.code == 0 ? result.value : 0);
    (void)connection.accept();
    return connection;
}

quic::QuicStream quicOpen(const quic::QuicConnection& connection) {
    auto result = wait([&](auto handler) { connection.open_stream(std::move(handler)); });
    return quic::QuicStream(result.code == 0 ? result.value : 0);
}

double quicStreamSeconds(std::size_t total) {
    test::QuicTestServerConfig config;
    config.stream_script = [](std::size_t) {
        return test::StreamScript{test::StreamAction::discard};
    };
    config.record_payloads = false;
    test::QuicTestServer server(config);
    auto connection = quicConnect(server.port());
    auto stream = quicOpen(connection);
    std::vector<std::uint8_t> block(65'536, 0x5A);
    const auto started = Clock::now();
    for (std::size_t sent = 0; sent < total; sent += block.size()) {
        wait([&](auto handler) { stream.write(block, std::move(handler)); });
    }
    wait([&](auto handler) { stream.finish(std::move(handler)); });
    server.wait_for(
        [](const auto& r) { return !r.stream_finished.empty() && r.stream_finished[0]; },
        std::chrono::seconds(120));
    return seconds(started);
}

// ssh -L of a local OpenSSH server through an open master: the up and down seconds of `total`.
struct SSHForwardSeconds {
    double up = 0;
    double down = 0;
    std::size_t received = 0;
    bool ran = false;
};

SSHForwardSeconds sshForwardSeconds(const Environment& env, std::size_t total) {
    test::LocalSSHD sshd;
    test::OpenSSHMaster master(sshd);
    SSHForwardSeconds seconds;
    const auto upPort = test::freeLoopbackPort(test::LoopbackProtocol::tcp);
    const auto downPort = test::freeLoopbackPort(test::LoopbackProtocol::tcp);
    if (!master.ready() || master.forwardLocal(upPort, env.discard.port()) != 0 ||
        master.forwardLocal(downPort, env.source.port()) != 0) {
        return seconds;
    }
    seconds.ran = true;
    seconds.up = uploadSeconds(upPort, total);
    seconds.down = downloadSeconds(downPort, seconds.received);
    return seconds;
}

void BM_OneForwardBesideQuicStreamSSHAndTCP(benchmark::State& state) {
    auto& env = environment();
    auto toDiscard = env.forward(env.discard.port());
    auto fromSource = env.forward(env.source.port());
    double up = 0;
    double down = 0;
    double quicSeconds = 0;
    double tcpSeconds = 0;
    SSHForwardSeconds ssh;
    std::size_t received = 0;
    for (auto _ : state) {
        up = uploadSeconds(toDiscard->port(), gibibyte);
        down = downloadSeconds(fromSource->port(), received);
        quicSeconds = quicStreamSeconds(gibibyte);
        ssh = sshForwardSeconds(env, gibibyte);
        tcpSeconds = uploadSeconds(env.discard.port(), gibibyte);
    }
    const double megabytes = static_cast<double>(gibibyte) / 1e6;
    state.counters["forward_up_MB/s"] = megabytes / up;
    state.counters["forward_down_MB/s"] = megabytes / down;
    state.counters["quic_stream_MB/s"] = megabytes / quicSeconds;
    state.counters["ssh_L_up_MB/s"] = ssh.ran ? megabytes / ssh.up : 0;
    state.counters["ssh_L_down_MB/s"] = ssh.ran ? megabytes / ssh.down : 0;
    state.counters["tcp_MB/s"] = megabytes / tcpSeconds;
    state.counters["up_vs_quic"] = quicSeconds / up;
    state.counters["down_vs_quic"] = quicSeconds / down;
    state.counters["goal_vs_quic"] = 0.5;
    state.counters["up_vs_ssh_L"] = ssh.ran ? ssh.up / up : 0;
    state.counters["down_vs_ssh_L"] = ssh.ran ? ssh.down / down : 0;
    state.counters["goal_vs_ssh_L"] = 1.0;
    if (received != gibibyte || (ssh.ran && ssh.received != gibibyte)) {
        state.SkipWithError("a download lost bytes");
    } else if (!ssh.ran) {
        state.SkipWithError("ssh -L did not start");
    }
}
BENCHMARK(BM_OneForwardBesideQuicStreamSSHAndTCP)
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(1);

void BM_EightForwardsAtOnce(benchmark::State& state) {
    auto& env = environment();
    auto toDiscard = env.forward(env.discard.port());
    constexpr int connections = 8;
    double elapsed = 0;
    for (auto _ : state) {
        const auto started = Clock::now();
        std::vector<std::thread> clients;
        clients.reserve(connections);
        for (int i = 0; i < connections; ++i) {
            clients.emplace_back([&] { uploadSeconds(toDiscard->port(), gibibyte / connections); });
        }
        for (auto& client : clients) {
            client.join();
        }
        elapsed = seconds(started);
    }
    state.counters["total_MB/s"] = static_cast<double>(gibibyte) / 1e6 / elapsed;
}
BENCHMARK(BM_EightForwardsAtOnce)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

double percentile(std::vector<double> values, double fraction) {
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1))];
}

void BM_EchoRoundTripBesideQuicRequest(benchmark::State& state) {
    auto& env = environment();
    auto toEcho = env.forward(env.echo.port());
    const int fd = connectTo(toEcho->port());
    constexpr int rounds = 2000;
    std::vector<double> forwarded;
    std::vector<double> quicTrips;
    for (auto _ : state) {
        char byte = 'e';
        for (int i = 0; i < rounds; ++i) {
            const auto started = Clock::now();
            ::send(fd, &byte, 1, MSG_NOSIGNAL);
            ::recv(fd, &byte, 1, 0);
            forwarded.push_back(seconds(started));
        }
        test::QuicTestServer server;
        auto connection = quicConnect(server.port());
        std::vector<std::uint8_t> request(100, 0x42);
        for (int i = 0; i < rounds / 4; ++i) {
            const auto started = Clock::now();
            auto stream = quicOpen(connection);
            stream.write(request, [](quic::QuicResult) {});
            std::size_t got = 0;
            while (got < request.size()) {
                auto result = wait([&](auto handler) { stream.read(65'536, std::move(handler)); });
                if (result.code != 0) {
                    break;
                }
                got += result.data.size();
            }
            stream.reset();
            quicTrips.push_back(seconds(started));
        }
    }
    ::close(fd);
    const double p50 = percentile(forwarded, 0.5);
    const double quicP50 = percentile(quicTrips, 0.5);
    state.counters["echo_p50_us"] = p50 * 1e6;
    state.counters["echo_p99_us"] = percentile(forwarded, 0.99) * 1e6;
    state.counters["quic_request_p50_us"] = quicP50 * 1e6;
    state.counters["ratio"] = p50 / quicP50;
    state.counters["goal_ratio"] = 2;
}
BENCHMARK(BM_EchoRoundTripBesideQuicRequest)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

} // namespace
