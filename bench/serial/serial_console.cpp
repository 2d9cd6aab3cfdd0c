// What users of a serial console feel: the time from a byte written by the device (the far end
// of a socat pseudo-terminal pair) to its `data` event, one byte at a time; budget p99 < 1 ms on
// an idle machine. And the throughput of a 64 MiB burst from the device, against `cat` reading
// a pair of the same kind in the same run.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <core/platform/core_context.h>
#include <core/serial/nerim_serial_connection.h>
#include <support/socat_pair.h>

#include "../common/throughput_pair.h"

namespace nerim {
namespace {

using Clock = std::chrono::steady_clock;

// Measures a serial connection in two ways, each over a fresh pseudo-terminal pair with the
// benchmark writing at the device end. Events reach an ArrivalCounter on the connection's side,
// which keeps a running byte total and the time of the latest event under one mutex; the benchmark
// thread sleeps until that total reaches a target. The latency run sends a byte only after the
// previous one has arrived, while the burst run writes from a second thread and then repeats the
// transfer with cat as the reader.
constexpr std::size_t burstBytes = 64 * 1024 * 1024;

// Counts the bytes of a connection's data events and wakes a waiter at a target.
class ArrivalCounter {
public:
    // The returned handler keeps a bare pointer to this counter, so the counter must stay in place
    // and outlive the connection that calls it.
    NerimSerialConnection::EventHandler handler() {
        return [this](NerimSerialConnectionEvent event) {
            std::lock_guard lock(mutex_);
            if (event.kind == NerimSerialConnectionEvent::Kind::opened) {
                opened_ = true;
            }
            // The total is never reset, so targets count from the opening of the connection, not
            // from the previous wait.
            received_ += event.bytes.size();
            lastArrival_ = Clock::now();
            changed_.notify_all();
        };
    }
    bool waitOpened() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return opened_; });
    }
    // The time the count reached `target`, or nothing after a minute.
    std::optional<Clock::time_point> waitFor(std::size_t target) {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, std::chrono::minutes(1),
                               [&] { return received_ >= target; })) {
            return std::nullopt;
        }
        // This is the time of the latest event, which is the target's own arrival because callers
        // have nothing sent beyond the target when they wait.
        return lastArrival_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool opened_ = false;
    std::size_t received_ = 0;
    Clock::time_point lastArrival_;
};

// Member order matters: the connection is declared after the counter its handler points to, so it
// is released first.
struct OpenedConsole {
    test::SocatPair pair;
    int device = -1;
    ArrivalCounter counter;
    std::shared_ptr<NerimSerialConnection> connection;

    explicit OpenedConsole(CoreContext& core) {
        device = test::openDeviceEnd(pair.deviceB());
        connection = NerimSerialConnection::make(core.executor(), counter.handler());
        connection->open(NerimSerialConfiguration{pair.deviceA()});
    }
    ~OpenedConsole() {
        connection->close();
        if (device >= 0) {
            ::close(device);
        }
    }
    // The cheap checks come first, so a pair that failed to start does not cost the ten-second
    // wait for the opened event.
    bool ready() { return pair.started() && device >= 0 && counter.waitOpened(); }
};

void writeAll(int fd, const std::vector<char>& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // A terminal may take only part of the data, so each write resumes at the first unsent
        // byte. An error just ends the loop, and the reader notices it by the missing bytes.
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) {
            return;
        }
        done += static_cast<std::size_t>(n);
    }
}

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    // The index is rounded down: for 1000 values p = 0.99 gives 989.01, so element 989, the 990th
    // smallest. The list must not be empty, since size() - 1 would wrap around.
    auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1));
    return values[index];
}

void BM_SingleByteLatency(benchmark::State& state) {
    CoreContext core;
    OpenedConsole console(core);
    if (!console.ready()) {
        state.SkipWithError("the pseudo-terminal pair did not open");
        return;
    }
    std::vector<double> micros;
    for (auto _ : state) {
        // `sent` doubles as the running total to wait for, which holds for one pass only: a second
        // pass would restart at 1 with 1000 bytes already counted, and its waits would return at
        // once.
        for (std::size_t sent = 1; sent <= 1000; ++sent) {
            const char byte = static_cast<char>('a' + sent % 26);
            const auto start = Clock::now();
            if (::write(console.device, &byte, 1) != 1) {
                state.SkipWithError("write failed");
                return;
            }
            auto arrived = console.counter.waitFor(sent);
            if (!arrived) {
                state.SkipWithError("a byte did not arrive");
                return;
            }
            micros.push_back(std::chrono::duration<double, std::micro>(*arrived - start).count());
        }
    }
    state.counters["p50_us"] = percentile(micros, 0.50);
    state.counters["p99_us"] = percentile(micros, 0.99);
    state.counters["max_us"] = percentile(micros, 1.0);
}

double connectionBurstSeconds(CoreContext& core, const std::vector<char>& bytes) {
    OpenedConsole console(core);
    if (!console.ready()) {
        return 0;
    }
    const auto start = Clock::now();
    std::thread writer([&] { writeAll(console.device, bytes); });
    auto done = console.counter.waitFor(bytes.size());
    writer.join();
    // A timeout becomes 0, which the caller takes as a failed burst. The writer is joined first
    // because it uses the console and the bytes by reference.
    return done ? std::chrono::duration<double>(*done - start).count() : 0;
}

double catBurstSeconds(const std::vector<char>& bytes) {
    test::SocatPair pair;
    int device = test::openDeviceEnd(pair.deviceB());
    if (!pair.started() || device < 0) {
        return 0;
    }
    // With exec the shell is replaced by cat, so pclose waits for cat itself.
    std::unique_ptr<FILE, int (*)(FILE*)> cat(
        ::popen(("exec cat -- '" + pair.deviceA() + "' 2>/dev/null").c_str(), "r"), ::pclose);
    const auto start = Clock::now();
    // Writing needs its own thread: the terminal and the pipe hold far less than the burst, so a
    // single thread would block in write with nobody draining the pipe.
    std::thread writer([&] { writeAll(device, bytes); });
    std::vector<char> buffer(64 * 1024);
    std::size_t received = 0;
    while (received < bytes.size()) {
        // fread returns only with a full buffer, or at end of file or an error. The burst is
        // exactly 1024 buffers of 64 KiB; a size that is no multiple would leave the last call
        // waiting for bytes that never come.
        std::size_t n = std::fread(buffer.data(), 1, buffer.size(), cat.get());
        if (n == 0) {
            break;
        }
        received += n;
    }
    const auto end = Clock::now();
    writer.join();
    ::close(device);
    // This has to happen before the function returns: `cat` is destroyed before `pair`, so pclose
    // would otherwise wait for a process whose terminal is still open.
    pair.stop(); // cat reads end of file and the pipe closes
    return received >= bytes.size() ? std::chrono::duration<double>(end - start).count() : 0;
}

void BM_Burst64MiB(benchmark::State& state) {
    CoreContext core;
    std::vector<char> bytes(burstBytes);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // As 31 is odd, the pattern runs through all 256 byte values before it repeats; i = 9
        // gives 279, stored as 23.
        bytes[i] = static_cast<char>(i * 31);
    }
    bench::ThroughputPair pair(state, burstBytes);
    for (auto _ : state) {
        const double connectionSeconds = connectionBurstSeconds(core, bytes);
        const double catSeconds = catBurstSeconds(bytes);
        if (connectionSeconds <= 0 || catSeconds <= 0) {
            state.SkipWithError("the burst did not arrive whole");
            return;
        }
        pair.add(connectionSeconds, catSeconds);
    }
    pair.report("connection", "cat");
}

BENCHMARK(BM_SingleByteLatency)->Iterations(1)->Unit(benchmark::kMillisecond);
// Manual time keeps opening the pairs and starting cat out of the reported time.
BENCHMARK(BM_Burst64MiB)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace nerim
