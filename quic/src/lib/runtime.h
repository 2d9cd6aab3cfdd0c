#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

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

// The library's runtime: the I/O loop, the callback delivery worker and the
// blocking pool, built on first use and never torn down.
struct Runtime {
    EventLoop loop;
    DeliveryQueue delivery;
    BlockingPool blocking;
};

Runtime& quic_runtime();

} // namespace nerim::quic
