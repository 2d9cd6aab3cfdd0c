// The QUIC library on loopback through its C interface: bulk stream throughput and the
// library's CPU time per GB beside scp over an open OpenSSH connection to a local sshd in the
// same run (goal: at least scp's throughput with its default cipher, at most its client CPU
// per GB), and the round trip of a 100-byte request on a new stream beside that of a plain UDP
// echo measured in the same run (goal: within 3 times).

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <support/local_sshd.h>
#include <support/openssh_master.h>

#include "../common/quic_peers.h"

namespace {

using nerim::test::QuicTestServer;
using Clock = std::chrono::steady_clock;

struct ScpFigures {
    double seconds = 0;
    double cpuSeconds = 0; // the ssh master's and the scp processes'
};

// Copies a file of `total` bytes to /dev/null on a local sshd with scp over an open master
// connection, `rounds` times.
ScpFigures scpPeer(std::size_t total, int rounds, const std::string& cipher) {
    static nerim::test::LocalSSHD sshd({.extraConfig = {"Subsystem sftp internal-sftp"}});
    const auto file = sshd.folder() / "bulk.bin";
    if (!std::filesystem::exists(file) || std::filesystem::file_size(file) != total) {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        std::string block(1'048'576, '\x5A');
        for (std::size_t written = 0; written < total; written += block.size()) {
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
        }
    }
    nerim::test::OpenSSHMaster master(sshd, cipher);
    ScpFigures figures;
    if (!master.ready()) {
        return figures;
    }
    for (int i = 0; i < rounds; ++i) {
        const double cpuBefore = master.masterCpuSeconds() + nerim::test::childrenCpuSeconds();
        const auto started = Clock::now();
        if (master.scpUpload(file, "/dev/null") != 0) {
            return {};
        }
        figures.seconds += std::chrono::duration<double>(Clock::now() - started).count();
        figures.cpuSeconds +=
            master.masterCpuSeconds() + nerim::test::childrenCpuSeconds() - cpuBefore;
    }
    return figures;
}

void BM_BulkStreamThroughput(benchmark::State& state) {
    QuicTestServer server(nerim::bench::discardingServer());
    auto connection = nerim::bench::connectQuic(server.port());
    const std::size_t total = static_cast<std::size_t>(state.range(0)) * 1'048'576;
    double seconds = 0;
    double cpu = 0;
    std::size_t bytes = 0;
    std::size_t streams = 0;
    for (auto _ : state) {
        auto figures = nerim::bench::quicBulkStream(server, connection, streams++, total);
        seconds += figures.seconds;
        cpu += figures.cpuSeconds;
        bytes += total;
    }
    const int rounds = static_cast<int>(state.iterations());
    const double gigabytes = static_cast<double>(bytes) / 1e9;
    state.counters["MB/s"] = static_cast<double>(bytes) / 1e6 / seconds;
    state.counters["client_cpu_s_per_GB"] = cpu / gigabytes;
    for (const auto& [cipher, name] : {std::pair<std::string, std::string>{"", "scp"},
                                       {"aes128-gcm@openssh.com", "scp_aes128gcm"}}) {
        auto scp = scpPeer(total, rounds, cipher);
        if (scp.seconds > 0) {
            state.counters[name + "_MB/s"] = static_cast<double>(bytes) / 1e6 / scp.seconds;
            state.counters[name + "_cpu_s_per_GB"] = scp.cpuSeconds / gigabytes;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_BulkStreamThroughput)->Arg(256)->Unit(benchmark::kMillisecond)->UseRealTime();

// A plain UDP echo on loopback: the floor a request round trip is held against.
class UdpEcho {
public:
    UdpEcho() {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        address_.sin_family = AF_INET;
        address_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&address_), sizeof address_) != 0) {
            throw std::runtime_error("cannot bind the UDP echo socket");
        }
        socklen_t length = sizeof address_;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address_), &length);
        thread_ = std::thread([this] {
            char buffer[2048];
            for (;;) {
                sockaddr_in from{};
                socklen_t fromLength = sizeof from;
                auto got = ::recvfrom(fd_, buffer, sizeof buffer, 0,
                                      reinterpret_cast<sockaddr*>(&from), &fromLength);
                if (got <= 0 || stop_) {
                    return;
                }
                ::sendto(fd_, buffer, static_cast<std::size_t>(got), 0,
                         reinterpret_cast<sockaddr*>(&from), fromLength);
            }
        });
    }
    ~UdpEcho() {
        stop_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        int poke = ::socket(AF_INET, SOCK_DGRAM, 0);
        char byte = 0;
        ::sendto(poke, &byte, 1, 0, reinterpret_cast<sockaddr*>(&address_), sizeof address_);
        ::close(poke);
        thread_.join();
        ::close(fd_);
    }
    const sockaddr_in& address() const { return address_; }

private:
    int fd_ = -1;
    sockaddr_in address_{};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// CPU seconds of this whole process (the caller, the library's threads and the in-process
// servers).
double processCpuSeconds() {
    timespec spent{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &spent);
    return static_cast<double>(spent.tv_sec) + static_cast<double>(spent.tv_nsec) * 1e-9;
}

struct RoundTrips {
    double mean = 0;     // seconds
    double median = 0;   // seconds
    double cpu = 0;      // process CPU seconds per round trip
    double switches = 0; // context switches of the process per round trip
};

RoundTrips roundTripsOf(std::vector<double> samples, double cpuSeconds, std::uint64_t switches) {
    RoundTrips figures;
    for (double sample : samples) {
        figures.mean += sample;
    }
    const auto count = static_cast<double>(samples.size());
    figures.mean /= count;
    figures.cpu = cpuSeconds / count;
    figures.switches = static_cast<double>(switches) / count;
    const auto middle = samples.begin() + static_cast<std::ptrdiff_t>(samples.size() / 2);
    std::nth_element(samples.begin(), middle, samples.end());
    figures.median = *middle;
    return figures;
}

// `rounds` round trips, each timed by itself.
template <class RoundTrip>
RoundTrips timedRoundTrips(int rounds, RoundTrip roundTrip) {
    std::vector<double> samples;
    samples.reserve(static_cast<std::size_t>(rounds));
    const double cpuBefore = processCpuSeconds();
    const std::uint64_t switchesBefore = nerim::bench::processContextSwitches();
    for (int i = 0; i < rounds; ++i) {
        samples.push_back(roundTrip());
    }
    return roundTripsOf(std::move(samples), processCpuSeconds() - cpuBefore,
                        nerim::bench::processContextSwitches() - switchesBefore);
}

RoundTrips udpRoundTrips(const UdpEcho& echo, int rounds) {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    char payload[100] = {};
    char reply[2048];
    auto figures = timedRoundTrips(rounds, [&] {
        auto started = Clock::now();
        ::sendto(fd, payload, sizeof payload, 0, reinterpret_cast<const sockaddr*>(&echo.address()),
                 sizeof echo.address());
        ::recv(fd, reply, sizeof reply, 0);
        return std::chrono::duration<double>(Clock::now() - started).count();
    });
    ::close(fd);
    return figures;
}

// The row: a request awaited as one exchange by a caller that sleeps until its reply, held
// against the faster of two UDP echoes, one before and one after the QUIC part (the echo's
// two wake-ups are cheap only while the scheduler keeps its threads on one processor, which
// the threads run between can undo). Beside it: the same request issued step by step from the
// caller's thread, and awaited by a caller that spins for up to 200 µs before it sleeps. CPU
// time and context switches are the whole process's (caller, library and server threads) per
// round trip.
void BM_RequestRoundTripBesideUdpEcho(benchmark::State& state) {
    QuicTestServer server;
    auto connection = nerim::bench::connectQuic(server.port());
    UdpEcho echo;
    constexpr int rounds = 2000;
    const auto echoBefore = udpRoundTrips(echo, rounds);
    const auto spinning = timedRoundTrips(rounds, [&] {
        return nerim::bench::quicRequestRoundTrip(connection, std::chrono::microseconds(200));
    });
    const auto stepwise = timedRoundTrips(
        rounds, [&] { return nerim::bench::quicStepwiseRequestRoundTrip(connection); });
    std::vector<double> samples;
    const double cpuBefore = processCpuSeconds();
    const std::uint64_t switchesBefore = nerim::bench::processContextSwitches();
    for (auto _ : state) {
        samples.push_back(nerim::bench::quicRequestRoundTrip(connection));
    }
    const auto request = roundTripsOf(std::move(samples), processCpuSeconds() - cpuBefore,
                                      nerim::bench::processContextSwitches() - switchesBefore);
    const auto echoAfter = udpRoundTrips(echo, rounds);
    const auto& echoFaster = echoBefore.mean <= echoAfter.mean ? echoBefore : echoAfter;
    for (const auto& [name, figures] :
         {std::pair<std::string, const RoundTrips&>{"request", request},
          {"stepwise", stepwise},
          {"spinning_caller", spinning},
          {"udp_echo", echoFaster}}) {
        state.counters[name + "_rtt_us"] = figures.mean * 1e6;
        state.counters[name + "_median_us"] = figures.median * 1e6;
        state.counters[name + "_cpu_us"] = figures.cpu * 1e6;
        state.counters[name + "_switches"] = figures.switches;
    }
    state.counters["udp_echo_before_rtt_us"] = echoBefore.mean * 1e6;
    state.counters["udp_echo_after_rtt_us"] = echoAfter.mean * 1e6;
    state.counters["ratio"] = request.mean / echoFaster.mean;
    state.counters["spinning_caller_ratio"] = spinning.mean / echoFaster.mean;
    state.counters["goal_ratio"] = 3;
}
BENCHMARK(BM_RequestRoundTripBesideUdpEcho)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace
