// A worker's sleep around the results it reports and the answers it awaits: having reported
// one, or asked to stay awake, it looks for work for a short while and takes the caller's call
// or the peer's answer without a wake-up; with nothing reported, or once the window has passed,
// it sleeps.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <event_loop.h>
#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace nerim::quic {
namespace {

using namespace std::chrono_literals;

void count_result(void* context, std::int32_t, std::uint64_t, const std::uint8_t*, std::size_t) {
    static_cast<std::atomic<int>*>(context)->fetch_add(1);
}

// A result whose callback leaves work on the worker, as a chain's next call does.
struct ChainedResult {
    EventLoop* loop;
    std::atomic<int>* done;
};

void count_and_chain(void* context, std::int32_t, std::uint64_t, const std::uint8_t*, std::size_t) {
    auto* chained = static_cast<ChainedResult*>(context);
    chained->loop->post([] {});
    chained->done->fetch_add(1);
}

enum class Report { none, result, chained_result };

// Posts `rounds` handlers, each `pause` after the previous one has run (the caller spins, so
// it answers within microseconds of that); each handler reports a result as `report` says. The
// worker's sleeps meanwhile.
std::uint64_t sleeps_over_rounds(EventLoop& loop, int rounds, Report report,
                                 std::chrono::microseconds pause = {}) {
    std::atomic<int> done{0};
    ChainedResult chained{&loop, &done};
    const std::uint64_t before = loop.blocking_waits();
    for (int round = 0; round < rounds; ++round) {
        loop.post([&loop, &done, &chained, report] {
            switch (report) {
            case Report::none:
                done.fetch_add(1);
                break;
            case Report::result:
                loop.deliver(Delivery{CallbackGuard(&done, &count_result), 0, 0, {}});
                break;
            case Report::chained_result:
                loop.deliver(Delivery{CallbackGuard(&chained, &count_and_chain), 0, 0, {}});
                break;
            }
        });
        while (done.load() <= round) {
        }
        const auto until = std::chrono::steady_clock::now() + pause;
        while (std::chrono::steady_clock::now() < until) {
        }
    }
    return loop.blocking_waits() - before;
}

TEST(EventLoop, AWorkerThatReportedTakesTheNextCallAwake) {
    // A loop of its own, free of the connections of other tests; like the runtime's workers it
    // is never destroyed.
    static EventLoop& loop = *std::make_unique<EventLoop>().release();
    constexpr int rounds = 200;
    // Without a report every post finds the worker asleep, or on its way to sleep.
    EXPECT_GE(sleeps_over_rounds(loop, rounds, Report::none),
              static_cast<std::uint64_t>(rounds - 1));
    // After a report it is still awake, also for a caller that takes a while to answer (as one
    // that slept does) after a callback that left work for the worker; a caller held up by the
    // scheduler may miss the window now and then.
    EXPECT_LT(sleeps_over_rounds(loop, rounds, Report::result),
              static_cast<std::uint64_t>(rounds / 4));
    EXPECT_LT(sleeps_over_rounds(loop, rounds, Report::chained_result, 15us),
              static_cast<std::uint64_t>(rounds / 4));
    // Once the window has passed it sleeps.
    const std::uint64_t before = loop.blocking_waits();
    std::this_thread::sleep_for(20ms);
    EXPECT_GT(loop.blocking_waits(), before);
}

TEST(EventLoop, AWorkerAskedToStayAwakeSleepsOnlyOnceTheWindowEnds) {
    static EventLoop& loop = *std::make_unique<EventLoop>().release();
    std::atomic<int> done{0};
    // A window far longer than the caller's pause, so a busy machine cannot make it pass.
    loop.post([&done] {
        loop.stay_awake(std::chrono::duration_cast<std::chrono::microseconds>(100ms));
        done.fetch_add(1);
    });
    while (done.load() < 1) {
    }
    const std::uint64_t before = loop.blocking_waits();
    std::this_thread::sleep_for(2ms);
    loop.post([&done] { done.fetch_add(1); });
    while (done.load() < 2) {
    }
    EXPECT_EQ(loop.blocking_waits(), before);
    std::this_thread::sleep_for(150ms);
    EXPECT_GT(loop.blocking_waits(), before);
}

// A chain of handlers on the worker, each deferring the next from inside the previous one (as a
// callback's next call does), beside a socket that is always readable: what ran, in order, 'S'
// for each turn of the socket's handler and 'c' for each step of the chain.
std::string chain_beside_a_busy_socket(int steps) {
    static EventLoop& loop = *std::make_unique<EventLoop>().release();
    const int fd = eventfd(1, EFD_CLOEXEC | EFD_NONBLOCK); // never read: readable every turn
    std::mutex mutex;
    std::string order;
    std::atomic<bool> done{false};
    const auto note = [&](char what) {
        std::lock_guard lock(mutex);
        order += what;
    };
    std::function<void(int)> step = [&](int left) {
        note('c');
        if (left > 1) {
            loop.post([&step, left] { step(left - 1); });
        } else {
            done.store(true);
        }
    };
    loop.post([&] {
        loop.watch_readable(fd, [&] { note('S'); });
        loop.post([&step, steps] { step(steps); });
    });
    while (!done.load()) {
    }
    std::atomic<bool> unwatched{false};
    loop.post([&] {
        loop.unwatch(fd);
        unwatched.store(true);
    });
    while (!unwatched.load()) {
    }
    ::close(fd);
    std::lock_guard lock(mutex);
    return order;
}

TEST(EventLoop, AChainOfDeferredCallsGoesOnBeforeTheSocketsYetLetsThemIn) {
    // A short chain runs in one turn: no socket handler between its steps.
    const std::string short_chain = chain_beside_a_busy_socket(5);
    EXPECT_NE(short_chain.find("ccccc"), std::string::npos) << short_chain;
    // A chain that goes on and on still lets the sockets in, turn after turn.
    const std::string long_chain = chain_beside_a_busy_socket(200);
    const std::size_t first_step = long_chain.find('c');
    ASSERT_NE(first_step, std::string::npos) << long_chain;
    EXPECT_GE(std::count(long_chain.begin() + static_cast<std::ptrdiff_t>(first_step),
                         long_chain.end(), 'S'),
              200 / 64)
        << long_chain;
}

} // namespace
} // namespace nerim::quic
