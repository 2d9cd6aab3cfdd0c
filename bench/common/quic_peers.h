#pragma once
// The QUIC library's own figures that other benchmarks set beside theirs in the same run: a
// 100-byte request round trip on a new stream, and a bulk stream to a server that discards
// it, with the CPU time of the library's threads. Header-only; each benchmark program that
// includes it links nerim_quic, nerim_test_quic_server and nerim_test_sshd.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <dirent.h>
#include <unistd.h>

#include <quic/quic_client.h>
#include <support/openssh_master.h>
#include <support/quic_test_server.h>

namespace nerim::bench {

using QuicClock = std::chrono::steady_clock;

inline quic::QuicResult waitFor(const std::function<void(quic::QuicHandler)>& call) {
    auto promise = std::make_shared<std::promise<quic::QuicResult>>();
    auto future = promise->get_future();
    call([promise](quic::QuicResult result) { promise->set_value(std::move(result)); });
    return future.get();
}

inline quic::QuicConnection connectQuic(std::uint16_t port) {
    auto result = waitFor([&](auto handler) {
        quic::QuicConnection::connect("127.0.0.1", port, "localhost", "nerim/1",
                                      std::move(handler));
    });
    if (result.code != 0) {
        return {};
    }
    quic::QuicConnection connection(result.value);
    (void)connection.accept();
    return connection;
}

inline quic::QuicStream openQuicStream(const quic::QuicConnection& connection) {
    auto result = waitFor([&](auto handler) { connection.open_stream(std::move(handler)); });
    return quic::QuicStream(result.code == 0 ? result.value : 0);
}

// CPU seconds of the library's own threads (named "nerim-vessa").
inline double libraryCpuSeconds() {
    double seconds = 0;
    DIR* tasks = ::opendir("/proc/self/task");
    while (dirent* entry = ::readdir(tasks)) {
        if (entry->d_name[0] == '.') {
            continue;
        }
        std::string base = std::string("/proc/self/task/") + entry->d_name;
        std::ifstream comm(base + "/comm");
        std::string name;
        std::getline(comm, name);
        if (name == "nerim-vessa") {
            seconds += test::statCpuSeconds(base + "/stat");
        }
    }
    ::closedir(tasks);
    return seconds;
}

namespace detail {

// One request in flight: the stream it holds and the bytes of the reply so far.
struct RequestExchange {
    std::promise<bool> done;
    std::atomic<bool> over{false};
    std::size_t awaited = 0;
    std::size_t received = 0;
};

// Reads until the whole reply has come, then releases the stream and reports.
inline void readReply(std::shared_ptr<quic::QuicStream> stream,
                      std::shared_ptr<RequestExchange> exchange) {
    auto& reader = *stream;
    reader.read(65'536, [stream = std::move(stream),
                         exchange = std::move(exchange)](quic::QuicResult result) mutable {
        if (result.code != 0) {
            exchange->done.set_value(false);
            return;
        }
        exchange->received += result.data.size();
        if (exchange->received < exchange->awaited) {
            readReply(std::move(stream), std::move(exchange));
            return;
        }
        stream->reset();
        exchange->done.set_value(true);
        exchange->over.store(true, std::memory_order_release);
    });
}

} // namespace detail

// Context switches of every thread of this process so far (each a thread going to sleep or
// being put aside): how many hand-offs a round trip took, once divided by the round trips.
inline std::uint64_t processContextSwitches() {
    std::uint64_t switches = 0;
    DIR* tasks = ::opendir("/proc/self/task");
    while (dirent* entry = ::readdir(tasks)) {
        if (entry->d_name[0] == '.') {
            continue;
        }
        std::ifstream status(std::string("/proc/self/task/") + entry->d_name + "/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.starts_with("voluntary_ctxt_switches:") ||
                line.starts_with("nonvoluntary_ctxt_switches:")) {
                switches += std::stoull(line.substr(line.find(':') + 1));
            }
        }
    }
    ::closedir(tasks);
    return switches;
}

// One round trip of a 100-byte request on a new stream against an echoing server, as a caller
// that awaits only the reply issues it (as NerimClient does): the write and the first read
// start from the open's result, on the library's thread, and the stream is released there once
// the whole reply has come. Seconds.
inline double quicRequestRoundTrip(const quic::QuicConnection& connection,
                                   std::chrono::microseconds callerSpin = {}) {
    static const std::vector<std::uint8_t> request(100, 0x42);
    auto started = QuicClock::now();
    auto exchange = std::make_shared<detail::RequestExchange>();
    exchange->awaited = request.size();
    auto done = exchange->done.get_future();
    connection.open_stream([exchange](quic::QuicResult opened) {
        if (opened.code != 0 || opened.value == 0) {
            exchange->done.set_value(false);
            return;
        }
        auto stream = std::make_shared<quic::QuicStream>(opened.value);
        stream->write(request, [](quic::QuicResult) {});
        detail::readReply(std::move(stream), exchange);
    });
    const auto spinUntil = QuicClock::now() + callerSpin;
    while (!exchange->over.load(std::memory_order_acquire) && QuicClock::now() < spinUntil) {
    }
    done.wait();
    return std::chrono::duration<double>(QuicClock::now() - started).count();
}

// The same request issued step by step from the caller's thread: the open awaited, then the
// write and the first read in flight together. Seconds.
inline double quicStepwiseRequestRoundTrip(const quic::QuicConnection& connection) {
    static const std::vector<std::uint8_t> request(100, 0x42);
    auto started = QuicClock::now();
    auto stream = openQuicStream(connection);
    auto written = std::make_shared<std::promise<quic::QuicResult>>();
    auto writtenFuture = written->get_future();
    stream.write(request, [written](quic::QuicResult result) { written->set_value(result); });
    std::size_t received = 0;
    while (received < request.size()) {
        auto result = waitFor([&](auto handler) { stream.read(65'536, std::move(handler)); });
        if (result.code != 0) {
            break;
        }
        received += result.data.size();
    }
    writtenFuture.wait();
    stream.reset();
    return std::chrono::duration<double>(QuicClock::now() - started).count();
}

// The median of `rounds` request round trips on a fresh connection to a fresh echo server.
inline double medianQuicRequestRoundTrip(int rounds) {
    test::QuicTestServer server;
    auto connection = connectQuic(server.port());
    std::vector<double> samples;
    samples.reserve(static_cast<std::size_t>(rounds));
    for (int i = 0; i < rounds; ++i) {
        samples.push_back(quicRequestRoundTrip(connection));
    }
    std::nth_element(samples.begin(), samples.begin() + rounds / 2, samples.end());
    return samples[static_cast<std::size_t>(rounds / 2)];
}

struct BulkFigures {
    double seconds = 0;
    double cpuSeconds = 0; // of the library's threads
};

// Sends `total` bytes on one new stream in 64 KiB writes, and finishes it, until the server
// has seen the finish.
inline BulkFigures quicBulkStream(test::QuicTestServer& server,
                                  const quic::QuicConnection& connection, std::size_t streamIndex,
                                  std::size_t total) {
    static const std::vector<std::uint8_t> chunk(65'536, 0x5A);
    auto stream = openQuicStream(connection);
    auto cpuBefore = libraryCpuSeconds();
    auto started = QuicClock::now();
    for (std::size_t sent = 0; sent < total; sent += chunk.size()) {
        waitFor([&](auto handler) { stream.write(chunk, std::move(handler)); });
    }
    waitFor([&](auto handler) { stream.finish(std::move(handler)); });
    server.wait_for(
        [&](const auto& r) {
            return r.stream_finished.size() > streamIndex && r.stream_finished[streamIndex];
        },
        std::chrono::seconds(60));
    return {std::chrono::duration<double>(QuicClock::now() - started).count(),
            libraryCpuSeconds() - cpuBefore};
}

// A server that discards every stream and keeps only byte counts.
inline test::QuicTestServerConfig discardingServer() {
    test::QuicTestServerConfig config;
    config.stream_script = [](std::size_t) {
        return test::StreamScript{test::StreamAction::discard};
    };
    config.record_payloads = false;
    return config;
}

} // namespace nerim::bench
