// Pipelined SFTP transfers and a 100,000-entry listing through NerimSSHClient, beside OpenSSH's
// `sftp -b` at its defaults, against the same private sshd in the same run. The files live on
// tmpfs (/dev/shm), so the source is in memory. Goals: at least 1.0x sftp's throughput each way,
// the listing in at most sftp's time. Each side's figures have its own set-up taken off: for
// sftp the connection, login and subsystem start (a batch of one "pwd"), for ours the channel,
// subsystem start and version exchange (a stat of "/", on the open connection).

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

#include <benchmark/benchmark.h>

#include <core/platform/blocking_pool.h>
#include <core/platform/core_context.h>
#include <core/platform/user_defaults.h>
#include <core/ssh/nerim_ssh_client.h>
#include <support/local_sshd.h>

#include "../../tests/core/platform/run_sync.h"
#include "../common/sftp_peer.h"

namespace {

using namespace nerim;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// Times an upload, a download and a directory listing through the client and through the sftp
// program, then divides the results. A shared Environment, built on first use, holds the server,
// the keys, the source file and the listing folder, so both sides work on the same data. Each
// benchmark measures its set-up separately, subtracts it and hands the rest to rate(), which
// stores it under a name such as "upload.nerim". BM_Ratios reads those entries and therefore has
// to run after the others.
constexpr std::uint64_t fileSize = 256ull * 1024 * 1024;
constexpr int listingEntries = 100'000;

// The server starts without authorized keys because makeUserKey needs it to exist; once both
// public keys are known, the constructor restarts it with them. The declaration order of identity,
// sshd and keyFile carries this.
struct Environment {
    NerimIdentity identity = NerimIdentity::generate(NerimKeyAlgorithm::ed25519);
    test::LocalSSHD sshd{bench::sftpServerOptions({})};
    fs::path keyFile = sshd.makeUserKey("openssh", "ed25519");
    fs::path folder;
    // Net seconds by operation and side, such as "list.sftp". A failed measurement leaves no
    // entry.
    std::map<std::string, double> seconds;

    Environment() {
        sshd.restart(
            bench::sftpServerOptions({identity.authorizedKey(), bench::publicKeyLine(keyFile)}));
        folder = bench::makeMemoryFolder("sftp");
        bench::writePatternFile(folder / "source", fileSize);
        bench::fillListing(folder / "listing", listingEntries);
    }
    ~Environment() {
        // The error code overload keeps a failed removal from throwing out of the destructor. The
        // folder is in memory, so leaving it behind would keep the 256 MiB files there.
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }

    // The cipher and MAC of the last connection the server took.
    std::string lastCipher() const {
        const auto log = sshd.log();
        // Searching from the end finds the newest connection, as the log also holds earlier ones.
        const auto at = log.rfind("kex: client->server cipher: ");
        if (at == std::string::npos) {
            return "unknown";
        }
        // 28 is the length of the searched text. With a match at 100 and the line's end at 170,
        // this takes 42 characters from 128. Without a newline the count is huge and substr stops
        // at the end of the log.
        auto line = log.substr(at + 28, log.find('\n', at) - at - 28);
        if (const auto tag = line.find(" [preauth]"); tag != std::string::npos) {
            line.erase(tag);
        }
        return line;
    }

    // Seconds `sftp -b` takes for the batch, set-up included.
    double runSFTP(const std::string& batch) const {
        return bench::runSFTPBatch(sshd, keyFile, folder, batch);
    }
};

Environment& environment() {
    // Built by the first benchmark that asks for it, outside its timed loop, and kept until the
    // program exits.
    static Environment shared;
    return shared;
}

void rate(benchmark::State& state, const std::string& name, double seconds, bool transfer) {
    // Catches the -1 of a failed batch as well as a difference that is not positive, before either
    // could be stored and used as a divisor.
    if (seconds <= 0) {
        state.SkipWithError("failed");
        return;
    }
    environment().seconds[name] = seconds;
    state.counters["seconds"] = seconds;
    if (transfer) {
        // Megabytes are decimal here: the file is about 268.4 MB, so 0.5 seconds gives about 537
        // MB/s.
        state.counters["MB_per_s"] = static_cast<double>(fileSize) / 1e6 / seconds;
    }
    // The label describes the newest connection in the log, so this must be called before another
    // benchmark connects.
    state.SetLabel(environment().lastCipher());
}

void BM_Nerim(benchmark::State& state) {
    auto& env = environment();
    CoreContext core{ThreadCount{2}};
    BlockingPool pool{ThreadCount{2}};
    auto defaults = std::make_shared<UserDefaults>(env.folder / "bench-defaults.json");
    NerimSSHEnvironment ssh{core.executor(), std::make_shared<NerimSSHKnownHostKeys>(defaults), {}};
    // Connecting happens ahead of the loop, so key exchange and login are in none of the measured
    // times.
    auto client = testing::runSync(core.executor(), [&]() {
        return NerimSSHClient::connect("127.0.0.1", env.sshd.port(), test::LocalSSHD::userName(),
                                       env.identity, ssh);
    });
    const auto which = state.range(0);
    const auto source = env.folder / "source";
    const auto remote = (env.folder / "uploaded-nerim").string();
    const auto local = env.folder / "downloaded-nerim";
    const auto listing = (env.folder / "listing").string();
    // The lambdas copy this pointer, not the pool, which lives until the function returns and so
    // outlasts the transfers that use it.
    auto* p = &pool;
    double seconds = 0;
    auto setUp = [client] { return client->stat("/"); };
    for (auto _ : state) {
        auto start = Clock::now();
        // A stat on the open connection pays for a channel and subsystem start but moves almost no
        // data, which makes it the measure of what the real operation spends before its work.
        testing::runSync(core.executor(), setUp);
        const auto setUpTime = Clock::now() - start;
        start = Clock::now();
        if (which == 0) {
            testing::runSync(
                core.executor(),
                [client, p, source, remote] {
                    return client->upload(*p, source, remote, NerimSFTPUploadMode::replaceExisting,
                                          {});
                },
                std::chrono::seconds(120));
        } else if (which == 1) {
            testing::runSync(
                core.executor(),
                [client, p, source, local] {
                    return client->download(*p, source.string(), fileSize, local, {});
                },
                std::chrono::seconds(120));
        } else {
            auto entries = testing::runSync(
                core.executor(),
                [client, listing] { return client->listDirectory(listing, listingEntries); },
                std::chrono::seconds(120));
            if (entries.size() != listingEntries) {
                state.SkipWithError("listing incomplete");
            }
        }
        // `start` was reset after the stat, so the stat itself is not in this span; what is
        // subtracted is the operation's own equal set-up. With a stat of 3 ms and an upload of 203
        // ms, 200 ms remain. Only the last iteration's value survives.
        seconds = std::chrono::duration<double>(Clock::now() - start - setUpTime).count();
    }
    // The part before the dot must match the name used for the sftp side, since BM_Ratios pairs
    // the two by it.
    rate(state,
         std::string(which == 0   ? "upload"
                     : which == 1 ? "download"
                                  : "list") +
             ".nerim",
         seconds, which < 2);
    // The close needs the executor, so it runs while `core` is still alive.
    testing::runSync(core.executor(), [client]() { return client->close(); });
}
BENCHMARK(BM_Nerim)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->ArgName("upload0_download1_list2")
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

void BM_OpenSSHSFTP(benchmark::State& state) {
    auto& env = environment();
    const auto which = state.range(0);
    const auto source = (env.folder / "source").string();
    std::string batch;
    if (which == 0) {
        batch = "put " + source + " " + (env.folder / "uploaded-sftp").string() + "\n";
    } else if (which == 1) {
        // The download reads the same source file as the upload, so both directions move the same
        // number of bytes.
        batch = "get " + source + " " + (env.folder / "downloaded-sftp").string() + "\n";
    } else {
        batch = "ls -1 " + (env.folder / "listing").string() + "\n";
    }
    double seconds = 0;
    for (auto _ : state) {
        const double setUp = env.runSFTP("pwd\n");
        const double total = env.runSFTP(batch);
        // Both runs are checked before subtracting: a failed set-up of -1 would otherwise turn a
        // total of 1.9 into a believable 2.9 seconds.
        seconds = total < 0 || setUp < 0 ? -1 : total - setUp;
    }
    rate(state,
         std::string(which == 0   ? "upload"
                     : which == 1 ? "download"
                                  : "list") +
             ".sftp",
         seconds, which < 2);
}
BENCHMARK(BM_OpenSSHSFTP)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->ArgName("upload0_download1_list2")
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// Throughput ratios (ours / sftp) and the listing's time ratio (ours / sftp).
void BM_Ratios(benchmark::State& state) {
    auto& s = environment().seconds;
    // The library expects the state to be iterated even though there is nothing to time.
    for (auto _ : state) {
    }
    for (const std::string name : {"upload", "download"}) {
        // count() comes first because operator[] would insert a zero for a benchmark that was
        // filtered out or failed, and the division would use it.
        if (s.count(name + ".nerim") && s.count(name + ".sftp")) {
            // Both sides moved the same bytes, so the throughput ratio is the inverse of the
            // times: 0.8 seconds for sftp against 0.5 for ours gives 1.6, and higher is better.
            state.counters[name + "_throughput_ratio"] = s[name + ".sftp"] / s[name + ".nerim"];
        }
    }
    if (s.count("list.nerim") && s.count("list.sftp")) {
        // Here the times are divided directly, so lower is better and 1 means equal.
        state.counters["list_time_ratio"] = s["list.nerim"] / s["list.sftp"];
    }
}
// Registered last because benchmarks run in order of registration by default, and the figures must
// be there by then.
BENCHMARK(BM_Ratios)->Iterations(1);

} // namespace
