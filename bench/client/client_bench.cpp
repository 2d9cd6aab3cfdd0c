// The protocol client against the Nerim test server over QUIC on loopback, each figure beside
// its peer in the same run: connect plus handshake plus authentication beside the same with
// the library's pacing off (goal: under 6 ms) and an OpenSSH login to a local sshd; the round
// trip of a list-terminals request beside a raw QUIC request (goal: at most 2 times); and
// 64 MiB upload and download through NerimClient beside a raw QUIC stream of 64 MiB (goal: at
// least 0.8 times) and sftp put and get over an open OpenSSH connection.

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <vector>

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <core/client/nerim_client.h>
#include <core/platform/core_context.h>
#include <protocol/request_envelope.h>
#include <quic/testing.h>
#include <support/local_sshd.h>
#include <support/nerim_test_server.h>
#include <support/openssh_master.h>
#include <support/scratch_folder.h>

#include "../../tests/core/platform/run_sync.h"
#include "../common/quic_peers.h"

namespace {

using namespace nerim;

// One server and one identity for the whole run.
struct Environment {
    // Members are destroyed in reverse order, so the servers and the known hosts go before the
    // core whose executor the known hosts were given.
    CoreContext core{ThreadCount{2}};
    NerimIdentity identity = NerimIdentity::generate(NerimKeyAlgorithm::ed25519);
    test::ScratchFolder folder{"nerim-bench-client"};
    std::shared_ptr<NerimKnownHosts> knownHosts;
    std::unique_ptr<test::NerimTestServer> server;
    // The same server with pacing off, for the unpaced connect.
    std::unique_ptr<test::NerimTestServer> unpacedServer;

    // The identity already exists when this body runs, which serverConfig() needs: it puts the
    // identity's public key on each server's authorized list.
    Environment() {
        knownHosts = std::make_shared<NerimKnownHosts>(core.executor(), folder / "known_hosts");
        server = std::make_unique<test::NerimTestServer>(serverConfig(true));
        unpacedServer = std::make_unique<test::NerimTestServer>(serverConfig(false));
    }
    test::NerimTestServerConfig serverConfig(bool pacing) const {
        test::NerimTestServerConfig config;
        config.support = test::NerimTestServer::fullSupport();
        config.authorizedKeys = {identity.authorizedKey()};
        // Bulk transfers: the server keeps no chunk bytes beyond what it writes.
        config.recordChunkData = false;
        config.quic.record_payloads = false;
        // The one setting in which the two servers differ, so a gap between their connect times
        // comes from pacing.
        config.quic.pacing = pacing;
        return config;
    }
    std::shared_ptr<NerimClient> connect() { return connectTo(server->port()); }
    std::shared_ptr<NerimClient> connectTo(std::uint16_t port) {
        return testing::runSync(core.executor(), [this, port]() {
            return NerimClient::connect(
                {"127.0.0.1", port, "bench", NerimHostTrustPolicy::acceptNew}, identity, knownHosts,
                NerimTransportBackends::current, NerimTerminalDatagramPolicy::automatic,
                DatagramExperiment::off, {core.executor(), &core.continuousClock(), nullptr});
        });
    }
};

Environment& environment() {
    // Built at the first call. Benchmarks fetch it before their timed loop, so key generation and
    // server start stay out of the figures.
    static Environment shared;
    return shared;
}

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point started) {
    return std::chrono::duration<double>(Clock::now() - started).count();
}

// Takes its own copy because nth_element reorders the samples. An even count gives the upper of
// the two middle values: for 1, 2, 3, 4 the index is 4 / 2 = 2 and the result is 3. No samples
// give 0.
double median(std::vector<double> samples) {
    if (samples.empty()) {
        return 0;
    }
    const auto middle = samples.begin() + static_cast<std::ptrdiff_t>(samples.size() / 2);
    std::nth_element(samples.begin(), middle, samples.end());
    return *middle;
}

// Times `count` connects (disconnecting outside the time) and gives their median in ms.
double medianConnectMs(Environment& env, std::uint16_t port, std::size_t count) {
    std::vector<double> samples;
    for (std::size_t i = 0; i < count; ++i) {
        const auto started = Clock::now();
        auto client = env.connectTo(port);
        samples.push_back(secondsSince(started) * 1e3);
        // The sample is already stored, so the disconnect costs no measured time, and each connect
        // starts with the previous client disconnected.
        testing::runSync(env.core.executor(), [client]() { return client->disconnect(); });
    }
    return median(std::move(samples));
}

void BM_NerimConnectHandshakeAuthenticate(benchmark::State& state) {
    auto& env = environment();
    std::vector<double> samples;
    for (auto _ : state) {
        const auto started = Clock::now();
        auto client = env.connect();
        samples.push_back(secondsSince(started) * 1e3);
        // Keeps the disconnect out of the benchmark's own time as well; the sample above has
        // already left it out.
        state.PauseTiming();
        testing::runSync(env.core.executor(), [client]() { return client->disconnect(); });
        state.ResumeTiming();
    }
    // The peer: the same connects with pacing off in the library and the server.
    quic::testing::RuntimeTestOptions unpaced;
    unpaced.pacing = false;
    // The runtime options hold for the whole process, so this comes after the measured loop. The
    // old options must be put back below, or every later benchmark would run without pacing.
    auto previous = quic::testing::configure_runtime(unpaced);
    // As many connects as the loop made, so both medians rest on the same number of samples.
    const double unpacedMs = medianConnectMs(env, env.unpacedServer->port(), samples.size());
    quic::testing::configure_runtime(previous);
    state.counters["median_ms"] = median(samples);
    state.counters["pacing_off_median_ms"] = unpacedMs;
    state.counters["goal_ms"] = 6;
}
// Much of the work runs on other threads, so wall-clock time is what counts, not the CPU time of
// the calling thread.
BENCHMARK(BM_NerimConnectHandshakeAuthenticate)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OpenSSHLogin(benchmark::State& state) {
    // The library may call this function several times while it looks for an iteration count; a
    // static server is started only once.
    static test::LocalSSHD sshd;
    for (auto _ : state) {
        // The remote command does nothing, so the time is that of the login itself.
        if (sshd.run("true") != 0) {
            state.SkipWithError("ssh login failed");
            break;
        }
    }
}
BENCHMARK(BM_OpenSSHLogin)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ListTerminalsRoundTrip(benchmark::State& state) {
    auto& env = environment();
    auto client = env.connect();
    std::vector<double> samples;
    // Read after the connect, and compared before the disconnect and the raw QUIC run, so only
    // switches during the loop are counted.
    const std::uint64_t switchesBefore = bench::processContextSwitches();
    for (auto _ : state) {
        const auto started = Clock::now();
        auto terminals =
            testing::runSync(env.core.executor(), [client]() { return client->list(); });
        samples.push_back(secondsSince(started));
        benchmark::DoNotOptimize(terminals);
    }
    // Of every thread of the process: the caller, the core's, the library's and the server's.
    state.counters["switches_per_request"] =
        static_cast<double>(bench::processContextSwitches() - switchesBefore) /
        static_cast<double>(samples.size());
    testing::runSync(env.core.executor(), [client]() { return client->disconnect(); });
    const double raw = bench::medianQuicRequestRoundTrip(1000);
    const double list = median(samples);
    state.counters["median_us"] = list * 1e6;
    state.counters["raw_quic_request_us"] = raw * 1e6;
    // Both figures are in seconds, so the ratio needs no unit: 300 us against 150 us gives 2, just
    // at the goal.
    state.counters["ratio"] = list / raw;
    state.counters["goal_ratio"] = 2;
}
BENCHMARK(BM_ListTerminalsRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

constexpr std::size_t transferSize = 64 * 1024 * 1024;
constexpr std::size_t chunkSize = 1024 * 1024;

// The order is fixed: begin announces the full size and digest, the chunks follow by rising
// offset, and commit ends the transfer under the same ID. The parameters are taken by value so
// that the coroutine owns them across its suspensions.
asio::awaitable<void> upload(std::shared_ptr<NerimClient> client, std::string data,
                             std::string path) {
    const std::string transfer = NerimRequestEnvelope::makeRequestID();
    std::string digest = NerimFileDigest::sha256(data);
    co_await client->beginUpload(transfer, path, data.size(), std::move(digest), true, 0600);
    for (std::size_t offset = 0; offset < data.size(); offset += chunkSize) {
        // substr stops at the end of the data, so a size that is no multiple of the chunk gives a
        // shorter last piece. The 64 MiB used here make 64 full chunks.
        std::string piece = data.substr(offset, chunkSize);
        // Hashed in a statement of its own: the order of call arguments is not fixed, so inside
        // the call the piece could be moved away before it was hashed.
        std::string digest = NerimFileDigest::sha256(piece);
        co_await client->writeFileChunk(transfer, offset, std::move(piece), std::move(digest));
    }
    co_await client->commitUpload(transfer);
}

asio::awaitable<std::size_t> download(std::shared_ptr<NerimClient> client, std::string path) {
    auto descriptor = co_await client->beginDownload(path, true);
    std::size_t received = 0;
    for (;;) {
        // The bytes received so far are also the next offset. The end comes from the chunk's isEOF
        // flag, not from a short chunk, and every read names the snapshot that beginDownload
        // returned.
        auto chunk = co_await client->readFileChunk(path, descriptor.snapshot, received, chunkSize);
        received += chunk.data.size();
        if (chunk.isEOF) {
            break;
        }
    }
    co_return received;
}

std::string transferData() {
    std::string data(transferSize, '\0');
    // The start value is fixed, so each call yields the same bytes. It must not be zero: the
    // shifts and XORs below would then leave x at zero for good.
    std::uint64_t x = 88172645463325252ull;
    for (auto& byte : data) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        byte = static_cast<char>(x);
    }
    return data;
}

// The peers of a transfer: a raw QUIC stream of the same size, and sftp over an open
// OpenSSH connection to a local sshd. MB/s of each; 0 where one could not run.
struct TransferPeers {
    double rawQuic = 0;
    double sftpPut = 0;
    double sftpGet = 0;
};

TransferPeers transferPeers(int rounds) {
    TransferPeers peers;
    {
        // This block closes the QUIC connection and server before sftp is timed, so they do not
        // compete with it.
        test::QuicTestServer server(bench::discardingServer());
        auto connection = bench::connectQuic(server.port());
        std::vector<double> samples;
        for (int i = 0; i < rounds; ++i) {
            auto figures = bench::quicBulkStream(server, connection, static_cast<std::size_t>(i),
                                                 transferSize);
            // Decimal megabytes: 64 MiB are 67.1 MB, so a transfer of 0.5 s counts as about 134
            // MB/s.
            samples.push_back(static_cast<double>(transferSize) / 1e6 / figures.seconds);
        }
        peers.rawQuic = median(std::move(samples));
    }
    // Shared by the upload and the download benchmark, so sshd starts once.
    static test::LocalSSHD sshd({.extraConfig = {"Subsystem sftp internal-sftp"}});
    const auto local = sshd.folder() / "sftp-local.bin";
    {
        const std::string data = transferData();
        // The temporary stream closes at the end of this statement, so the whole file is written
        // before sftp reads it.
        std::ofstream(local, std::ios::binary | std::ios::trunc)
            .write(data.data(), static_cast<std::streamsize>(data.size()));
    }
    const auto remote = sshd.folder() / "sftp-remote.bin";
    const auto back = sshd.folder() / "sftp-back.bin";
    test::OpenSSHMaster master(sshd);
    if (!master.ready()) {
        // The raw QUIC figure is kept and both sftp figures stay 0. A failed put or get below does
        // the same, even after good rounds.
        return peers;
    }
    std::vector<double> puts;
    std::vector<double> gets;
    for (int i = 0; i < rounds; ++i) {
        auto started = Clock::now();
        if (master.sftpBatch({"put " + local.string() + " " + remote.string()}) != 0) {
            return peers;
        }
        puts.push_back(static_cast<double>(transferSize) / 1e6 / secondsSince(started));
        started = Clock::now();
        // Fetches the file that the put of this round has just stored, so the put must come first.
        if (master.sftpBatch({"get " + remote.string() + " " + back.string()}) != 0) {
            return peers;
        }
        gets.push_back(static_cast<double>(transferSize) / 1e6 / secondsSince(started));
    }
    peers.sftpPut = median(std::move(puts));
    peers.sftpGet = median(std::move(gets));
    return peers;
}

void reportTransfer(benchmark::State& state, std::vector<double> megabytesPerSecond,
                    const TransferPeers& peers, double sftp, const char* sftpName) {
    const double own = median(std::move(megabytesPerSecond));
    state.counters["median_MB/s"] = own;
    state.counters["raw_quic_MB/s"] = peers.rawQuic;
    // A raw figure of 0 gives a ratio of 0 instead of a division by zero. Otherwise 400 MB/s
    // against 500 MB/s gives 0.8, just at the goal.
    state.counters["ratio_to_raw"] = peers.rawQuic > 0 ? own / peers.rawQuic : 0;
    state.counters["goal_ratio"] = 0.8;
    state.counters[sftpName] = sftp;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * transferSize));
}

void BM_Upload64MiB(benchmark::State& state) {
    auto& env = environment();
    auto client = env.connect();
    const std::string data = transferData();
    std::vector<double> samples;
    for (auto _ : state) {
        const auto started = Clock::now();
        // upload() takes the data by value, so each sample includes a copy of the 64 MiB and the
        // SHA-256 of the whole and of each chunk.
        testing::runSync(
            env.core.executor(), [client, &data]() { return upload(client, data, "/bench.bin"); },
            std::chrono::seconds(120));
        samples.push_back(static_cast<double>(transferSize) / 1e6 / secondsSince(started));
    }
    testing::runSync(env.core.executor(), [client]() { return client->disconnect(); });
    // The peers run as many rounds as the benchmark had iterations, three as registered below, and
    // only after the client has disconnected.
    const auto peers = transferPeers(static_cast<int>(state.iterations()));
    reportTransfer(state, std::move(samples), peers, peers.sftpPut, "sftp_put_MB/s");
}
BENCHMARK(BM_Upload64MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_Download64MiB(benchmark::State& state) {
    auto& env = environment();
    auto client = env.connect();
    // Puts the file on the server before the clock starts; the loop then downloads this same path
    // each time.
    testing::runSync(
        env.core.executor(), [client]() { return upload(client, transferData(), "/bench.bin"); },
        std::chrono::seconds(120));
    std::vector<double> samples;
    for (auto _ : state) {
        const auto started = Clock::now();
        auto received = testing::runSync(
            env.core.executor(), [client]() { return download(client, "/bench.bin"); },
            std::chrono::seconds(120));
        samples.push_back(static_cast<double>(transferSize) / 1e6 / secondsSince(started));
        benchmark::DoNotOptimize(received);
    }
    testing::runSync(env.core.executor(), [client]() { return client->disconnect(); });
    const auto peers = transferPeers(static_cast<int>(state.iterations()));
    reportTransfer(state, std::move(samples), peers, peers.sftpGet, "sftp_get_MB/s");
}
BENCHMARK(BM_Download64MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace
