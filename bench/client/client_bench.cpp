// The protocol client against the Nerim test server over QUIC on loopback: connect plus
// handshake plus authentication beside an OpenSSH login to a local sshd started by this
// program in the same run (goal: the Nerim connect in at most half the SSH login's time), the
// round trip of a list-terminals request, and 64 MiB upload and download throughput.

#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include <benchmark/benchmark.h>
#include <pwd.h>
#include <unistd.h>

#include <core/client/nerim_client.h>
#include <core/platform/core_context.h>
#include <protocol/request_envelope.h>
#include <support/loopback_port.h>
#include <support/nerim_test_server.h>
#include <support/scratch_folder.h>
#include <support/spawned_process.h>

#include "../../tests/core/platform/run_sync.h"

namespace {

using namespace nerim;
namespace fs = std::filesystem;

// A private sshd on 127.0.0.1 with a generated host key and one authorized user key.
class LocalSSHD {
public:
    LocalSSHD() {
        test::sshKeygen(folder_, "host", {"-t", "ed25519"});
        test::sshKeygen(folder_, "user", {"-t", "ed25519"});
        fs::copy_file(folder_ / "user.pub", folder_ / "authorized_keys");
        // sshd refuses to start without its privilege-separation folder, which the system's
        // service unit normally makes.
        if (::geteuid() == 0 && !fs::exists("/run/sshd")) {
            fs::create_directories("/run/sshd");
            fs::permissions("/run/sshd", fs::perms::owner_all | fs::perms::group_read |
                                             fs::perms::group_exec | fs::perms::others_read |
                                             fs::perms::others_exec);
        }
        port_ = test::freeLoopbackPort(test::LoopbackProtocol::tcp);
        std::ofstream(folder_ / "sshd_config")
            << "Port " << port_ << "\nListenAddress 127.0.0.1\nHostKey "
            << (folder_ / "host").string() << "\nAuthorizedKeysFile "
            << (folder_ / "authorized_keys").string() << "\nPidFile "
            << (folder_ / "sshd.pid").string()
            << "\nStrictModes no\nUsePAM no\nPasswordAuthentication no\n"
               "KbdInteractiveAuthentication no\nPubkeyAuthentication yes\n";
        sshd_.emplace(std::vector<std::string>{"/usr/sbin/sshd", "-D", "-e", "-f",
                                               (folder_ / "sshd_config").string()},
                      test::ProcessOutput{folder_ / "sshd.log"});
        for (int i = 0; i < 200 && login() != 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
    }
    int login() const {
        return test::SpawnedProcess::run(
            {"ssh", "-o", "BatchMode=yes", "-o", "StrictHostKeyChecking=no", "-o",
             "UserKnownHostsFile=/dev/null", "-o", "LogLevel=ERROR", "-i",
             (folder_ / "user").string(), "-p", std::to_string(port_),
             std::string(::getpwuid(::getuid())->pw_name) + "@127.0.0.1", "true"});
    }

private:
    test::ScratchFolder folder_{"nerim-bench-sshd"};
    std::uint16_t port_ = 0;
    std::optional<test::SpawnedProcess> sshd_;
};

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
    static LocalSSHD sshd;
    for (auto _ : state) {
        if (sshd.login() != 0) {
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
