// The protocol client against the Nerim test server over QUIC on loopback: connect plus
// handshake plus authentication beside an OpenSSH login to a local sshd started by this
// program in the same run (goal: the Nerim connect in at most half the SSH login's time), the
// round trip of a list-terminals request, and 64 MiB upload and download throughput.

#include <filesystem>
#include <optional>

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <core/client/nerim_client.h>
#include <core/platform/core_context.h>
#include <protocol/request_envelope.h>
#include <support/local_sshd.h>
#include <support/nerim_test_server.h>
#include <support/scratch_folder.h>

#include "../../tests/core/platform/run_sync.h"

namespace {

using namespace nerim;

// One server and one identity for the whole run.
struct Environment {
    CoreContext core{ThreadCount{2}};
    NerimIdentity identity = NerimIdentity::generate(NerimKeyAlgorithm::ed25519);
    test::ScratchFolder folder{"nerim-bench-client"};
    std::shared_ptr<NerimKnownHosts> knownHosts;
    std::unique_ptr<test::NerimTestServer> server;

    Environment() {
        knownHosts = std::make_shared<NerimKnownHosts>(core.executor(), folder / "known_hosts");
        test::NerimTestServerConfig config;
        config.support = test::NerimTestServer::fullSupport();
        config.authorizedKeys = {identity.authorizedKey()};
        server = std::make_unique<test::NerimTestServer>(std::move(config));
    }
    std::shared_ptr<NerimClient> connect() {
        return testing::runSync(core.executor(), [this]() {
            return NerimClient::connect(
                {"127.0.0.1", server->port(), "bench", NerimHostTrustPolicy::acceptNew}, identity,
                knownHosts, NerimTransportBackends::current, NerimTerminalDatagramPolicy::automatic,
                DatagramExperiment::off, {core.executor(), &core.continuousClock(), nullptr});
        });
    }
};

Environment& environment() {
    static Environment shared;
    return shared;
}

void BM_NerimConnectHandshakeAuthenticate(benchmark::State& state) {
    auto& env = environment();
    for (auto _ : state) {
        auto client = env.connect();
        state.PauseTiming();
        testing::runSync(env.core.executor(), [client]() { return client->disconnect(); });
        state.ResumeTiming();
    }
}
BENCHMARK(BM_NerimConnectHandshakeAuthenticate)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OpenSSHLogin(benchmark::State& state) {
    static test::LocalSSHD sshd;
    for (auto _ : state) {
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
    for (auto _ : state) {
        auto terminals =
            testing::runSync(env.core.executor(), [client]() { return client->list(); });
        benchmark::DoNotOptimize(terminals);
    }
    testing::runSync(env.core.executor(), [client]() { return client->disconnect(); });
}
BENCHMARK(BM_ListTerminalsRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

constexpr std::size_t transferSize = 64 * 1024 * 1024;
constexpr std::size_t chunkSize = 1024 * 1024;

asio::awaitable<void> upload(std::shared_ptr<NerimClient> client, std::string data,
                             std::string path) {
    const std::string transfer = NerimRequestEnvelope::makeRequestID();
    std::string digest = NerimFileDigest::sha256(data);
    co_await client->beginUpload(transfer, path, data.size(), std::move(digest), true, 0600);
    for (std::size_t offset = 0; offset < data.size(); offset += chunkSize) {
        std::string piece = data.substr(offset, chunkSize);
        std::string digest = NerimFileDigest::sha256(piece);
        co_await client->writeFileChunk(transfer, offset, std::move(piece), std::move(digest));
    }
    co_await client->commitUpload(transfer);
}

asio::awaitable<std::size_t> download(std::shared_ptr<NerimClient> client, std::string path) {
    auto descriptor = co_await client->beginDownload(path, true);
    std::size_t received = 0;
    for (;;) {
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
    std::uint64_t x = 88172645463325252ull;
    for (auto& byte : data) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        byte = static_cast<char>(x);
    }
    return data;
}

void BM_Upload64MiB(benchmark::State& state) {
    auto& env = environment();
    auto client = env.connect();
    const std::string data = transferData();
    for (auto _ : state) {
        testing::runSync(
            env.core.executor(), [client, &data]() { return upload(client, data, "/bench.bin"); },
            std::chrono::seconds(120));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * transferSize));
    testing::runSync(env.core.executor(), [client]() { return client->disconnect(); });
}
BENCHMARK(BM_Upload64MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_Download64MiB(benchmark::State& state) {
    auto& env = environment();
    auto client = env.connect();
    testing::runSync(
        env.core.executor(), [client]() { return upload(client, transferData(), "/bench.bin"); },
        std::chrono::seconds(120));
    for (auto _ : state) {
        auto received = testing::runSync(
            env.core.executor(), [client]() { return download(client, "/bench.bin"); },
            std::chrono::seconds(120));
        benchmark::DoNotOptimize(received);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * transferSize));
    testing::runSync(env.core.executor(), [client]() { return client->disconnect(); });
}
BENCHMARK(BM_Download64MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace
