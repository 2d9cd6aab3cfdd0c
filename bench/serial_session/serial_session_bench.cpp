// What typing into a serial console feels like: a key sent through the session's `send` to the
// device (the far end of a socat pseudo-terminal pair, which echoes every byte it receives) and
// back, until the echo is parsed on the GUI thread; p50 and p99 over 1,000 keys, budget p99 under
// 5 ms with an idle GUI thread. And how many queued calls a 1 MiB burst from the device costs
// the GUI thread, against the number of reads the connection made: it must be far below.
// Run it under tools/test-env (a display and the pinned fonts).
#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <poll.h>
#include <unistd.h>

#include <core/platform/core_context.h>
#include <core/platform/user_defaults.h>
#include <core/text/nerim_localization.h>
#include <support/socat_pair.h>
#include <support/temporary_folder.h>
#include <ui/appearance/nerim_terminal_preferences.h>
#include <ui/gui_executor.h>
#include <ui/serial/nerim_serial_session.h>

namespace nerim::bench {
namespace {

using Clock = std::chrono::steady_clock;

QApplication& app() {
    static int argc = 1;
    static char name[] = "bench_serial_session";
    static char* argv[] = {name, nullptr};
    static QApplication application(argc, argv);
    return application;
}

// The device: echoes every byte it reads until stopped, counting them.
class EchoDevice {
public:
    explicit EchoDevice(int fd) : fd_(fd), thread_([this] { run(); }) {}
    ~EchoDevice() {
        stop_ = true;
        thread_.join();
    }
    EchoDevice(const EchoDevice&) = delete;
    EchoDevice& operator=(const EchoDevice&) = delete;

private:
    void run() {
        char buffer[4096];
        while (!stop_) {
            pollfd ready{fd_, POLLIN, 0};
            if (::poll(&ready, 1, 20) <= 0) {
                continue;
            }
            const ssize_t count = ::read(fd_, buffer, sizeof buffer);
            for (ssize_t done = 0; count > 0 && done < count;) {
                const ssize_t written = ::write(fd_, buffer + done, count - done);
                if (written <= 0) {
                    return;
                }
                done += written;
            }
        }
    }

    int fd_;
    std::atomic<bool> stop_ = false;
    std::thread thread_;
};

struct Console {
    test::TemporaryFolder folder;
    UserDefaults defaults{folder.path() / "defaults.json"};
    NerimLocalization localization{defaults};
    NerimTerminalPreferences preferences{defaults};
    GuiContext gui;
    CoreContext core;
    test::SocatPair pair;
    int device = -1;
    std::unique_ptr<NerimSerialSession> session;

    Console() {
        device = test::openDeviceEnd(pair.deviceB());
        session = std::make_unique<NerimSerialSession>(
            NerimSerialConfiguration{pair.deviceA()},
            NerimSerialServices{gui, core.executor(), localization, preferences});
    }
    ~Console() {
        session.reset();
        if (device >= 0) {
            ::close(device);
        }
    }

    // Runs the GUI loop, sleeping while it has nothing to do, until `done` or 10 s.
    bool runUntil(const std::function<bool()>& done) {
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        QTimer wake; // bounds each wait so that the deadline is seen
        wake.start(100);
        while (!done()) {
            if (Clock::now() > deadline) {
                return false;
            }
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
        return true;
    }

    bool ready() {
        return pair.started() && device >= 0 &&
               runUntil([&] { return session->status() == "connected"; });
    }

    // Where the cursor is: it moves on with each echoed key that the emulator parsed.
    std::pair<int, int> cursor() const {
        auto state = session->terminalView().emulator().screen().cursor();
        return {static_cast<int>(state.row.value()), state.col};
    }
};

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

void BM_KeyToEchoParsed(benchmark::State& state) {
    app();
    Console console;
    if (!console.ready()) {
        state.SkipWithError("the pseudo-terminal pair did not open");
        return;
    }
    EchoDevice echo(console.device);
    std::vector<double> micros;
    for (auto _ : state) {
        for (int key = 0; key < 1000; ++key) {
            // A carriage return every 40 keys keeps the cursor on a row where each key moves it.
            const std::uint8_t byte =
                key % 40 == 39 ? '\r' : static_cast<std::uint8_t>('a' + key % 26);
            const auto before = console.cursor();
            const auto start = Clock::now();
            console.session->send(std::span(&byte, 1));
            if (!console.runUntil([&] { return console.cursor() != before; })) {
                state.SkipWithError("an echo did not arrive");
                return;
            }
            micros.push_back(
                std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        }
    }
    state.counters["p50_us"] = percentile(micros, 0.50);
    state.counters["p99_us"] = percentile(micros, 0.99);
    state.counters["budget_p99_us"] = 5000;
}

void BM_BurstQueuedCalls(benchmark::State& state) {
    app();
    Console console;
    if (!console.ready()) {
        state.SkipWithError("the pseudo-terminal pair did not open");
        return;
    }
    constexpr std::size_t burst = 1024 * 1024;
    std::vector<char> bytes(burst);
    for (std::size_t i = 0; i < burst; ++i) {
        bytes[i] = (i % 64 == 63) ? '\n' : static_cast<char>('a' + i % 26);
    }
    for (auto _ : state) {
        const std::uint64_t callsBefore = console.session->eventDeliveries();
        const std::uint64_t eventsBefore = console.session->connectionEvents();
        std::thread writer([&] {
            std::size_t done = 0;
            while (done < bytes.size()) {
                const ssize_t n = ::write(console.device, bytes.data() + done, bytes.size() - done);
                if (n <= 0) {
                    return;
                }
                done += static_cast<std::size_t>(n);
            }
            const char end[] = "\x1b]2;burst-done\a";
            (void)!::write(console.device, end, sizeof end - 1);
        });
        const bool done =
            console.runUntil([&] { return console.session->title() == "burst-done"; });
        writer.join();
        if (!done) {
            state.SkipWithError("the burst did not arrive");
            return;
        }
        state.counters["queued_calls"] =
            static_cast<double>(console.session->eventDeliveries() - callsBefore);
        // Each data event is one read of the device.
        state.counters["reads"] =
            static_cast<double>(console.session->connectionEvents() - eventsBefore);
    }
}

BENCHMARK(BM_KeyToEchoParsed)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BurstQueuedCalls)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace nerim::bench
