// The QUIC library on loopback through its C interface: bulk stream throughput,
// and the round trip of a 100-byte request on a new stream beside that of a
// plain UDP echo measured in the same run (goal: within 3 times).

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <quic/quic_client.h>
#include <support/quic_test_server.h>

namespace {

using nerim::quic::QuicConnection;
using nerim::quic::QuicResult;
using nerim::quic::QuicStream;
using nerim::test::QuicTestServer;
using nerim::test::QuicTestServerConfig;
using nerim::test::StreamAction;
using nerim::test::StreamScript;
using Clock = std::chrono::steady_clock;

QuicResult wait(const std::function<void(nerim::quic::QuicHandler)>& call) {
    auto promise = std::make_shared<std::promise<QuicResult>>();
    auto future = promise->get_future();
    call([promise](QuicResult result) { promise->set_value(std::move(result)); });
    return future.get();
}

QuicConnection connect(std::uint16_t port) {
    auto result = wait([&](auto handler) {
        QuicConnection::connect("127.0.0.1", port, "localhost", "nerim/1", std::move(handler));
    });
    if (result.code != 0) {
        return {};
    }
    QuicConnection connection(result.value);
    (void)connection.accept();
    return connection;
}

QuicStream open(const QuicConnection& connection) {
    auto result = wait([&](auto handler) { connection.open_stream(std::move(handler)); });
    return QuicStream(result.code == 0 ? result.value : 0);
}

// CPU seconds of the library's own threads (named "nerim-vessa").
double libraryCpuSeconds() {
    double ticks = 0;
    DIR* tasks = ::opendir("/proc/self/task");
    while (dirent* entry = ::readdir(tasks)) {
        if (entry->d_name[0] == '.') {
            continue;
        }
        std::string base = std::string("/proc/self/task/") + entry->d_name;
        std::ifstream comm(base + "/comm");
        std::string name;
        std::getline(comm, name);
        if (name != "nerim-vessa") {
            continue;
        }
        std::ifstream stat(base + "/stat");
        std::string line;
        std::getline(stat, line);
        std::istringstream fields(line.substr(line.rfind(')') + 2));
        std::string field;
        for (int i = 0; i < 11; ++i) {
            fields >> field;
        }
        double utime = 0;
        double stime = 0;
        fields >> utime >> stime;
        ticks += utime + stime;
    }
    ::closedir(tasks);
    return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

void BM_BulkStreamThroughput(benchmark::State& state) {
    QuicTestServerConfig config;
    config.stream_script = [](std::size_t) { return StreamScript{StreamAction::discard}; };
    config.record_payloads = false;
    QuicTestServer server(config);
    auto connection = connect(server.port());
    const std::size_t total = static_cast<std::size_t>(state.range(0)) * 1'048'576;
    std::vector<std::uint8_t> chunk(65'536, 0x5A);
    double seconds = 0;
    double cpu = 0;
    std::size_t bytes = 0;
    std::size_t streams = 0;
    for (auto _ : state) {
        auto stream = open(connection);
        auto index = streams++;
        auto cpuBefore = libraryCpuSeconds();
        auto started = Clock::now();
        for (std::size_t sent = 0; sent < total; sent += chunk.size()) {
            wait([&](auto handler) { stream.write(chunk, std::move(handler)); });
        }
        wait([&](auto handler) { stream.finish(std::move(handler)); });
        server.wait_for(
            [&](const auto& r) {
                return r.stream_finished.size() > index && r.stream_finished[index];
            },
            std::chrono::seconds(60));
        seconds += std::chrono::duration<double>(Clock::now() - started).count();
        cpu += libraryCpuSeconds() - cpuBefore;
        bytes += total;
    }
    state.counters["MB/s"] = static_cast<double>(bytes) / 1e6 / seconds;
    state.counters["client_cpu_s_per_GB"] = cpu / (static_cast<double>(bytes) / 1e9);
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

double udpRoundTripSeconds(const UdpEcho& echo, int rounds) {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    char payload[100] = {};
    char reply[2048];
    auto started = Clock::now();
    for (int i = 0; i < rounds; ++i) {
        ::sendto(fd, payload, sizeof payload, 0, reinterpret_cast<const sockaddr*>(&echo.address()),
                 sizeof echo.address());
        ::recv(fd, reply, sizeof reply, 0);
    }
    auto elapsed = std::chrono::duration<double>(Clock::now() - started).count();
    ::close(fd);
    return elapsed / rounds;
}

void BM_RequestRoundTripBesideUdpEcho(benchmark::State& state) {
    QuicTestServer server;
    auto connection = connect(server.port());
    UdpEcho echo;
    std::vector<std::uint8_t> request(100, 0x42);
    double quicSeconds = 0;
    std::int64_t requests = 0;
    for (auto _ : state) {
        auto started = Clock::now();
        auto stream = open(connection);
        // The write and the first read are in flight together, as a caller that
        // sends a request and awaits its reply issues them.
        auto written = std::make_shared<std::promise<QuicResult>>();
        auto writtenFuture = written->get_future();
        stream.write(request, [written](QuicResult result) { written->set_value(result); });
        std::size_t received = 0;
        while (received < request.size()) {
            auto result = wait([&](auto handler) { stream.read(65'536, std::move(handler)); });
            if (result.code != 0) {
                break;
            }
            received += result.data.size();
        }
        writtenFuture.wait();
        stream.reset();
        quicSeconds += std::chrono::duration<double>(Clock::now() - started).count();
        ++requests;
    }
    double quicRtt = quicSeconds / static_cast<double>(requests);
    double udpRtt = udpRoundTripSeconds(echo, 2000);
    state.counters["request_rtt_us"] = quicRtt * 1e6;
    state.counters["udp_echo_rtt_us"] = udpRtt * 1e6;
    state.counters["ratio"] = quicRtt / udpRtt;
    state.counters["goal_ratio"] = 3;
}
BENCHMARK(BM_RequestRoundTripBesideUdpEcho)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace
