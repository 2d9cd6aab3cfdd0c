#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <quic/testing.h>

#include "event_loop.h"

namespace nerim::quic {

// Blocking work (name lookups): at most four threads, started when first needed
// and kept until the process ends. Thread: submit() from any thread.
class BlockingPool {
public:
    static constexpr std::size_t max_threads = 4;
    void submit(std::function<void()> job);

private:
    void run();
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> jobs_;
    std::size_t idle_ = 0;
    std::vector<std::thread> threads_;
};

using TestOptions = std::shared_ptr<const testing::RuntimeTestOptions>;

// The library's runtime: two workers, each an I/O loop that also reports the
// results of its connections, the blocking pool, and the runtime's test options;
// built on first use and never torn down.
struct Runtime {
    static constexpr std::size_t worker_count = 2;
    EventLoop workers[worker_count];
    BlockingPool blocking;
    std::atomic<std::size_t> next_worker{0};

    // The worker a new connection is pinned to, taking turns.
    EventLoop& pick_worker() { return workers[next_worker.fetch_add(1) % worker_count]; }

    // Any thread: the options in force now, never null.
    TestOptions test_options() const;
    TestOptions replace_test_options(testing::RuntimeTestOptions options);

private:
    mutable std::mutex options_mutex_;
    TestOptions options_ = std::make_shared<const testing::RuntimeTestOptions>();
};

Runtime& quic_runtime();

} // namespace nerim::quic
