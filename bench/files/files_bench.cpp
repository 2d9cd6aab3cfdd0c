// The host workspace's file operations, in one run: for a 100,000-entry folder the time to the
// first page of listRemoteDirectoryPage (Nerim: 500 entries from the test server over QUIC;
// SFTP: the whole sorted listing from a private sshd) and of the whole listRemoteDirectory,
// beside OpenSSH's `sftp -b` "ls -1" of the same folder; and 256 MiB uploaded and downloaded
// through the workspace over SFTP beside the bare SFTP client. The longest stall of the
// workspace's main thread during the workspace's transfers is printed too (a timer every 5 ms).
// Goals: Nerim first page under 30 ms; the SFTP listing with its sort in at most sftp's time;
// the workspace's transfers at least 0.95x the bare client's.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <thread>

#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <benchmark/benchmark.h>

#include <core/platform/blocking_pool.h>
#include <core/platform/core_context.h>
#include <core/platform/user_defaults.h>
#include <core/ssh/nerim_ssh_client.h>
#include <core/ssh/nerim_ssh_known_host_keys.h>
#include <support/local_sshd.h>
#include <support/nerim_test_server.h>
#include <ui/files/workspace/nerim_remote_file_access_makers.h>
#include <ui/model/nerim_host_workspace.h>
#include <ui/model/nerim_ssh_connection.h>

#include "../../tests/core/platform/run_sync.h"
#include "../../tests/core/platform/test_main_thread.h"
#include "../common/sftp_peer.h"
#include "../common/workspace_host.h"

namespace {

using namespace nerim;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// The source file is written at this length, and both downloads of it are told this length, so one
// constant keeps the file and the size they are given in step. It comes to 268,435,456 bytes.
constexpr std::uint64_t fileSize = 256ull * 1024 * 1024;
constexpr int listingEntries = 100'000;

double since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Measures how late a 5 ms timer on the main thread fires: the longest stall while it runs.
class StallWatch : public std::enable_shared_from_this<StallWatch> {
public:
    explicit StallWatch(const asio::any_io_executor& executor) : timer_(executor) {}
    // Has to run on the executor given to the constructor, because the handler works on `due_` and
    // the timer there without a lock. The deadline is set first, as `arm` reads it.
    void start() {
        due_ = Clock::now() + period;
        arm();
    }
    // Only lowers the flag, so it may be called from another thread. The wait already pending
    // still fires once, sees the flag, and does not arm again, which lets go of the last reference
    // the timer held. Nothing raises the flag again, so a watch serves one run.
    void stop() { running_ = false; }
    // Atomic because the benchmark's thread reads it while the handler on the main thread writes
    // it.
    double longestSeconds() const { return longest_.load(); }

private:
    static constexpr std::chrono::milliseconds period{5};
    void arm() {
        timer_.expires_at(due_);
        // The handler holds a shared pointer to the watch, so the watch must be owned by a
        // `shared_ptr` before `start`, and it lives until its last wait has fired.
        timer_.async_wait([self = shared_from_this()](std::error_code) {
            const double late = std::chrono::duration<double>(Clock::now() - self->due_).count();
            // A plain load and store is enough here: this handler is the one writer, and its runs
            // follow one another.
            if (late > self->longest_.load()) {
                self->longest_.store(late);
            }
            if (self->running_) {
                // Counted from now and not from the missed deadline, so one stall is measured
                // once. A timer due at 5 ms that fires at 17 ms records 12 ms, and the next is due
                // at 22 ms.
                self->due_ = Clock::now() + period;
                self->arm();
            }
        });
    }
    asio::steady_timer timer_;
    Clock::time_point due_;
    std::atomic<double> longest_{0};
    std::atomic<bool> running_{true};
};

// Everything both benchmarks share: the servers, the keys, the folders and two connected
// workspaces. Members are initialized in the order they stand, and some depend on earlier ones, as
// `keyFile` does on `sshd`; keep that order when adding one.
struct Environment {
    CoreContext core{ThreadCount{2}};
    testing::TestMainThread main;
    std::shared_ptr<BlockingPool> pool = std::make_shared<BlockingPool>(ThreadCount{2});
    NerimIdentity identity = NerimIdentity::generate(NerimKeyAlgorithm::ed25519);
    fs::path folder;
    std::unique_ptr<UserDefaults> defaults;
    std::shared_ptr<NerimLocalization> localization;
    std::shared_ptr<NerimKnownHosts> knownHosts;
    std::unique_ptr<test::NerimTestServer> server;
    // Starts with no authorized keys, because the user key below is made through this very object.
    // The constructor restarts it once both keys exist.
    test::LocalSSHD sshd{bench::sftpServerOptions({})};
    fs::path keyFile = sshd.makeUserKey("openssh", "ed25519");
    std::shared_ptr<NerimSSHKnownHostKeys> hostKeys;
    std::shared_ptr<NerimHostWorkspace> nerimHost;
    std::shared_ptr<NerimHostWorkspace> sshHost;
    // The best time so far of each figure, in seconds, under the name of its counter. The ratios
    // are worked out from here after the rounds.
    std::map<std::string, double> seconds;

    Environment() {
        main.start();
        folder = bench::makeMemoryFolder("files");
        defaults = std::make_unique<UserDefaults>(folder / "defaults.json");
        localization = std::make_shared<NerimLocalization>(*defaults);
        knownHosts = std::make_shared<NerimKnownHosts>(core.executor(), folder / "known_hosts");
        hostKeys = std::make_shared<NerimSSHKnownHostKeys>(
            std::make_shared<UserDefaults>(folder / "ssh-defaults.json"));
        // Two logins are let in: the identity that the workspaces and the bare client use, and the
        // key file that the `sftp` program is run with.
        sshd.restart(
            bench::sftpServerOptions({identity.authorizedKey(), bench::publicKeyLine(keyFile)}));

        test::NerimTestServerConfig config;
        config.support = test::NerimTestServer::fullSupport();
        config.authorizedKeys = {identity.authorizedKey()};
        config.recordChunkData = false;
        config.reuseListingSnapshots = true;
        server = std::make_unique<test::NerimTestServer>(std::move(config));
        // The same number of entries is laid out twice, because the two servers see different
        // roots: the Nerim one is asked for "/listing" below its file root, while sshd is asked
        // for the absolute path in `folder`.
        bench::fillListing(server->fileRoot() / "listing", listingEntries);
        bench::fillListing(folder / "listing", listingEntries);
        bench::writePatternFile(folder / "source", fileSize);
        fs::create_directories(folder / "uploads");

        // Must come before the Nerim workspace connects, since that workspace checks against the
        // same `knownHosts`. The port is known by now because the server has been constructed.
        testing::runSync(core.executor(), [this] {
            return bench::recordServerCertificate(core, server->port(), identity, knownHosts);
        });
        nerimHost = workspace(NerimHostProtocol::nerim, server->port());
        sshHost = workspace(NerimHostProtocol::ssh, sshd.port());
        // Both workspaces are connected here, so that the timed calls below measure file
        // operations without a connection's set-up.
        for (const auto& host : {nerimHost, sshHost}) {
            testing::runSync(
                main.executor(), [host] { return host->ensureConnected(); },
                std::chrono::seconds(60));
        }
    }
    ~Environment() {
        // Disconnecting runs on the main thread, so it has to be finished before `main.stop()`.
        // The server is also kept until both hosts have gone.
        for (const auto& host : {nerimHost, sshHost}) {
            testing::runSync(main.executor(), [host] { return host->disconnect(); });
        }
        nerimHost.reset();
        sshHost.reset();
        server.reset();
        main.stop();
        // The overload taking an error code reports a failed removal there instead of throwing,
        // since an exception leaving a destructor would end the program.
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }

    // The workspace itself runs on the main executor, while its SSH connector works on the core
    // one. The SSH login names the account that sshd reports, and the Nerim login uses a fixed
    // name.
    std::shared_ptr<NerimHostWorkspace> workspace(NerimHostProtocol protocol, std::uint16_t port) {
        const std::string username =
            protocol == NerimHostProtocol::ssh ? test::LocalSSHD::userName() : "bench";
        auto services = bench::workspaceServices(main.executor(), core, knownHosts, localization);
        services.blockingPool = pool;
        services.fileAccess = nerimRemoteFileAccessMakers();
        services.sshConnector =
            makeSSHConnector(NerimSSHEnvironment{core.executor(), hostKeys, {}});
        auto made = NerimHostWorkspace::make(
            bench::loopbackHost(protocol, port, username, UUID::random()), std::move(services));
        bench::useIdentity(*made, identity);
        return made;
    }

    // Seconds `sftp -b` takes for the batch, its connection and login taken off.
    double runSFTP(const std::string& batch) const {
        // A batch with next to nothing to do costs about what connecting and logging in cost. If
        // it takes 0.12 s and the real batch 0.30 s, the listing is charged 0.18 s.
        const double setUp = bench::runSFTPBatch(sshd, keyFile, folder, "pwd\n");
        const double total = bench::runSFTPBatch(sshd, keyFile, folder, batch);
        return setUp < 0 || total < 0 ? -1 : total - setUp;
    }

    // Blocks the calling thread while the coroutine made by `body` runs on the main thread, which
    // is why callers can capture their locals by reference. The time includes the hop there and
    // back.
    template <class F>
    double onMain(F body) {
        const auto start = Clock::now();
        testing::runSync(main.executor(), std::move(body), std::chrono::seconds(300));
        return since(start);
    }
};

Environment& environment() {
    // Built on the first call. Both benchmarks make that call ahead of their timed loop, so the
    // set-up stays out of the measured time.
    static Environment shared;
    return shared;
}

// Each figure is the best of `rounds` runs: the machine is shared, and the first run of each
// pays for cold caches.
constexpr int rounds = 3;

void record(benchmark::State& state, const std::string& name, double value) {
    auto& seconds = environment().seconds;
    // The test for presence comes first because `seconds[name]` would insert a zero, which no real
    // time could beat. Runs of 0.9, 0.7 and 0.8 s leave 0.9, 0.7 and 0.7 in the counter.
    if (!seconds.contains(name) || value < seconds[name]) {
        seconds[name] = value;
    }
    state.counters[name] = seconds[name];
}

void BM_Listing(benchmark::State& state) {
    auto& env = environment();
    for (auto _ : state) {
        // Each round runs the ways one after the other, so that a busy spell of the machine is
        // shared between them.
        for (int round = 0; round < rounds; ++round) {
            for (const auto& [name, host, path] : std::vector<
                     std::tuple<std::string, std::shared_ptr<NerimHostWorkspace>, std::string>>{
                     {"nerim", env.nerimHost, "/listing"},
                     {"sftp", env.sshHost, (env.folder / "listing").string()}}) {
                auto ws = host;
                auto directory = path;
                record(state, name + "_first_page_s", env.onMain([ws, directory] {
                    // The coroutine lambda captures nothing and takes its values as parameters,
                    // which are copied into the coroutine's frame. Captures would live in the
                    // lambda object, which may be gone before the coroutine resumes.
                    return [](std::shared_ptr<NerimHostWorkspace> w,
                              std::string d) -> asio::awaitable<void> {
                        co_await w->listRemoteDirectoryPage(d, "", 500);
                    }(ws, directory);
                }));
                // Fresh for each listing, so a full count from an earlier one cannot hide a short
                // one.
                std::size_t count = 0;
                record(state, name + "_whole_listing_s", env.onMain([ws, directory, &count] {
                    return [](std::shared_ptr<NerimHostWorkspace> w, std::string d,
                              std::size_t* n) -> asio::awaitable<void> {
                        *n = (co_await w->listRemoteDirectory(d)).size();
                    }(ws, directory, &count);
                }));
                if (count != listingEntries) {
                    state.SkipWithError("listing incomplete");
                }
            }
            record(state, "openssh_sftp_ls_s",
                   env.runSFTP("ls -1 " + (env.folder / "listing").string() + "\n"));
        }
    }
    // Divides the two best times, which may come from different rounds. With 0.45 s against 0.60 s
    // it gives 0.75; at most 1 meets the goal.
    state.counters["sftp_listing_over_openssh"] =
        env.seconds["sftp_first_page_s"] / env.seconds["openssh_sftp_ls_s"];
}
// One iteration, because the rounds are repeated inside it. The library's own time covers all of
// them together, so the counters are the figures to read.
BENCHMARK(BM_Listing)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_Transfers(benchmark::State& state) {
    auto& env = environment();
    // One path serves as the local file to upload and as the remote file to download, since sshd
    // serves this machine's own file system.
    const auto source = env.folder / "source";
    const auto uploads = (env.folder / "uploads").string();
    double longestStall = 0;
    for (auto _ : state) {
        for (int round = 0; round < rounds; ++round) {
            // The bare client on a connection of its own.
            auto client = testing::runSync(env.core.executor(), [&env]() {
                return NerimSSHClient::connect(
                    "127.0.0.1", env.sshd.port(), test::LocalSSHD::userName(), env.identity,
                    NerimSSHEnvironment{env.core.executor(), env.hostKeys, {}});
            });
            auto* pool = env.pool.get();
            auto start = Clock::now();
            testing::runSync(
                env.core.executor(),
                [client, pool, source, &env] {
                    // Replacing is needed from the second round on, when the file of the round
                    // before is already there.
                    return client->upload(*pool, source, (env.folder / "bare-upload").string(),
                                          NerimSFTPUploadMode::replaceExisting, {});
                },
                std::chrono::seconds(300));
            record(state, "bare_upload_s", since(start));
            start = Clock::now();
            testing::runSync(
                env.core.executor(),
                [client, pool, source, &env] {
                    return client->download(*pool, source.string(), fileSize,
                                            env.folder / "bare-download", {});
                },
                std::chrono::seconds(300));
            record(state, "bare_download_s", since(start));
            testing::runSync(env.core.executor(), [client] { return client->close(); });

            auto watch = std::make_shared<StallWatch>(env.main.executor());
            // Posted rather than called, so that the timer and its deadline are touched on the
            // main thread alone.
            asio::post(env.main.executor(), [watch] { watch->start(); });
            auto ws = env.sshHost;
            std::uint64_t reports = 0;
            record(state, "workspace_upload_s", env.onMain([ws, source, uploads, &reports] {
                return ws->uploadFile(source, uploads, true,
                                      [&reports](std::uint64_t, std::uint64_t) { ++reports; });
            }));
            NerimRemoteFile file;
            file.path = source.string();
            file.size = fileSize;
            record(state, "workspace_download_s", env.onMain([ws, file, &env, &reports] {
                return ws->downloadRemoteFileReportingProgress(
                    file, env.folder / "workspace-download", true,
                    [&reports](std::uint64_t, std::uint64_t) { ++reports; });
            }));
            watch->stop();
            // Counts the callbacks of this round's upload and download together. The counter is
            // overwritten each round, so it shows the last one.
            state.counters["progress_reports"] = static_cast<double>(reports);
            // The worst of the rounds is kept here, unlike the times, where the best one counts.
            longestStall = std::max(longestStall, watch->longestSeconds());
        }
    }
    state.counters["longest_main_stall_ms"] = longestStall * 1000;
    auto& s = env.seconds;
    // Both sides move the same bytes, so the ratio of throughputs is the inverse ratio of times:
    // 2.0 s bare against 2.1 s through the workspace gives about 0.952, just within the goal.
    state.counters["upload_throughput_ratio"] = s["bare_upload_s"] / s["workspace_upload_s"];
    state.counters["download_throughput_ratio"] = s["bare_download_s"] / s["workspace_download_s"];
}
BENCHMARK(BM_Transfers)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
