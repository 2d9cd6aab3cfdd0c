// A host workspace's ensureConnected from disconnected to connected against the Nerim test
// server over QUIC on loopback: with the identity at hand (budget: median 50 ms) and with the
// key unlocked from the Secret Service through a gate that confirms at once (budget: median
// 150 ms). Each repetition is one connect; the median and p99 are printed. Run it under
// tools/test-env for the private Secret Service.

#include <algorithm>

#include <benchmark/benchmark.h>

#include <core/identity/nerim_keychain.h>
#include <core/identity/secret_service_store.h>
#include <core/identity/user_presence_gate.h>
#include <core/platform/blocking_pool.h>
#include <core/platform/core_context.h>
#include <core/platform/user_defaults.h>
#include <support/nerim_test_server.h>
#include <support/scratch_folder.h>
#include <ui/model/nerim_host_workspace.h>

#include "../../../tests/core/platform/run_sync.h"
#include "../../../tests/core/platform/test_main_thread.h"
#include "../../common/workspace_host.h"

namespace {

using namespace nerim;

// The desktop agent cannot answer here: every prompt is confirmed at once.
class ConfirmingGate final : public UserPresenceGate {
public:
    // Returning without suspending or throwing is the confirmation, so the gate adds next to
    // nothing to the measured unlock.
    asio::awaitable<void> confirmPresence(std::string) override { co_return; }
};

// Members are destroyed in reverse order: the server, keychain and stores go before the folder
// that holds their files, and the core context goes last. Keep anything that uses the core
// executor declared below it.
struct Environment {
    CoreContext core{ThreadCount{2}};
    testing::TestMainThread main;
    NerimIdentity identity = NerimIdentity::generate(NerimKeyAlgorithm::ed25519);
    UUID keyID = UUID::random();
    test::ScratchFolder folder{"nerim-bench-workspace"};
    std::shared_ptr<NerimKnownHosts> knownHosts;
    std::unique_ptr<UserDefaults> defaults;
    std::shared_ptr<NerimKeychain> keychain;
    std::unique_ptr<test::NerimTestServer> server;

    Environment() {
        main.start();
        knownHosts = std::make_shared<NerimKnownHosts>(core.executor(), folder / "known_hosts");
        defaults = std::make_unique<UserDefaults>(folder / "defaults.json");
        keychain = std::make_shared<NerimKeychain>(
            std::make_shared<SecretServiceStore>("app.nerim-shell.bench"),
            std::make_shared<ConfirmingGate>(), std::make_shared<BlockingPool>(ThreadCount{2}));
        test::NerimTestServerConfig config;
        config.support = test::NerimTestServer::fullSupport();
        // The server authorises the same identity that is imported into the keychain below, so
        // both benchmarks log in with one key and differ only in how the workspace gets it.
        config.authorizedKeys = {identity.authorizedKey()};
        server = std::make_unique<test::NerimTestServer>(std::move(config));
        auto file = identity.openSSHPrivateKey();
        std::vector<std::uint8_t> bytes(file.begin(), file.end());
        // Blocks until the coroutine is done, so no workspace can be made before the key is stored
        // under keyID and the server's certificate step has finished.
        testing::runSync(core.executor(), [this, bytes]() -> asio::awaitable<void> {
            co_await keychain->importKey(bytes, "bench key", keyID);
            co_await bench::recordServerCertificate(core, server->port(), identity, knownHosts);
        });
    }
    // The main thread stops here, before any member is destroyed, so nothing runs on it while they
    // go.
    ~Environment() { main.stop(); }

    // The host profile names keyID in both cases. With identityAtHand false nothing else is
    // supplied, which leaves the keychain as the source of the key.
    std::shared_ptr<NerimHostWorkspace> workspace(bool identityAtHand) {
        auto services = bench::workspaceServices(main.executor(), core, knownHosts,
                                                 std::make_shared<NerimLocalization>(*defaults));
        services.keychain = keychain;
        auto ws = NerimHostWorkspace::make(
            bench::loopbackHost(NerimHostProtocol::nerim, server->port(), "bench", keyID),
            std::move(services));
        if (identityAtHand) {
            bench::useIdentity(*ws, identity);
        }
        return ws;
    }
};

Environment& environment() {
    // Built on the first call and then shared by both benchmarks, so server start and key import
    // happen once and outside the timed loop.
    static Environment shared;
    return shared;
}

void connectOnce(benchmark::State& state, bool identityAtHand) {
    auto& env = environment();
    auto ws = env.workspace(identityAtHand);
    const auto main = env.main.executor();
    for (auto _ : state) {
        // The timed part: it includes the hop to the main thread and the wait for the result.
        testing::runSync(main, [ws] { return ws->ensureConnected(); });
        state.PauseTiming();
        // The status is read on the main executor, where the workspace runs, and with the timer
        // paused.
        const bool connected = testing::runSync(main, [ws]() -> asio::awaitable<bool> {
            co_return std::holds_alternative<NerimWorkspaceConnected>(ws->status());
        });
        if (!connected) {
            state.SkipWithError("the workspace did not connect");
        }
        // Returns the workspace to disconnected, still untimed, so a further iteration would again
        // start from there.
        testing::runSync(main, [ws] { return ws->disconnect(); });
        state.ResumeTiming();
    }
}

double percentile99(const std::vector<double>& values) {
    auto sorted = values;
    std::sort(sorted.begin(), sorted.end());
    // The index is rounded down and needs at least one value. For 60 repetitions 0.99 * 59 = 58.41
    // gives index 58, the second largest time.
    const auto index = static_cast<std::size_t>(0.99 * static_cast<double>(sorted.size() - 1));
    return sorted[index];
}

void BM_EnsureConnectedIdentityAtHand(benchmark::State& state) {
    connectOnce(state, true);
}
void BM_EnsureConnectedKeyFromSecretService(benchmark::State& state) {
    connectOnce(state, false);
}

// One connect per repetition, so that the median and p99 are over single connects.
void oneConnectPerRepetition(benchmark::internal::Benchmark* benchmark) {
    // Each repetition calls the benchmark function again and so gets a new workspace. Real time is
    // used because the calling thread mostly waits while other threads do the work, which its CPU
    // time would miss.
    benchmark->Iterations(1)
        ->Repetitions(60)
        ->ComputeStatistics("p99", percentile99)
        ->ReportAggregatesOnly(true)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
}

BENCHMARK(BM_EnsureConnectedIdentityAtHand)->Apply(oneConnectPerRepetition);
BENCHMARK(BM_EnsureConnectedKeyFromSecretService)->Apply(oneConnectPerRepetition);

} // namespace
