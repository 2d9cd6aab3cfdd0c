// A worker that sent stream bytes the peer may answer looks for the answer before it sleeps,
// for a bounded window; under a test time scale the window is long enough to watch.

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include <runtime.h>

#include "quic_test_support.h"

namespace nerim::quic::test {
namespace {

using nerim::test::QuicTestServer;
using nerim::test::QuicTestServerConfig;
using nerim::test::StreamAction;
using nerim::test::StreamScript;

using Sleeps = std::array<std::uint64_t, Runtime::worker_count>;

Sleeps worker_sleeps() {
    Sleeps sleeps{};
    for (std::size_t i = 0; i < Runtime::worker_count; ++i) {
        sleeps[i] = quic_runtime().workers[i].blocking_waits();
    }
    return sleeps;
}

TEST(QuicAnswerWindow, AWorkerThatSentBytesStaysAwakeForTheAnswerThenSleeps) {
    // The 50 µs window lasts 100 ms.
    ScopedTimeScale slow(2000.0);
    QuicTestServerConfig config;
    config.stream_script = [](std::size_t) { return StreamScript{StreamAction::never_answer}; };
    QuicTestServer server(config);
    auto connection = connect_accepted(server.port());
    auto stream = open_stream(connection);
    ASSERT_NE(stream.id(), 0u);
    // A round whose test thread wakes past the window measures nothing and is taken again; so is
    // one whose figures a loaded machine blurred (a worker held off the processor right after the
    // write can count a sleep it took before the bytes reached it). A worker that never stays
    // awake fails every round.
    std::string figures = "the test thread woke past the window in every round";
    for (int round = 0; round < 5; ++round) {
        const auto written = std::chrono::steady_clock::now();
        ASSERT_EQ(write_all(stream, bytes("a request")).code, 0);
        const Sleeps sent = worker_sleeps();
        std::this_thread::sleep_for(20ms);
        const Sleeps within = worker_sleeps();
        if (std::chrono::steady_clock::now() - written > 80ms) {
            continue;
        }
        std::this_thread::sleep_for(250ms);
        const Sleeps after = worker_sleeps();
        // The connection's worker did not sleep within the window and slept once it had passed
        // (the other worker, with no connection, sleeps throughout and counts no new sleep).
        bool awake_then_asleep = false;
        for (std::size_t i = 0; i < Runtime::worker_count; ++i) {
            awake_then_asleep |= within[i] == sent[i] && after[i] > within[i];
        }
        if (awake_then_asleep) {
            return;
        }
        figures = "sleeps of worker 0: " + std::to_string(sent[0]) + ", " +
                  std::to_string(within[0]) + ", " + std::to_string(after[0]) +
                  "; of worker 1: " + std::to_string(sent[1]) + ", " + std::to_string(within[1]) +
                  ", " + std::to_string(after[1]);
    }
    FAIL() << figures;
}

} // namespace
} // namespace nerim::quic::test
