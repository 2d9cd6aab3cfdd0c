// TCP forwarding through the in-process Nerim test server on loopback. In one run, best of a few
// rounds each: 1 GiB over one forwarded connection to a discarding target and 1 GiB from a
// source, beside the same bytes over one QUIC stream of our library (up to the test server's
// QUIC side, and down from it with no Nerim service on either side), over `ssh -L` of a local
// OpenSSH server (its default cipher, through an open master connection) and over direct
// loopback TCP (goal: forwarded at least half the QUIC stream's throughput and at least
// ssh -L's); eight forwarded connections at once; and a one-byte echo round trip over an open
// forward beside the library's request round trip (goal: p50 within twice the QUIC round trip).

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <future>
#include <limits>
#include <optional>
#include <span>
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

// The test server's side of a download over one raw stream: on the client's first byte it
// sends `total` bytes in pieces, at most `window` unacknowledged, then finishes. Server thread
// only.
struct RawSource {
    static constexpr std::size_t window = 4 * 1024 * 1024;
    std::size_t total = 0;
    std::size_t queued = 0;
    bool started = false;
    std::vector<std::uint8_t> piece = std::vector<std::uint8_t>(65'536, 0x5A);

    void topUp(test::QuicTestServer& server, test::TestStreamId stream, std::uint64_t acked) {
        while (started && queued < total && queued - acked < window) {
            const std::size_t size = std::min(piece.size(), total - queued);
            queued += size;
            server.send(stream, {piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(size)},
                        queued == total);
        }
    }
};

// `total` bytes from the test server's QUIC side over one raw stream of our library, read in
// pieces of at most 64 KiB as the client's framed streams do: the down counterpart of
// quicStreamSeconds, with no Nerim service on either side. Nothing when a read failed.
std::optional<double> quicStreamDownSeconds(std::size_t total) {
    auto source = std::make_shared<RawSource>();
    source->total = total;
    test::QuicTestServerConfig config;
    config.stream_script = [source](std::size_t) {
        test::StreamScript script{test::StreamAction::handler};
        script.handler = [source](test::QuicTestServer& server, test::TestStreamId stream,
                                  std::span<const std::uint8_t>, bool) {
            if (!source->started) {
                source->started = true;
                source->topUp(server, stream, 0);
            }
        };
        script.on_acked = [source](test::QuicTestServer& server, test::TestStreamId stream,
                                   std::uint64_t offset) { source->topUp(server, stream, offset); };
        return script;
    };
    config.record_payloads = false;
    test::QuicTestServer server(config);
    auto connection = quicConnect(server.port());
    auto stream = quicOpen(connection);
    const std::vector<std::uint8_t> go{1};
    const auto started = Clock::now();
    wait([&](auto handler) { stream.write(go, std::move(handler)); });
    std::size_t received = 0;
    for (;;) {
        auto result = wait([&](auto handler) { stream.read(65'536, std::move(handler)); });
        if (result.code == NERIM_QUIC_END_OF_STREAM) {
            break;
        }
        if (result.code != NERIM_QUIC_OK || result.data.empty()) {
            return std::nullopt;
        }
        received += result.data.size();
    }
    const double elapsed = seconds(started);
    return received == total ? std::optional<double>(elapsed) : std::nullopt;
}

// ssh -L of a local OpenSSH server through an open master: the up and down seconds of `total`.
struct SSHForward {
    test::LocalSSHD sshd;
    test::OpenSSHMaster master{sshd};
    std::uint16_t upPort = test::freeLoopbackPort(test::LoopbackProtocol::tcp);
    std::uint16_t downPort = test::freeLoopbackPort(test::LoopbackProtocol::tcp);
    bool ready = false;

    explicit SSHForward(const Environment& env)
        : ready(master.ready() && master.forwardLocal(upPort, env.discard.port()) == 0 &&
                master.forwardLocal(downPort, env.source.port()) == 0) {}
};

// The fastest of several rounds of one way of moving the bytes, in seconds.
struct Best {
    double seconds = std::numeric_limits<double>::infinity();

    void add(double run) { seconds = std::min(seconds, run); }
    [[nodiscard]] double megabytesPerSecond(std::size_t bytes) const {
        return std::isfinite(seconds) ? static_cast<double>(bytes) / 1e6 / seconds : 0;
    }
};

// Each round runs every way once, one after the other, so that the load of the machine (other
// programs building) falls on all of them alike; each figure is the best of its rounds.
void BM_OneForwardBesideQuicStreamSSHAndTCP(benchmark::State& state) {
    auto& env = environment();
    auto toDiscard = env.forward(env.discard.port());
    auto fromSource = env.forward(env.source.port());
    const auto rounds = static_cast<int>(state.range(0));
    Best up;
    Best down;
    Best quicUp;
    Best quicDown;
    Best sshUp;
    Best sshDown;
    Best tcp;
    bool lost = false;
    bool sshRan = true;
    for (auto _ : state) {
        SSHForward ssh(env);
        sshRan = ssh.ready;
        for (int round = 0; round < rounds; ++round) {
            std::size_t received = 0;
            up.add(uploadSeconds(toDiscard->port(), gibibyte));
            down.add(downloadSeconds(fromSource->port(), received));
            lost = lost || received != gibibyte;
            quicUp.add(quicStreamSeconds(gibibyte));
            if (auto raw = quicStreamDownSeconds(gibibyte)) {
                quicDown.add(*raw);
            } else {
                lost = true;
            }
            if (ssh.ready) {
                sshUp.add(uploadSeconds(ssh.upPort, gibibyte));
                sshDown.add(downloadSeconds(ssh.downPort, received));
                lost = lost || received != gibibyte;
            }
            tcp.add(uploadSeconds(env.discard.port(), gibibyte));
        }
    }
    const auto rate = [](const Best& best) { return best.megabytesPerSecond(gibibyte); };
    const auto ratio = [&](const Best& of, const Best& to) {
        return rate(to) > 0 ? rate(of) / rate(to) : 0;
    };
    state.counters["rounds"] = rounds;
    state.counters["forward_up_MB/s"] = rate(up);
    state.counters["forward_down_MB/s"] = rate(down);
    state.counters["quic_stream_MB/s"] = rate(quicUp);
    state.counters["quic_stream_down_MB/s"] = rate(quicDown);
    state.counters["ssh_L_up_MB/s"] = rate(sshUp);
    state.counters["ssh_L_down_MB/s"] = rate(sshDown);
    state.counters["tcp_MB/s"] = rate(tcp);
    state.counters["up_vs_quic"] = ratio(up, quicUp);
    state.counters["down_vs_quic"] = ratio(down, quicUp);
    state.counters["down_vs_quic_down"] = ratio(down, quicDown);
    state.counters["goal_vs_quic"] = 0.5;
    state.counters["up_vs_ssh_L"] = ratio(up, sshUp);
    state.counters["down_vs_ssh_L"] = ratio(down, sshDown);
    state.counters["goal_vs_ssh_L"] = 1.0;
    if (lost) {
        state.SkipWithError("a download lost bytes");
    } else if (!sshRan) {
        state.SkipWithError("ssh -L did not start");
    }
}
BENCHMARK(BM_OneForwardBesideQuicStreamSSHAndTCP)
    ->Arg(3)
    ->ArgName("rounds")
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
